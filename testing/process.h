// Running a program from a test: the arguments go to the program as they
// are, without a shell, so that no path or value needs quoting.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace veltramonde::testing_support {

struct ProcessResult {
  int exit_code = -1;  // -1 when the program did not exit normally or did not start
  std::string output;  // standard output and standard error together
};

// Runs `argv[0]` (looked up on PATH when it holds no "/") with `argv` as its
// arguments, in `directory` (the current one when empty), with the
// "NAME=value" entries of `environment` added to this process's environment,
// and waits for it. REQUIRES: `argv` is not empty.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::filesystem::path& directory = {},
                         const std::vector<std::string>& environment = {});

}  // namespace veltramonde::testing_support
