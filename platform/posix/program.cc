#include "platform/program.h"

namespace veltramonde {

std::vector<std::string> StartProgram(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace veltramonde
