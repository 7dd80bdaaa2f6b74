/*
 * Copies text byte by byte, replacing control characters with visible escapes, in one loop that
 * both public functions share and that differs only in whether line breaks survive.
 */
#include "core/shown_text.h"

#include <cstdio>

namespace veltramonde {
namespace {

std::string Shown(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // In "\r\r\n" only the second CR belongs to a pair, so the first is escaped.
    const bool line_feed = byte == '\n' || (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    if (keep_line_feeds && line_feed) {
      out += text[i];  // a line feed, or the CR of a CR LF pair
    } else if (byte == '\t' || (byte >= 0x20 && byte != 0x7f && byte != 0xc2)) {
      out += text[i];
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(text[++i]));
      out += escaped;
    } else if (byte == 0xc2) {
      // Not a C1 control, for example C2 A0.
      out += text[i];
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  return out;
}

}  // namespace

std::string ShownText(std::string_view text) { return Shown(text, true); }

std::string ShownLine(std::string_view text) { return Shown(text, false); }

}  // namespace veltramonde
