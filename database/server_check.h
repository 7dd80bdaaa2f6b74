// The server-machine check: the export runs only on the computer that the
// settings file names as the database server.
//
// The rule. The setting "Servidor" of section "Tarvesk" in the executable
// directory's "tarvesk.ini" (found without regard to case; "localhost" when
// absent), lowered in its letters A to Z only, names this computer when it
// is, compared in this order and exactly (same length, same characters):
//   1. "localhost";
//   2. "127.0.0.1";
//   3. an IPv4 address of one of this computer's network interfaces
//      (Platform::InterfaceIPv4Addresses: its LAN addresses, and 127.0.0.1
//      of the loopback interface);
//   4. one of the addresses of this computer's name (ComputerNameAddresses:
//      every address the resolver gives, not only the first); when the name
//      has none, the empty text, so that an empty setting then counts;
//   5. this computer's name (CapturarNomeComputador), its letters A to Z
//      lowered too.
// Loopback addresses (127.0.0.0/8) found in 3 and 4, such as the 127.0.1.1
// that Debian's /etc/hosts gives the computer's name, count only for a
// "localhost"-style setting: one that is that very loopback address. They
// never stand for this computer's network address, as on the Windows
// machines the system came from, whose name resolves to their network
// addresses: so a setting that names the server by the LAN address that the
// workstations use matches whatever the resolver lists first, "127.0.1.1"
// matches where the name resolves to it, and "127.0.0.2" only where an
// interface carries it. A setting that is a name other than this
// computer's is not resolved.
//
// Every call reads the settings file afresh and makes the lookups again, as
// far as it needs them: the interfaces after step 2, the name and its
// addresses after step 3. None of these functions throws and none writes to
// the log.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace veltramonde {

// True when this computer is the database server, by the rule above.
// Throws SettingsFileUnreadable when the settings file exists but cannot be
// read: a server named by no one is not guessed.
bool Computador_e_Servidor(Platform& platform);

// What the check compared, for the operator.
struct ServerCheckDetails {
  std::string servidor;  // the setting, lowered
  bool is_server = false;
  std::string matched;  // what the setting matched, in words; "" when nothing
  std::string computer_name;
  std::vector<std::string> interface_addresses;
  std::vector<std::string> name_addresses;
};

// The check of Computador_e_Servidor with every lookup made, whatever
// matched first.
ServerCheckDetails DescribeServerCheck(Platform& platform);

// This computer's first IPv4 address as dotted decimal (the first of
// ComputerNameAddresses); the empty text when there is none.
std::string CapturarIP(Platform& platform);

// Every IPv4 address of this computer's name: "127.0.0.1" for a name equal
// to "localhost" in any case, the name itself when it is an IPv4 address,
// otherwise the addresses the resolver gives for it, in its order. Empty
// when there is none or anything fails.
std::vector<std::string> ComputerNameAddresses(Platform& platform);

// This computer's name as the platform reports it; the empty text when it
// cannot be read.
std::string CapturarNomeComputador(Platform& platform);

}  // namespace veltramonde
