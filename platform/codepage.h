// Conversions between the service's strings (UTF-8) and the single-byte and
// wide encodings the service reads and writes.
//
// The "ANSI code page" of the service is Windows-1252, the code page of the
// Portuguese-language Windows computers whose files it shares. Encoding to a
// single-byte code page never fails on a character: one that the code page
// cannot hold becomes its closest equivalent, or "?" where it has none.
// Decoding never fails either: a byte sequence that is not valid in the
// source encoding becomes U+FFFD per bad byte (per bad two-byte unit in
// UTF-16, so that the text after it reads as it was). As on Windows, the five
// bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand
// for the control characters of the same numbers, so every byte survives a
// round trip through the ANSI code page.
#pragma once

#include <string>
#include <string_view>

namespace veltramonde::codepage {

std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);

std::string Utf8ToLatin1(std::string_view utf8);
std::string Latin1ToUtf8(std::string_view latin1);

// UTF-16 in the given byte order, without a byte-order mark.
std::string Utf8ToUtf16(std::string_view utf8, bool big_endian);
std::string Utf16ToUtf8(std::string_view utf16, bool big_endian);

// Repairs text that is not valid UTF-8 (each bad byte becomes U+FFFD).
std::string SanitizeUtf8(std::string_view text);

// What NextUtf8CodePoint gives for a byte that starts no valid sequence.
inline constexpr char32_t kInvalidUtf8 = 0xFFFFFFFF;

// The length of the UTF-8 sequence that `lead` starts: 1 to 4, or 0 for a
// byte that starts none (a continuation byte, or one no strict UTF-8 holds).
std::size_t Utf8SequenceLength(unsigned char lead);

// The one UTF-8 decoder of the service. Decodes the code point at `pos` of
// strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF)
// and moves `pos` past it; a byte that does not start a valid sequence gives
// kInvalidUtf8 and moves `pos` one byte. REQUIRES: pos < text.size().
char32_t NextUtf8CodePoint(std::string_view text, std::size_t& pos);

// Appends `code_point` (at most U+10FFFF, no surrogate) in UTF-8.
void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace veltramonde::codepage
