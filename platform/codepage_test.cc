#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cstdint>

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

// The same bytes on every system: each build writes these, whatever its
// own conversion library would choose.
TEST(CodePage, ClosestEquivalentsAreTheSameOnEverySystem) {
  struct Case {
    const char* utf8;
    const char* ansi;
    const char* latin1;
  };
  // clang-format off
  const Case cases[] = {
      {"ā", "a", "a"},                         // Latin letters outside both code pages
      {"ő", "o", "o"},
      {"Ő", "O", "O"},
      {"ł", "l", "l"},
      {"→", "->", "->"},                       // arrows and symbols
      {"⇒", "=>", "=>"},
      {"≠", "!=", "!="},
      {"≤", "<=", "<="},
      {"“", "\x93", "\""},                     // quotes and dashes: in Windows-1252 only
      {"‘", "\x91", "'"},
      {"—", "\x97", "--"},
      {"…", "\x85", "..."},
      {"€", "\x80", "EUR"},
      {"™", "\x99", "(TM)"},
      {"Œ", "\x8C", "OE"},
      {"ﬁ", "fi", "fi"},                       // ligatures
      {"ﬀ", "ff", "ff"},
      {"½²ßØ\u00A0ç", "\xBD\xB2\xDF\xD8\xA0\xE7", "\xBD\xB2\xDF\xD8\xA0\xE7"},
      {"\u0080", "?", "\x80"},                 // a C1 control Windows-1252 lacks
      {"\u0081\u008D\u008F\u0090\u009D", "\x81\x8D\x8F\x90\x9D", "\x81\x8D\x8F\x90\x9D"},
      {"😀", "?", "?"},                         // outside the BMP: one "?" per character
      {"𝐀", "A", "A"},                          // outside the BMP, with an equivalent
      {"日本", "??", "??"},
      {"A\u0301", "A", "A"},                    // a combining mark gives nothing
      {"e\u0301\u0327x", "ex", "ex"},
      {"a\U000E0001b", "ab", "ab"},              // a tag character gives nothing
      {"\xF5\xA4\xAB\x9E", "????", "????"},     // not strict UTF-8: one "?" per byte
      {"\xF4\x90\x80\x80", "????", "????"},
      {"\xED\xA0\x80", "???", "???"},
      {"\xC0\x80x", "??x", "??x"},
      {"\xE2\x82x", "??x", "??x"},
      {"a\xC3", "a?", "a?"},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
    EXPECT_EQ(Utf8ToLatin1(c.utf8), c.latin1) << c.utf8;
  }
}

// FNV-1a, 64 bits.
std::uint64_t Digest(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

// Every character once, each followed by "|", through each conversion: the
// digests were taken from the Debian build, so a build whose conversion
// differs for any one character fails here.
TEST(CodePage, EveryCharacterBecomesTheSameBytesOnEverySystem) {
  std::string every_character;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    AppendUtf8(every_character, c);
    every_character += '|';
  }
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  EXPECT_EQ(Digest(Utf8ToAnsi(every_character)), 0x15f916280b7bb19cu);
  EXPECT_EQ(Digest(Utf8ToLatin1(every_character)), 0x59ecf315dd8326e0u);
  EXPECT_EQ(Digest(AnsiToUtf8(every_byte)), 0x9cd7daffbb28039au);
  EXPECT_EQ(Digest(Latin1ToUtf8(every_byte)), 0x73c4651f941fdc25u);
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(every_character, false), false), every_character);
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(every_character, true), true), every_character);
}

TEST(CodePage, RoundTripsThroughAnsiLatin1AndUtf16) {
  const std::string text = "Falha na conexão com o banco de dados!!! ÀÉÎÕÜ ç";
  EXPECT_EQ(AnsiToUtf8(Utf8ToAnsi(text)), text);
  EXPECT_EQ(Latin1ToUtf8(Utf8ToLatin1(text)), text);
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text, false), false), text);
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text, true), true), text);
  EXPECT_EQ(Utf8ToUtf16("A", true), std::string("\0A", 2));
  // Outside the BMP: a surrogate pair.
  EXPECT_EQ(Utf8ToUtf16("😀", false), std::string("\x3D\xD8\x00\xDE", 4));
  EXPECT_EQ(Utf8ToUtf16("😀", true), std::string("\xD8\x3D\xDE\x00", 4));
  EXPECT_EQ(Utf16ToUtf8(std::string("\x3D\xD8\x00\xDE", 4), false), "😀");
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
