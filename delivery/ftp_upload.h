// The FTP upload of one movement file to the receiving server.
//
// Each upload opens its own connection, logs in, stores the file once in
// ASCII type (TYPE A) under its bare name in the login directory (no
// directory is changed or created), and closes the connection before it
// returns. There is no retry within a call: a file that was not delivered is
// exported again by a later cycle.
//
// Line ends on the wire: in ASCII type every line of the file travels ended
// by exactly one CR LF, whether the local file ends its lines in CR LF or in
// LF; every other byte travels unchanged (the file's code page is kept).
//
// Time limits (the upload must not hold an export cycle forever):
//   - opening the control or data connection: 30 s;
//   - waiting for any reply of the server: 60 s;
//   - a transfer that moves less than 1 byte per second for 60 s is ended.
// The data connection is passive (EPSV, then PASV). No proxy.
//
// Transport security, as the account asks (FtpSecurity):
//   - kNone: plain FTP; the user name, the password and the file cross the
//     network in clear text.
//   - kTls: FTP over explicit TLS, required. The control connection asks
//     for TLS (AUTH TLS) before anything else, the receiver's certificate is
//     verified (its authority against the system's trust store, or only
//     against the account's CA bundle when it names one, and its name
//     against the host name), and only then are the user name and password
//     sent; the data connection is protected too (PBSZ 0, PROT P). A
//     receiver that does not offer TLS, or whose certificate does not pass,
//     fails the upload before the user name is sent, with a description
//     that says which; there is no fall-back to plain FTP. TLS 1.2 at
//     least. The file's bytes on the wire are the same as in plain FTP.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/types.h"
#include "settings/ftp_target.h"

namespace veltramonde {

// One login on one server. User name and password are UTF-8 here and are
// sent in the ANSI code page (Windows-1252), the bytes the host system's
// Windows programs send; a character that code page lacks goes as its
// closest equivalent or "?". Both are sent also when empty.
struct FtpAccount {
  std::string host;
  long port = kReceivingFtpPort;
  std::string user;
  std::string password;  // never put into a message
  FtpSecurity security = FtpSecurity::kNone;
  // With kTls: a file of certificate authorities (PEM) that alone is
  // trusted for the receiver's certificate; empty for the system's trust
  // store.
  std::filesystem::path ca_bundle{};
};

// What a connection over TLS learnt of its protection and of the receiver's
// certificate. Empty parts were not learnt (plain FTP, a connection that
// failed before, or a TLS library that does not tell).
struct TlsSession {
  bool established = false;               // the control connection was protected by TLS
  std::string version;                    // "TLS 1.2", "TLS 1.3"
  std::string subject;                    // the receiver's certificate: "CN=ftp.example, O=..."
  std::string issuer;                     // the authority that issued it
  std::string expires;                    // its last moment, "YYYY-MM-DD HH:MM:SS UTC"
  std::optional<CalendarDay> expiry_day;  // the day of `expires`
};

// What an upload or a login check came to. Delivery reports every outcome
// this one way; the caller decides what to log, once.
enum class FtpStatus {
  kDone,         // the whole file was stored (a login check: the login succeeded)
  kLoginFailed,  // no login: the account was refused before connecting, or the
                 // connection or the login failed
  kStoreFailed,  // logged in, but the file could not be read, the server refused it,
                 // or the transfer broke
};

struct FtpResult {
  FtpStatus status = FtpStatus::kDone;
  // Empty when done; otherwise a readable description of the failure that
  // names host and port (and the remote file, for a store) and gives the
  // server's last reply. Never holds the password: where the server's reply
  // echoes it as a whole word, it shows as "******".
  std::string failure;
  // The connection's protection, when the account required TLS.
  TlsSession tls;

  bool Done() const { return status == FtpStatus::kDone; }
};

// Uploads the local file `arquivo` to the login directory of `account`,
// under the part of `arquivo` after its last "/" or "\" (the whole text when
// it has neither). Done only when the server has stored the whole file.
//
// Nothing is sent when the account cannot be used as it stands (a host or
// port that is not valid; a host name, user name or password that holds a
// CR, an LF or a NUL, which the description does not show; a CA bundle that
// cannot be read or holds no certificate): kLoginFailed.
// Nothing is sent either when `arquivo` cannot be read or its bare name is
// empty or holds a control character: kStoreFailed.
// Throws only std::bad_alloc.
//
// `observer`, when given, is told while the file is stored how many of its
// bytes the transfer has taken so far and how many it takes in all (the
// file's bytes as they are sent; see AsciiTransferSource), from libcurl's
// progress callback on the calling thread: often, so an observer that draws
// keeps its own pace. What it raises is ignored; it never stops the upload.
using UploadObserver = std::function<void(std::uint64_t sent, std::uint64_t total)>;
FtpResult UploadFile(const FtpAccount& account, const std::filesystem::path& arquivo,
                     const UploadObserver& observer = {});

// Connects and logs in to `account` as an upload would, stores nothing, and
// closes the connection: kDone or kLoginFailed, with the description an
// upload would give; with TLS, what it learnt of the session.
FtpResult CheckFtpLogin(const FtpAccount& account);

}  // namespace veltramonde
