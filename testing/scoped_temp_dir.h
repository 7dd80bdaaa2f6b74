// ScopedTempDir: a fresh directory under the system's temporary directory
// for one test, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace veltramonde::testing_support {

class ScopedTempDir {
 public:
  // Creates "<tmp>/<stem>-XXXXXX" (in SharedTemporaryDirectory(), see
  // testing/process.h), private to its owner. Throws std::runtime_error when it cannot.
  explicit ScopedTempDir(const std::string& stem);
  ~ScopedTempDir();  // Removes the directory; never throws.
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The bytes of `file` ("" when it cannot be read).
std::string ReadBytes(const std::filesystem::path& file);

// Writes `bytes` to `file`, creating its directory. Throws std::runtime_error
// when the file cannot be written.
void WriteBytes(const std::filesystem::path& file, const std::string& bytes);

}  // namespace veltramonde::testing_support
