/*
 * Decides whether this computer is the one named as server in the settings file. Check compares
 * the lower-cased setting with the loopback names, then the interface addresses, the addresses of
 * the computer's name and finally the name itself. The yes/no entry point stops at the first
 * match, while the describing one goes through every lookup. Lookups that throw count as empty
 * results, so a failing one does not end the check.
 */
#include "database/server_check.h"

#include <algorithm>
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
    // Up to four digits are taken so that a number such as 1234 is refused by the length test
    // below, while value stays too small to overflow.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    // The text may end only right after a number: "1.2.3." goes round once more, finds no digits
    // and is refused.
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

// A name that is "localhost" or already an IPv4 address is answered without calling ResolveIPv4.
std::vector<std::string> ComputerNameAddresses(Platform& platform) {
  try {
    const std::string name = CapturarNomeComputador(platform);
    if (LowerAsciiLetters(name) == "localhost") return {"127.0.0.1"};
    if (IsIPv4Literal(name)) return {name};
    return platform.ResolveIPv4(name);
  } catch (const std::exception&) {
    return {};
  }
}

// Gives only the first address, whereas Check compares the server with all of them.
std::string CapturarIP(Platform& platform) {
  const std::vector<std::string> addresses = ComputerNameAddresses(platform);
  return addresses.empty() ? "" : addresses.front();
}

namespace {

std::vector<std::string> InterfaceAddresses(Platform& platform) {
  try {
    return platform.InterfaceIPv4Addresses();
  } catch (const std::exception&) {
    return {};
  }
}

bool Contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The check; with `describe`, every lookup is made and kept in the result.
ServerCheckDetails Check(Platform& platform, bool describe) {
  ServerCheckDetails details;
  details.servidor =
      LowerAsciiLetters(ReadSetting(FindSettingsFile(platform.ExecutableDirectory(), "tarvesk.ini"),
                                    "Tarvesk", "Servidor", "localhost"));
  const std::string& server = details.servidor;
  // Returns true when the caller should stop. While describing it returns false, so the later
  // lookups still run, but matched keeps the first reason found.
  const auto match = [&](const char* what) {
    if (!details.is_server) details.matched = what;
    details.is_server = true;
    return !describe;
  };
  if (server == "localhost" && match("localhost")) return details;
  if (server == "127.0.0.1" && match("127.0.0.1")) return details;
  details.interface_addresses = InterfaceAddresses(platform);
  if (Contains(details.interface_addresses, server) &&
      match("an address of this computer's network interfaces")) {
    return details;
  }
  details.name_addresses = ComputerNameAddresses(platform);
  // With no addresses for the name, only an empty server text matches, in line with the empty
  // string CapturarIP gives then.
  const bool name_address =
      details.name_addresses.empty() ? server.empty() : Contains(details.name_addresses, server);
  if (name_address && match("an address of this computer's name")) return details;
  details.computer_name = CapturarNomeComputador(platform);
  // The result of match is not needed here, as this is the last comparison.
  if (server == LowerAsciiLetters(details.computer_name)) match("this computer's name");
  return details;
}

}  // namespace

bool Computador_e_Servidor(Platform& platform) { return Check(platform, false).is_server; }

ServerCheckDetails DescribeServerCheck(Platform& platform) { return Check(platform, true); }

}  // namespace veltramonde
