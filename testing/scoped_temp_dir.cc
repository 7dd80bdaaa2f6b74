/*
 * Makes a randomly named directory for a test and deletes it with its owner, and reads and writes
 * whole files as raw bytes. Creation itself tests whether a name is free, so two processes cannot
 * both take the same one.
 */
#include "testing/scoped_temp_dir.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace veltramonde::testing_support {

namespace fs = std::filesystem;

ScopedTempDir::ScopedTempDir(const std::string& stem) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  // Both bounds are inclusive and sizeof counts the closing NUL: 37 - 2 = 35, the index of '9'.
  std::uniform_int_distribution<int> letter(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem + "-";
    for (int i = 0; i < 6; ++i) name += kLetters[letter(random)];
    // create_directory makes it only when nothing of that name is there.
    const fs::path candidate = fs::temp_directory_path() / name;
    // False means the name is taken, so the next round draws another.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("Cannot create a temporary directory for " + stem);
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
  // The flush brings a failed open or write to light here.
  if (!out.flush()) throw std::runtime_error("Cannot write " + file.string());
}

}  // namespace veltramonde::testing_support
