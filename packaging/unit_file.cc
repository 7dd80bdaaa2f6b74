// Writes the package's systemd unit: the same text that -INSTALL writes,
// for the executable EXECUTABLE, running as ACCOUNT.
//
// Usage: unit_file OUTPUT EXECUTABLE ACCOUNT
#include <fstream>
#include <iostream>

#include "core/error.h"
#include "platform/posix/systemd_unit.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: unit_file OUTPUT EXECUTABLE ACCOUNT" << std::endl;
    return 2;
  }
  try {
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << veltramonde::UnitFileText(argv[2], argv[3]);
    if (!out.flush()) {
      std::cerr << "unit_file: cannot write " << argv[1] << std::endl;
      return 1;
    }
  } catch (const veltramonde::Error& error) {
    std::cerr << "unit_file: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
