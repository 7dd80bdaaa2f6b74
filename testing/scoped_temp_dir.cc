#include "testing/scoped_temp_dir.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#include "testing/process.h"

namespace veltramonde::testing_support {

namespace fs = std::filesystem;

// Made here rather than by mkdtemp, which Windows lacks: a new name of six
// random letters and digits, private to its owner.
ScopedTempDir::ScopedTempDir(const std::string& stem) {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  const fs::path parent = SharedTemporaryDirectory();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem + "-";
    for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
    std::error_code error;
    if (fs::create_directory(parent / name, error)) {
      fs::permissions(parent / name, fs::perms::owner_all, error);
      path_ = parent / name;
      return;
    }
    if (error && error != std::errc::file_exists) break;
  }
  throw std::runtime_error("Cannot create a temporary directory " +
                           (parent / (stem + "-XXXXXX")).string());
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("Cannot write " + file.string());
}

}  // namespace veltramonde::testing_support
