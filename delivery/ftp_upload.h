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
// The data connection is passive (EPSV, then PASV). No transport security,
// no proxy.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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
};

// Receives the text of one log entry.
using SaveLog = std::function<void(const std::string&)>;

// Uploads the local file `arquivo` to the login directory of `account`,
// under the part of `arquivo` after its last "/" (the whole text when it has
// none). Returns true only when the server has stored the whole file.
//
// A connection or login that fails (host unknown or unreachable, nothing
// listening, login refused, no answer in time): returns false after exactly
// one call of `save_log` with a readable description of the failure, which
// names host and port and the server's last reply.
// A login that succeeds but a file that the server refuses, or a transfer
// that breaks: returns false after exactly one call of `save_log` naming
// the remote file, host and port, with the server's last reply.
// The password is never put into a description; where the server's reply
// echoes it as a whole word, it shows as "******".
// Throws Error, before anything is sent, when `arquivo` cannot be read or
// its bare name is empty or holds a control character, when the account's
// host or port is not valid, when the host name, user name or password holds
// a CR, an LF or a NUL (the message does not show the value), or when the
// FTP client itself cannot work (libcurl cannot be initialised, runs out of
// memory, lacks FTP).
bool UploadFile(const FtpAccount& account, const std::filesystem::path& arquivo,
                const SaveLog& save_log);

// Connects and logs in to `account` as an upload would, stores nothing, and
// closes the connection. Returns true when the login succeeded; otherwise
// false with `failure` set to the description an upload would log. Throws
// Error as UploadFile does for an invalid account or a failing client.
bool CheckFtpLogin(const FtpAccount& account, std::string& failure);

}  // namespace veltramonde
