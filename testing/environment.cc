/*
 * Each change saves a variable's earlier value before writing the new one, and the destructor
 * writes the saved values back.
 */
#include "testing/environment.h"

#include <algorithm>
#include <ranges>

namespace veltramonde::testing_support {

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : std::views::reverse(saved_)) {
    try {
      SetEnvironmentValue(name, value);
    } catch (...) {
      // Nothing more can be done for a variable the system will not restore.
    }
  }
}

void ScopedEnvironment::Set(const std::string& name, const std::string& value) {
  Change(name, value);
}

void ScopedEnvironment::Unset(const std::string& name) { Change(name, std::nullopt); }

void ScopedEnvironment::Change(const std::string& name, const std::optional<std::string>& value) {
  const bool seen = std::ranges::any_of(saved_, [&](const auto& s) { return s.first == name; });
  // Only the first change is recorded: after Set("A", "1") and Set("A", "2"), saved_ still holds
  // what A was before "1".
  if (!seen) saved_.emplace_back(name, EnvironmentValue(name));
  SetEnvironmentValue(name, value);
}

}  // namespace veltramonde::testing_support
