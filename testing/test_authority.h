// TestAuthority: a certificate authority of the tests' own for FTP over
// TLS, with the receivers' certificates the tests need, made with openssl
// by scripts/ftp/make-test-authority.sh in a fresh directory that goes with
// the object.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/types.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde::testing_support {

class TestAuthority {
 public:
  // Makes the authority and the receivers' certificates `names` (every one
  // when empty; see Certificate()); Made() tells whether it was. The
  // certificate "expiring-soon" is valid up to the end of `expiring_on`
  // (UTC), or of the tenth day from today when none is given.
  explicit TestAuthority(const std::vector<std::string>& names = {},
                         std::optional<CalendarDay> expiring_on = std::nullopt);
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  bool Made() const { return made_; }
  // What the script said when the authority was not made.
  const std::string& Output() const { return output_; }

  // The authority's certificate, as the CA bundle that trusts it (PEM).
  std::filesystem::path Bundle() const { return dir_.Path() / "ca.pem"; }

  // A receiver's certificate and key (PEM), for FtpServer: "good" (for
  // localhost and 127.0.0.1, valid from 2000 to 2049), "expired",
  // "wrong-name" (for another name), "self-signed", "untrusted" (from an
  // authority outside Bundle()) or "expiring-soon".
  std::filesystem::path Certificate(const std::string& name) const {
    return dir_.Path() / (name + ".pem");
  }

 private:
  ScopedTempDir dir_;
  bool made_ = false;
  std::string output_;
};

}  // namespace veltramonde::testing_support
