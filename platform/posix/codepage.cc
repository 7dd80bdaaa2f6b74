#include "platform/codepage.h"

#include <iconv.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/codepage_rules.h"

namespace veltramonde::codepage {
namespace {

// glibc takes the closest-equivalent table of "//TRANSLIT" from the calling
// thread's LC_CTYPE; the C locale has none, C.UTF-8 has the full one. The
// conversion runs under C.UTF-8 without touching the process's locale.
class TranslitLocale {
 public:
  TranslitLocale() : previous_(uselocale(Shared())) {}
  ~TranslitLocale() {
    if (previous_ != nullptr) uselocale(previous_);
  }
  TranslitLocale(const TranslitLocale&) = delete;
  TranslitLocale& operator=(const TranslitLocale&) = delete;

 private:
  static locale_t Shared() {
    static const locale_t locale = [] {
      locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
      return l != static_cast<locale_t>(nullptr) ? l : LC_GLOBAL_LOCALE;
    }();
    return locale;
  }
  locale_t previous_;
};

// The iconv descriptor from `from` to `to`, opened once per thread and kept
// for the thread's life (a descriptor may not be shared between threads).
// It comes back in its initial state. Throws std::runtime_error when the
// conversion does not exist here.
iconv_t Descriptor(const char* from, const char* to) {
  struct Entry {
    const char* from;
    const char* to;
    iconv_t cd;
  };
  struct Cache {
    std::vector<Entry> entries;
    ~Cache() {
      for (const Entry& entry : entries) iconv_close(entry.cd);
    }
  };
  thread_local Cache cache;
  for (const Entry& entry : cache.entries) {
    if (std::strcmp(entry.from, from) == 0 && std::strcmp(entry.to, to) == 0) {
      iconv(entry.cd, nullptr, nullptr, nullptr, nullptr);
      return entry.cd;
    }
  }
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error(std::string("The text conversion from ") + from + " to " + to +
                             " is not available on this computer");
  }
  cache.entries.push_back({from, to, cd});
  return cd;
}

// True when every byte of `text` is ASCII, which reads the same in UTF-8,
// Windows-1252 and ISO-8859-1.
bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Runs `input` through iconv from `from` to `to`. A sequence that cannot be
// converted skips one code unit of the source (`unit` bytes, so that UTF-16
// stays aligned) and appends `replacement` instead. ASCII text between the
// single-byte code pages and UTF-8 comes back as it is, without iconv.
std::string Convert(std::string_view input, const char* from, const char* to,
                    std::string_view replacement, size_t unit = 1) {
  const bool utf16 = std::strncmp(from, "UTF-16", 6) == 0 || std::strncmp(to, "UTF-16", 6) == 0;
  if (!utf16 && IsAscii(input)) return std::string(input);
  TranslitLocale translit;
  iconv_t cd = Descriptor(from, to);
  std::string output;
  output.reserve(input.size() + input.size() / 2 + 8);
  char* in = const_cast<char*>(input.data());
  size_t in_left = input.size();
  char buffer[4096];
  while (true) {
    char* out = buffer;
    size_t out_left = sizeof buffer;
    const size_t rc = iconv(cd, in_left > 0 ? &in : nullptr, &in_left, &out, &out_left);
    output.append(buffer, static_cast<size_t>(out - buffer));
    if (rc != static_cast<size_t>(-1)) {
      if (in_left == 0) {
        // Flush any shift state, then stop.
        out = buffer;
        out_left = sizeof buffer;
        iconv(cd, nullptr, nullptr, &out, &out_left);
        output.append(buffer, static_cast<size_t>(out - buffer));
        break;
      }
      continue;
    }
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (a sequence cut short at the end): replace one unit.
    output.append(replacement);
    const size_t skip = std::min(unit, in_left);
    in += skip;
    in_left -= skip;
    if (in_left == 0) break;
  }
  return output;
}

// Encodes `utf8` into the single-byte code page `to` ("...//TRANSLIT"). iconv's
// UTF-8 decoder takes a sequence for a code point above U+10FFFF as one
// character; here every byte that is not strict UTF-8 becomes "?" by itself,
// as on every system. With `undefined_as_is`, U+0081, U+008D, U+008F, U+0090
// and U+009D become the byte of the same number, which Windows-1252 leaves
// undefined.
std::string EncodeSingleByte(std::string_view utf8, const char* to, bool undefined_as_is) {
  std::string out;
  std::size_t run = 0;  // start of the text not converted yet
  std::size_t pos = 0;
  const auto convert_run = [&](std::size_t end) {
    out += Convert(utf8.substr(run, end - run), "UTF-8", to, kMissingCharacter);
  };
  while (pos < utf8.size()) {
    const std::size_t start = pos;
    const char32_t c = NextUtf8CodePoint(utf8, pos);
    if (c == kInvalidUtf8) {
      convert_run(start);
      out += kMissingCharacter;
      run = pos;
    } else if (undefined_as_is && c < 0x100 &&
               UndefinedInWindows1252(static_cast<unsigned char>(c))) {
      convert_run(start);
      out += static_cast<char>(c);
      run = pos;
    }
  }
  convert_run(pos);
  return out;
}

}  // namespace

std::string Utf8ToAnsi(std::string_view utf8) {
  return EncodeSingleByte(utf8, "WINDOWS-1252//TRANSLIT", true);
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string utf8;
  std::size_t run = 0;
  for (std::size_t i = 0; i < ansi.size(); ++i) {
    const auto byte = static_cast<unsigned char>(ansi[i]);
    if (UndefinedInWindows1252(byte)) {
      utf8 += Convert(ansi.substr(run, i - run), "WINDOWS-1252", "UTF-8", kUtf8Replacement);
      utf8 += '\xC2';
      utf8 += static_cast<char>(byte);
      run = i + 1;
    }
  }
  return utf8 + Convert(ansi.substr(run), "WINDOWS-1252", "UTF-8", kUtf8Replacement);
}

std::string Utf8ToLatin1(std::string_view utf8) {
  return EncodeSingleByte(utf8, "ISO-8859-1//TRANSLIT", false);
}

std::string Latin1ToUtf8(std::string_view latin1) {
  return Convert(latin1, "ISO-8859-1", "UTF-8", kUtf8Replacement);
}

std::string Utf8ToUtf16(std::string_view utf8, bool big_endian) {
  return Convert(utf8, "UTF-8", big_endian ? "UTF-16BE" : "UTF-16LE",
                 big_endian ? std::string_view("\xFF\xFD", 2) : std::string_view("\xFD\xFF", 2));
}

std::string Utf16ToUtf8(std::string_view utf16, bool big_endian) {
  return Convert(utf16, big_endian ? "UTF-16BE" : "UTF-16LE", "UTF-8", kUtf8Replacement, 2);
}

}  // namespace veltramonde::codepage
