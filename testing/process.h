// Running a program of the machine from a test: the arguments go to the
// program as they are, without a shell, so that no path or value needs
// quoting.
//
// The programs are the machine's own: on Debian, those of the test itself;
// for the Windows build, which runs its tests under Wine, the Linux programs
// of the machine that runs Wine (the test FTP server, its scripts). Paths
// handed to them go through HostPath.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace veltramonde::testing_support {

struct ProcessResult {
  int exit_code = -1;  // -1 when the program did not exit normally or did not start
  std::string output;  // standard output and standard error together
};

// Runs `argv[0]` (a path of the machine, or a name looked up on its PATH when
// it holds no "/") with `argv` as its
// arguments, in `directory` (the current one when empty), with the
// "NAME=value" entries of `environment` added to this process's environment,
// and waits for it. REQUIRES: `argv` is not empty.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::filesystem::path& directory = {},
                         const std::vector<std::string>& environment = {});

// `path` (of this program's file system) as the programs RunProcess starts
// name it: unchanged on Debian, the Linux path under Wine.
std::string HostPath(const std::filesystem::path& path);

// A directory for temporary files that the programs RunProcess starts can
// reach by a plain path too: the system's temporary directory on Debian,
// the machine's $TMPDIR or /tmp under Wine.
std::filesystem::path SharedTemporaryDirectory();

// Whether the programs RunProcess starts run as root.
bool HostUserIsRoot();

// Whether this test runs under Wine (the Windows build's tests), not on
// Windows itself or on Debian.
bool RunsUnderWine();

}  // namespace veltramonde::testing_support
