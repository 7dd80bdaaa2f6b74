// Names for what one test run creates (databases, directories, servers), so
// that runs from two build trees at once never share them.
#pragma once

#include <string>
#include <string_view>

namespace veltramonde::testing_support {

// `stem` followed by "_" and this process's id.
std::string RunName(std::string_view stem);

}  // namespace veltramonde::testing_support
