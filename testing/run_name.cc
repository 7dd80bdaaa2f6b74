/*
 * Joins a stem and the process id into one name.
 */
#include "testing/run_name.h"

#include <unistd.h>

namespace veltramonde::testing_support {

std::string RunName(std::string_view stem) {
  return std::string(stem) + "_" + std::to_string(getpid());
}

}  // namespace veltramonde::testing_support
