#include "document/document_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/error.h"
#include "document/movement_document_binding.h"
#include "platform/file.h"
#include "platform/testing/links_and_pipes.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

using testing_support::ReadBytes;

class DocumentFileTest : public testing::Test {
 protected:
  testing_support::ScopedTempDir scratch_{"vt-document-file"};
  const fs::path& directory_ = scratch_.Path();
};

// A small movement document with accented text, "&", "<" and a line break
// inside a value: its file must match the stored bytes exactly.
TEST_F(DocumentFileTest, DocumentFileMatchesTheStoredBytes) {
  IXMLCentraliza root = Newcentraliza();
  root.Get_Cabecalho().Set_CnpjClie("00111222000133");
  auto loja = root.Get_Movimento().Get_Loja();
  auto produto = loja.Get_DadosMovimento().Add();
  produto.Set_Codigo("Pão & <Mel> – 1€");
  auto medico = produto.Get_Medico().Add();
  medico.Set_Crm("Dr. João\r\nCRM 54321");
  medico.Set_Uf("São Paulo\nSP");
  loja.Get_Resumo().Add().Set_QuantidadeAtendimentos(std::uint32_t{300});

  const fs::path file = directory_ / "Movimentacao_Veltramonde_001112220001332024-03-06.xml";
  WriteDocumentFile(file, root.XML());
  EXPECT_EQ(ReadBytes(file), ReadBytes(fs::path(VT_DOCUMENT_TESTDATA) / "movement_document.bin"));
}

struct LinesCase {
  const char* what;
  std::string text;
  std::string bytes;
};

const std::vector<LinesCase>& LinesCases() {
  static const std::vector<LinesCase> cases = {
      {"one line", "<a>x</a>", "<a>x</a>\r\n"},
      {"line feed", "a\nb", "a\r\nb\r\n"},
      {"carriage return", "a\rb", "a\r\nb\r\n"},
      {"CR LF is one break", "a\r\nb", "a\r\nb\r\n"},
      {"LF CR is two breaks", "a\n\rb", "a\r\n\r\nb\r\n"},
      {"a break at the end starts no line", "a\n", "a\r\n"},
      {"an empty line", "a\n\nb", "a\r\n\r\nb\r\n"},
      {"only a break", "\n", "\r\n"},
      {"empty text", "", ""},
      {"NUL ends the text", std::string("a\0b\nc", 5), "a\r\n"},
      {"Windows-1252", "Farmácia São João €1",
       "Farm\xE1"
       "cia S\xE3o Jo\xE3o \x80"
       "1\r\n"},
      {"closest equivalent or ?", "\xC5\x91 \xE2\x86\x92 \xE2\x84\xA6", "o -&gt; ?\r\n"},
      // An equivalent that would be markup stays text: fullwidth "<", "&"
      // and ">", "less-than or equal", "much less-than".
      {"equivalents escaped",
       "<a>\xEF\xBC\x9C\xEF\xBC\x86\xEF\xBC\x9E \xE2\x89\xA4 \xE2\x89\xAA</a>",
       "<a>&lt;&amp;&gt; &lt;= &lt;&lt;</a>\r\n"},
      // C1 control characters have no Windows-1252 character: never a byte
      // the declared encoding leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D).
      {"C1 controls and a character beyond the code page", "a\xC2\x81\xC2\x8D\r\n\xF0\x9F\x98\x80",
       "a??\r\n?\r\n"},
      {"every C1 control", "\xC2\x80\xC2\x8F\xC2\x90\xC2\x9D\xC2\x9F\xC2\xA0", "?????\xA0\r\n"},
  };
  return cases;
}

TEST_F(DocumentFileTest, TextIsWrittenAsLinesEndedByCrLf) {
  for (const LinesCase& c : LinesCases()) {
    SCOPED_TRACE(c.what);
    const fs::path file = directory_ / "lines.xml";
    WriteDocumentFile(file, c.text);
    EXPECT_EQ(ReadBytes(file), c.bytes);
  }
}

