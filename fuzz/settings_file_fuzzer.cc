// The settings reader on arbitrary file bytes: every lookup returns, without
// a crash, valid UTF-8 of at most 2047 UTF-16 code units (the cut of the
// Windows call the host system reads its settings with).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "settings/settings_file.h"

namespace {

using namespace veltramonde;

constexpr size_t kMaxValueUnits = 2047;

size_t Utf16Units(const std::vector<char32_t>& code_points) {
  size_t units = 0;
  for (char32_t c : code_points) units += c > 0xFFFF ? 2 : 1;
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = fuzzing::ScratchDirectory() / "Tarvesk.ini";
  fuzzing::WriteFile(file, std::string_view(reinterpret_cast<const char*>(data), size));

  // The names the service reads, other cases of them, and names that are
  // not there; the default is longer than the cut, to tell it apart.
  static const std::string long_default(3000, 'd');
  const std::string_view sections[] = {"Tarvesk", "VELTRAMONDE", " tarvesk ", "", "Outra"};
  const std::string_view keys[] = {"Servidor",         "Caminho", "SenhaPrincipal",
                                   "senhaalternativa", "HostFTP", "PortaFTP",
                                   "PortaBanco",       "",        "Ausente"};
  std::vector<char32_t> code_points;
  for (std::string_view section : sections) {
    for (std::string_view key : keys) {
      const std::string value = ReadSetting(file, section, key, long_default);
      if (value == long_default) continue;
      fuzzing::Check(fuzzing::DecodeUtf8(value, code_points), "a value is valid UTF-8",
                     [&] { return std::string(fuzzing::Printable(value)); });
      fuzzing::Check(Utf16Units(code_points) <= kMaxValueUnits, "a value is within the cut",
                     [&] { return std::string(std::string(section) + "/" + std::string(key)); });
      fuzzing::Check(value.find('\0') == std::string::npos, "a NUL ends a value");
    }
  }
  return 0;
}
