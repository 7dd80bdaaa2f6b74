/*
 * Decodes, encodes and repairs UTF-8 by hand, and tells which bytes Windows-1252 leaves undefined.
 * The repair walks the text one code point at a time; the decoder takes the expected length from
 * the lead byte and moves the caller's position on by at least one byte, so the walk ends on
 * malformed input too. No state is kept between calls.
 */
#include "platform/codepage.h"

#include "platform/codepage_rules.h"

namespace veltramonde::codepage {

bool UndefinedInWindows1252(unsigned char byte) {
  return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

// Returns 0 for bytes that cannot start a sequence: continuation bytes, C0 and C1 (overlong forms
// only) and F5 upwards.
std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// `pos` must be below text.size(): the lead byte is read before any bounds check.
char32_t NextUtf8CodePoint(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // The lead byte's own bits and the smallest code point its length may hold.
  static constexpr unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  const std::size_t length = Utf8SequenceLength(lead);
  char32_t code = lead & kLeadBits[length];
  const char32_t minimum = kMinimum[length];
  bool valid = length > 0 && pos + length <= text.size();
  for (std::size_t k = 1; valid && k < length; ++k) {
    const unsigned char next = byte(pos + k);
    valid = (next & 0xC0) == 0x80;
    code = (code << 6) | (next & 0x3F);
  }
  // Refuses overlong forms and surrogates: E0 80 80 gives 0, below the minimum 0x800, and ED A0 80
  // gives 0xD800.
  if (!valid || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    // Skips one byte only, so a valid character after a broken sequence survives: E2 82 41 gives
    // two failures, then "A".
    ++pos;
    return kInvalidUtf8;
  }
  pos += length;
  return code;
}

// Does not check `c` for surrogates or the upper limit. U+20AC takes the three-byte branch: E2 82
// AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Strict UTF-8, checked here rather than by iconv, whose UTF-8 decoder lets
// through sequences for code points above U+10FFFF (leads F5 to F7).
std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (NextUtf8CodePoint(text, pos) == kInvalidUtf8) {
      out.append(kUtf8Replacement);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace veltramonde::codepage
