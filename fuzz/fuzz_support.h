// What the fuzz targets share: a scratch directory for the files they write,
// a check that stops the run with a message, and strict UTF-8 decoding.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veltramonde::fuzzing {

// A directory of this process, on a memory file system when there is one
// (so that fsync costs nothing), removed when the process ends.
const std::filesystem::path& ScratchDirectory();

// Writes `bytes` to `file`, replacing it. Aborts when it cannot.
void WriteFile(const std::filesystem::path& file, std::string_view bytes);

// The bytes of `file`. Aborts when it cannot be read.
std::string ReadFile(const std::filesystem::path& file);

// Stops the run (abort, so that libFuzzer keeps the input) with a message.
[[noreturn]] void Fail(std::string_view what, std::string_view detail = {});

// Fail unless `holds`; `detail()` makes the message's detail only then.
template <typename Detail>
void Check(bool holds, std::string_view what, const Detail& detail) {
  if (!holds) Fail(what, detail());
}
inline void Check(bool holds, std::string_view what) {
  if (!holds) Fail(what);
}

// The code points of `text` when it is strict UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF); false when it is not. Written apart
// from the service's own decoder (codepage::NextUtf8CodePoint) on purpose:
// the fuzz checks compare the service against an independent oracle, which a
// shared decoder would not be.
bool DecodeUtf8(std::string_view text, std::vector<char32_t>& code_points);

// `text` as a C-style escaped string, for messages.
std::string Printable(std::string_view text);

}  // namespace veltramonde::fuzzing
