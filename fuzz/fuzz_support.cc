/*
 * Keeps the file handling and failure reporting of the fuzz targets in one place. WriteFile and
 * ReadFile check their streams through Check, which ends in Fail and abort. An abort skips the
 * exit handlers, so the scratch directory outlives a failed run.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace veltramonde::fuzzing {

namespace fs = std::filesystem;

const fs::path& ScratchDirectory() {
  static const fs::path directory = [] {
    std::error_code error;
    const fs::path base = fs::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
    std::string pattern = (base / "vt-fuzz-XXXXXX").string();
    // mkdtemp fills in the X's in place, so `pattern` holds the real directory name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    // Static because the captureless exit handler can reach no local; built before std::atexit is
    // called, so the handler runs before it is destroyed.
    static const fs::path made = pattern;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(made, ignored);
    });
    return made;
  }();
  return directory;
}

void WriteFile(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error shows in the stream state only after this.
  out.close();
  Check(static_cast<bool>(out), "the scratch file can be written", [&] { return file.string(); });
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  Check(static_cast<bool>(in), "the written file can be read", [&] { return file.string(); });
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n%.*s\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// On false, `code_points` still holds what was decoded before the bad sequence.
bool DecodeUtf8(std::string_view text, std::vector<char32_t>& code_points) {
  code_points.clear();
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length;
    char32_t code;
    char32_t minimum;
    if (lead < 0x80) {
      code_points.push_back(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // E0 80 AF gives 0x2F, below the 0x800 minimum for three bytes, and is refused as overlong.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    code_points.push_back(code);
    i += length;
  }
  return true;
}

std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, as \x5C, so a literal one can't pass for an escape.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return out;
}

}  // namespace veltramonde::fuzzing
