/*
 * Reads and writes the process environment through the C library, with nullopt standing for a
 * variable that is not set.
 */
#include "testing/environment.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace veltramonde::testing_support {

std::optional<std::string> EnvironmentValue(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied, because a later setenv or unsetenv may invalidate getenv's pointer.
  return std::string(value);
}

void SetEnvironmentValue(const std::string& name, const std::optional<std::string>& value) {
  // The 1 makes setenv replace an existing value.
  const int result = value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  if (result != 0) {
    throw std::runtime_error("Cannot set the environment variable " + name + ": " +
                             std::strerror(errno));
  }
}

}  // namespace veltramonde::testing_support
