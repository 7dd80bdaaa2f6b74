/*
 * Runs the script that fills the temporary directory with certificates. A failing exit code does
 * not throw here; it is kept with the output for the test to check.
 */
#include "testing/test_authority.h"

#include "testing/process.h"

namespace veltramonde::testing_support {

TestAuthority::TestAuthority(const std::vector<std::string>& names,
                             std::optional<CalendarDay> expiring_on)
    : dir_("vt-tls-authority") {
  std::vector<std::string> argv = {std::string(VT_FTP_SCRIPTS_DIR) + "/make-test-authority.sh"};
  if (expiring_on) {
    argv.push_back("--expiring-on");
    argv.push_back(IsoDate(*expiring_on));
  }
  argv.push_back(HostPath(dir_.Path()));
  // Names follow the directory; without any, the directory is the last argument.
  argv.insert(argv.end(), names.begin(), names.end());
  const ProcessResult result = RunProcess(argv);
  made_ = result.exit_code == 0;
  output_ = result.output;
}

}  // namespace veltramonde::testing_support
