// UTF-8 <-> UTF-16 for the Windows twin: the program's strings are UTF-8,
// the Windows API's are UTF-16. Invalid input becomes U+FFFD, never an
// exception (the texts are messages, names and paths read from the system).
#pragma once

#include <string>
#include <string_view>

namespace veltramonde::windows {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's text for the error code `code` (GetLastError()), in UTF-8,
// without the trailing line break; "Windows error N" when Windows has none.
std::string SystemErrorText(unsigned long code);

}  // namespace veltramonde::windows
