#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace veltramonde::codepage {
namespace {

struct AnsiCase {
  const char* utf8;
  const char* ansi;
};

TEST(CodePage, Utf8ToAnsiKeepsWhatWindows1252HoldsAndApproximatesTheRest) {
  // clang-format off
  const AnsiCase cases[] = {
      {"Exportação", "Exporta\xE7\xE3o"},
      {"€ 10", "\x80 10"},           // the euro sign is in Windows-1252
      {"“aspas”", "\x93" "aspas\x94"},
      {"Łódź", "L\xF3" "dz"},        // closest equivalents
      {"日本", "??"},                 // nothing close: "?"
      {"", ""},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
}

TEST(CodePage, RoundTripsThroughAnsiLatin1AndUtf16) {
  const std::string text = "Falha na conexão com o banco de dados!!! ÀÉÎÕÜ ç";
  EXPECT_EQ(AnsiToUtf8(Utf8ToAnsi(text)), text);
  EXPECT_EQ(Latin1ToUtf8(Utf8ToLatin1(text)), text);
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text, false), false), text);
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text, true), true), text);
  EXPECT_EQ(Utf8ToUtf16("A", true), std::string("\0A", 2));
}

TEST(CodePage, EveryAnsiByteSurvivesARoundTrip) {
  std::string every_byte;
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(every_byte)), every_byte);
  EXPECT_EQ(AnsiToUtf8("\x80\x81\x9D\x9F"), "€\u0081\u009DŸ");
}

TEST(CodePage, BrokenInputNeverFails) {
  EXPECT_EQ(SanitizeUtf8("a\xFF"
                         "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(Utf8ToAnsi("a\xC3"), "a?");
  // Every byte of a sequence that is not strict UTF-8 becomes U+FFFD: beyond
  // U+10FFFF (found by fuzzing the settings reader), surrogates, overlong
  // forms, cut-off sequences; valid four-byte characters stay.
  const struct {
    std::string in, out;
  } cases[] = {
      {"\xF5\xA4\xAB\x9E", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80\xC3\xA3", "\xF0\x9F\x98\x80\xC3\xA3"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeUtf8(c.in), c.out) << c.in;
  EXPECT_EQ(Utf16ToUtf8(std::string("A\0B", 3), false), "A\xEF\xBF\xBD");
  // A lone surrogate is one bad unit: the text after it still reads.
  EXPECT_EQ(Utf16ToUtf8(std::string("\0\xD8\x41\0\x42\0", 6), false), "\xEF\xBF\xBD\x41\x42");
  EXPECT_EQ(Utf16ToUtf8(std::string("\0\x41\xDC\0\0\x42", 6), true), "\x41\xEF\xBF\xBD\x42");
  EXPECT_EQ(Utf16ToUtf8(std::string("\x41\0\0\xD8", 4), false), "\x41\xEF\xBF\xBD");
}

}  // namespace
}  // namespace veltramonde::codepage
