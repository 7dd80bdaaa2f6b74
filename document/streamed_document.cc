/*
 * Remembers the document text already in the file, compares each new serialisation with it and
 * writes only what follows that prefix, while items go to the file without being remembered.
 */
#include "document/streamed_document.h"

#include <string_view>

#include "core/error.h"

namespace veltramonde {

StreamedMovementDocument::StreamedMovementDocument(const std::filesystem::path& path)
    : root_(Newcentraliza()), file_(path) {}

void StreamedMovementDocument::WriteItems(const XmlItemList& list) {
  std::string items;
  for (pugi::xml_node item : list.DOMNode().children()) {
    if (std::string_view(item.name()) != list.ItemTag()) {
      throw Error(std::string("The element \"") + list.DOMNode().name() +
                  "\" holds more than its items and cannot be written item by item");
    }
    items += XmlNodeHandle(nullptr, item).XML();
  }
  // The items are serialised above because Clear() removes them; the text leading up to them must
  // then reach the file first.
  list.Clear();
  WriteDocumentText(root_.XMLBeforeEndOf(list));
  file_.Write(items);
}

std::uint64_t StreamedMovementDocument::Finish() {
  WriteDocumentText(root_.XML());
  file_.Finish();
  return file_.BytesWritten();
}

void StreamedMovementDocument::WriteDocumentText(const std::string& text) {
  // Also refuses a text shorter than written_, which keeps substr() below within range.
  if (text.compare(0, written_.size(), written_) != 0) {
    throw Error(
        "The movement document changed in a part already written to its file; the file is "
        "incomplete");
  }
  file_.Write(std::string_view(text).substr(written_.size()));
  written_ = text;
}

}  // namespace veltramonde
