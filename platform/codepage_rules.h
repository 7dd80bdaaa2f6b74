// The rules both twins of the code page conversions (posix/codepage.cc,
// windows/codepage.cc) share, so that both write the same bytes. Not for
// use outside platform/.
#pragma once

#include <string_view>

namespace veltramonde::codepage {

// What a character becomes in a single-byte code page that neither holds it
// nor has a closest equivalent for it, and what each byte of text that is not
// strict UTF-8 becomes there.
inline constexpr std::string_view kMissingCharacter = "?";

// U+FFFD, what a byte (a two-byte unit in UTF-16) that cannot be decoded
// becomes in UTF-8.
inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

// The five bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D). Windows maps each to the control character of the same number
// (0x81 <-> U+0081), so that any byte survives a round trip; the service
// does the same on every system.
bool UndefinedInWindows1252(unsigned char byte);

}  // namespace veltramonde::codepage
