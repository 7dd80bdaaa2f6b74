#include "database/server_check.h"

#include <exception>
#include <string_view>

#include "settings/settings_file.h"

namespace veltramonde {
namespace {

// Each of the letters A to Z in lower case; every other character unchanged.
std::string LowerAsciiLetters(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return lowered;
}

// Four decimal numbers from 0 to 255 separated by dots, nothing else.
bool IsIPv4Literal(std::string_view text) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t digits = 0;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    if (i == text.size()) return parts == 4;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

}  // namespace

std::string CapturarNomeComputador(Platform& platform) {
  try {
    return platform.ComputerName();
  } catch (const std::exception&) {
    return "";
  }
}

std::string CapturarIP(Platform& platform) {
  try {
    const std::string name = CapturarNomeComputador(platform);
    if (LowerAsciiLetters(name) == "localhost") return "127.0.0.1";
    if (IsIPv4Literal(name)) return name;
    std::vector<std::string> addresses = platform.ResolveIPv4(name);
    return addresses.empty() ? "" : addresses.front();
  } catch (const std::exception&) {
    return "";
  }
}

bool Computador_e_Servidor(Platform& platform) {
  const std::string server =
      LowerAsciiLetters(ReadSetting(FindSettingsFile(platform.ExecutableDirectory(), "tarvesk.ini"),
                                    "Tarvesk", "Servidor", "localhost"));
  if (server == "localhost") return true;
  if (server == "127.0.0.1") return true;
  if (server == CapturarIP(platform)) return true;
  return server == LowerAsciiLetters(CapturarNomeComputador(platform));
}

}  // namespace veltramonde
