/*
 * Takes in the command line and examines standard error.
 */
#include "platform/program.h"

#include <unistd.h>

namespace veltramonde {

std::vector<std::string> StartProgram(int argc, char** argv) {
  // The program's name is skipped; with argc 0 there is none, and the result is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace veltramonde