// Pieces cut anywhere (inside a CR LF, inside a character) give the bytes of
// the whole text.
TEST_F(DocumentFileTest, PiecesGiveTheBytesOfTheWholeText) {
  const fs::path file = directory_ / "pieces.xml";
  for (const LinesCase& c : LinesCases()) {
    SCOPED_TRACE(c.what);
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      DocumentFileWriter writer(file);
      writer.Write(std::string_view(c.text).substr(0, cut));
      writer.Write(std::string_view(c.text).substr(cut));
      writer.Finish();
      EXPECT_EQ(ReadBytes(file), c.bytes) << "cut at " << cut;
      EXPECT_EQ(writer.BytesWritten(), c.bytes.size());
    }
    DocumentFileWriter writer(file);
    for (char byte : c.text) writer.Write(std::string_view(&byte, 1));
    writer.Finish();
    EXPECT_EQ(ReadBytes(file), c.bytes) << "byte by byte";
  }

  // A text far larger than the writer's buffer, its characters and breaks
  // falling across the buffer's ends.
  std::string text;
  while (text.size() < 300 * 1024)
    text += "<codigo>São João € \xF0\x9F\x98\x80 & Cia</codigo>\n\r\n";
  WriteDocumentFile(file, text);
  const std::string whole = ReadBytes(file);
  {
    DocumentFileWriter writer(file);
    for (std::size_t at = 0; at < text.size(); at += 997) {
      writer.Write(std::string_view(text).substr(at, 997));
    }
    writer.Finish();
  }
  EXPECT_EQ(ReadBytes(file), whole);
}

TEST_F(DocumentFileTest, ReplacesAnExistingFile) {
  const fs::path file = directory_ / "existing.xml";
  std::ofstream(file, std::ios::binary) << std::string(1000, 'x');
  WriteDocumentFile(file, "<a/>");
  EXPECT_EQ(ReadBytes(file), "<a/>\r\n");
}

// Only a regular file is written: anything else is refused and left as it
// is; a failure names the file and the system's reason.
TEST_F(DocumentFileTest, FailureNamesThePathAndTheReason) {
  // The system's reason for a folder that is not there, in its own words.
  std::string missing_folder;
  try {
    OpenForWriting(directory_ / "absent" / "probe.xml");
  } catch (const FileError& failure) {
    missing_folder = failure.Reason();
  }
  ASSERT_FALSE(missing_folder.empty());

  struct Case {
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {directory_ / "missing" / "doc.xml", "could not be created: " + missing_folder},
      {directory_,
       "could not be created: it is a directory, not a regular file; it was left as it is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      WriteDocumentFile(c.path, std::string(8192, 'x'));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("The file \"" + c.path.string() + "\" " + c.message, 0),
                0u)
          << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(directory_ / "missing"));
  EXPECT_TRUE(fs::is_directory(directory_));
}

// A symbolic link is refused: what it points to neither changes nor comes
// into being, and the link stays.
TEST_F(DocumentFileTest, ALinkInTheFilesPlaceIsRefused) {
  if (!testing_support::CanMakeSymbolicLinks(directory_)) {
    GTEST_SKIP() << "this system makes no symbolic links here";
  }
  const fs::path target = directory_ / "target";
  const fs::path link = directory_ / "link.xml";
  const fs::path dangling = directory_ / "dangling.xml";
  std::ofstream(target, std::ios::binary) << "target";
  ASSERT_TRUE(testing_support::MakeSymbolicLink(target, link));
  ASSERT_TRUE(testing_support::MakeSymbolicLink(directory_ / "made-by-the-link", dangling));
  struct Case {
    fs::path path;
    fs::path points_to;
  };
  const Case cases[] = {{link, target}, {dangling, directory_ / "made-by-the-link"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      WriteDocumentFile(c.path, std::string(8192, 'x'));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("The file \"" + c.path.string() +
                                                "\" could not be created: it is a symbolic link "
                                                "(to \"" +
                                                c.points_to.string() + "\")",
                                            0),
                0u)
          << e.what();
    }
    EXPECT_TRUE(testing_support::IsSymbolicLink(c.path));
  }
  EXPECT_EQ(ReadBytes(target), "target");
  EXPECT_FALSE(fs::exists(directory_ / "made-by-the-link"));
}

}  // namespace
}  // namespace veltramonde
