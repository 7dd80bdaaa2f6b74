#include "platform/codepage.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "platform/codepage_rules.h"

namespace veltramonde::codepage {
namespace {

// One entry of the closest-equivalents tables: what a code point that the
// code page lacks becomes there.
struct ClosestEquivalent {
  char32_t code_point;
  std::string_view bytes;
};

// kWindows1252Equivalents and kLatin1Equivalents, generated from Debian's C
// library by scripts/make-closest-equivalents.sh: the equivalents the POSIX
// twin writes. Windows' own best fit differs ("->" for U+2192 there is "?"),
// so it is never asked.
#include "platform/windows/closest_equivalents.inc"

// A single-byte code page as Windows holds it: the byte of each character of
// the Basic Multilingual Plane that it holds exactly (no best fit), asked of
// Windows once.
class SingleByteCodePage {
 public:
  explicit SingleByteCodePage(UINT code_page) {
    byte_of_.fill(-1);
    for (unsigned c = 0; c < 0x10000; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const wchar_t wide = static_cast<wchar_t>(c);
      char byte = 0;
      BOOL used_default = FALSE;
      if (WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, &wide, 1, &byte, 1, nullptr,
                              &used_default) == 1 &&
          !used_default) {
        byte_of_[c] = static_cast<unsigned char>(byte);
      }
    }
  }

  // The byte of `c`, or -1 when the code page does not hold it.
  int ByteOf(char32_t c) const { return c < 0x10000 ? byte_of_[c] : -1; }

 private:
  std::array<short, 0x10000> byte_of_;
};

// Encodes `utf8` into `code_page`: a character it holds becomes its byte,
// another its closest equivalent of `equivalents`, or "?" when it has none;
// each byte that is not strict UTF-8 becomes "?" by itself. With
// `undefined_as_is`, U+0081, U+008D, U+008F, U+0090 and U+009D become the
// byte of the same number, which Windows-1252 leaves undefined.
template <std::size_t N>
std::string EncodeSingleByte(std::string_view utf8, const SingleByteCodePage& code_page,
                             const ClosestEquivalent (&equivalents)[N], bool undefined_as_is) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t c = NextUtf8CodePoint(utf8, pos);
    if (c == kInvalidUtf8) {
      out += kMissingCharacter;
      continue;
    }
    if (undefined_as_is && c < 0x100 && UndefinedInWindows1252(static_cast<unsigned char>(c))) {
      out += static_cast<char>(c);
      continue;
    }
    if (const int byte = code_page.ByteOf(c); byte >= 0) {
      out += static_cast<char>(byte);
      continue;
    }
    const auto* end = equivalents + N;
    const auto* found =
        std::lower_bound(equivalents, end, c,
                         [](const ClosestEquivalent& e, char32_t v) { return e.code_point < v; });
    out += found != end && found->code_point == c ? found->bytes : kMissingCharacter;
  }
  return out;
}

// UTF-16 (native order) of `text` in `code_page`, every byte of which the code
// page defines.
std::wstring Widen(UINT code_page, std::string_view text) {
  std::wstring wide;
  if (text.empty()) return wide;
  const int length = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(code_page, 0, text.data(), length, nullptr, 0);
  if (n <= 0)
    throw std::runtime_error("The text conversion from code page " + std::to_string(code_page) +
                             " failed");
  wide.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(code_page, 0, text.data(), length, wide.data(), n);
  return wide;
}

// UTF-8 of `wide`, valid UTF-16.
std::string WideToUtf8(std::wstring_view wide) {
  std::string utf8;
  if (wide.empty()) return utf8;
  const int length = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) throw std::runtime_error("The text conversion to UTF-8 failed");
  utf8.resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

// `wide` in UTF-16 of the given byte order.
void AppendUtf16(std::string& out, std::wstring_view wide, bool big_endian) {
  for (const wchar_t unit : wide) {
    const auto high = static_cast<char>((unit >> 8) & 0xFF);
    const auto low = static_cast<char>(unit & 0xFF);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  }
}

bool IsHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

const SingleByteCodePage& Windows1252() {
  static const SingleByteCodePage code_page(1252);
  return code_page;
}

const SingleByteCodePage& Latin1() {
  static const SingleByteCodePage code_page(28591);
  return code_page;
}

}  // namespace

std::string Utf8ToAnsi(std::string_view utf8) {
  return EncodeSingleByte(utf8, Windows1252(), kWindows1252Equivalents, true);
}

// Windows itself reads each of the five undefined bytes as the control
// character of the same number.
std::string AnsiToUtf8(std::string_view ansi) { return WideToUtf8(Widen(1252, ansi)); }

std::string Utf8ToLatin1(std::string_view utf8) {
  return EncodeSingleByte(utf8, Latin1(), kLatin1Equivalents, false);
}

std::string Latin1ToUtf8(std::string_view latin1) { return WideToUtf8(Widen(28591, latin1)); }

// Each run of strict UTF-8 goes through Windows; each byte between runs that
// is not strict UTF-8 becomes U+FFFD.
std::string Utf8ToUtf16(std::string_view utf8, bool big_endian) {
  std::string out;
  out.reserve(utf8.size() * 2);
  std::size_t run = 0;
  std::size_t pos = 0;
  const auto convert_run = [&](std::size_t end) {
    AppendUtf16(out, Widen(CP_UTF8, utf8.substr(run, end - run)), big_endian);
  };
  while (pos < utf8.size()) {
    const std::size_t start = pos;
    if (NextUtf8CodePoint(utf8, pos) == kInvalidUtf8) {
      convert_run(start);
      AppendUtf16(out, L"\uFFFD", big_endian);
      run = pos;
    }
  }
  convert_run(pos);
  return out;
}

// A lone surrogate, or a last byte that makes no whole unit, becomes one
// U+FFFD; the text around it reads as it was.
std::string Utf16ToUtf8(std::string_view utf16, bool big_endian) {
  std::wstring units;
  units.reserve(utf16.size() / 2);
  for (std::size_t i = 0; i + 1 < utf16.size(); i += 2) {
    const auto first = static_cast<unsigned char>(utf16[i]);
    const auto second = static_cast<unsigned char>(utf16[i + 1]);
    units += static_cast<wchar_t>(big_endian ? (first << 8) | second : (second << 8) | first);
  }
  std::string out;
  std::size_t run = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const unsigned unit = units[i];
    if (IsHighSurrogate(unit) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      out += WideToUtf8(std::wstring_view(units).substr(run, i - run));
      out += kUtf8Replacement;
      run = i + 1;
    }
  }
  out += WideToUtf8(std::wstring_view(units).substr(run));
  if (utf16.size() % 2 != 0) out += kUtf8Replacement;
  return out;
}

}  // namespace veltramonde::codepage
