// The server-machine check: the export runs only on the computer that the
// settings file names as the database server.
//
// Every call reads the settings file afresh and looks this computer's name
// and address up again, as far as it needs them. None of the three throws
// and none writes to the log.
#pragma once

#include <string>

#include "platform/platform.h"

namespace veltramonde {

// True when this computer is the database server: the setting "Servidor" of
// section "Tarvesk" in the executable directory's "tarvesk.ini" (found
// without regard to case; "localhost" when absent), lowered in its letters
// A to Z only, is "localhost", "127.0.0.1", this computer's IPv4 address
// (CapturarIP) or its name (CapturarNomeComputador, compared with its
// letters A to Z lowered too). Compared in that order; the address is looked
// up only when the first two failed, the name only when the address failed.
bool Computador_e_Servidor(Platform& platform);

// This computer's IPv4 address as dotted decimal: "127.0.0.1" for a name
// equal to "localhost" in any case, the name itself when it is an IPv4
// address, otherwise the first IPv4 address that the resolver gives for it.
// The empty text when there is none or anything fails.
std::string CapturarIP(Platform& platform);

// This computer's name as the platform reports it; the empty text when it
// cannot be read.
std::string CapturarNomeComputador(Platform& platform);

}  // namespace veltramonde
