// Environment variables that a test sets for its own process (and the
// programs it starts), put back as they were when the test ends.
//
// What is set here is what std::getenv sees afterwards, on either system
// (on Windows, the C runtime's copy of the environment as well as the
// process's own). Values are UTF-8. On Windows, getenv sees no variable set
// to the empty text: such a variable counts as removed there.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltramonde::testing_support {

// The value of the variable `name`, or nothing when it is not set.
std::optional<std::string> EnvironmentValue(const std::string& name);

// Sets the variable `name` to `value`, or removes it when `value` is empty
// (nothing). Throws std::runtime_error when the system refuses.
void SetEnvironmentValue(const std::string& name, const std::optional<std::string>& value);

// Sets or removes variables for as long as it lives; its end gives each
// variable it touched the value it had before the first change. One test
// at a time changes the environment (it is the whole process's).
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();  // Never throws.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);

 private:
  void Change(const std::string& name, const std::optional<std::string>& value);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace veltramonde::testing_support
