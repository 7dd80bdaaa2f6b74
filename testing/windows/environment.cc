#include "testing/environment.h"

#include <stdlib.h>
#include <windows.h>

#include <stdexcept>

#include "platform/windows/wide.h"

// The C runtime keeps a copy of the environment, which getenv reads; the
// process's own (GetEnvironmentVariableW, and what started programs
// inherit) is another. Both are set.

namespace veltramonde::testing_support {
namespace {

using windows::Narrow;
using windows::Wide;

}  // namespace

std::optional<std::string> EnvironmentValue(const std::string& name) {
  const wchar_t* value = ::_wgetenv(Wide(name).c_str());
  if (value == nullptr) return std::nullopt;
  return Narrow(value);
}

void SetEnvironmentValue(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wide_name = Wide(name);
  // An empty value removes the variable from the runtime's copy: Windows
  // has no variable set to the empty text there.
  const std::wstring wide_value = value ? Wide(*value) : std::wstring();
  const bool set =
      ::_wputenv_s(wide_name.c_str(), wide_value.c_str()) == 0 &&
      ::SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr) != 0;
  if (!set) {
    throw std::runtime_error("Cannot set the environment variable " + name + ": error " +
                             std::to_string(::GetLastError()));
  }
}

}  // namespace veltramonde::testing_support
