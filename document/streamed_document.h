// A movement document written to its file while it is built, so that the
// memory it takes does not grow with the number of its items.
//
// The document is filled through the binding as usual (Root()). Whenever
// the caller has filled items of a list (a <produto> of dadosMovimento, a
// <dadosDia> of resumo), WriteItems() writes everything of the document up
// to those items and the items themselves to the file, and removes the
// items from the document; Finish() writes the rest. The file then holds
// exactly the bytes that WriteDocumentFile() writes for the text of the
// whole document built the same way, since every piece of text is made by
// the binding's own serialisation.
//
// What has been written cannot change: once WriteItems() has written up to a
// list, the document may grow only inside that list or after it, as the
// binding's automatic creation and Add() do when an assembly fills the
// document in its order. Anything else is reported as an Error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "document/document_file.h"
#include "document/movement_document_binding.h"

namespace veltramonde {

class StreamedMovementDocument {
 public:
  // A new, empty document (Newcentraliza) and its file at `path`, created
  // or emptied now. Raises Error when the file cannot be created.
  explicit StreamedMovementDocument(const std::filesystem::path& path);
  StreamedMovementDocument(const StreamedMovementDocument&) = delete;
  StreamedMovementDocument& operator=(const StreamedMovementDocument&) = delete;

  const IXMLCentraliza& Root() const { return root_; }

  // Writes the document up to the items of `list`, then its items, to the
  // file and removes the items from the document. `list` is a list of this
  // document. Raises Error when the file cannot be written, or when a part
  // already written has changed since.
  void WriteItems(const XmlItemList& list);

  // Writes the rest of the document and ends the file. Returns the size of
  // the file. Raises Error like WriteItems(). REQUIRES: called once, last.
  std::uint64_t Finish();

  // The bytes that reached the file so far.
  std::uint64_t BytesWritten() const { return file_.BytesWritten(); }

 private:
  // Writes `text`, the document's text up to some point, past what is
  // already written of it.
  void WriteDocumentText(const std::string& text);

  IXMLCentraliza root_;
  DocumentFileWriter file_;
  // The document's own text written so far (without the removed items):
  // the header and the start tags, a few hundred bytes.
  std::string written_;
};

}  // namespace veltramonde
