#include "delivery/ftp_upload.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/error.h"
#include "core/shown_text.h"
#include "platform/codepage.h"
#include "platform/heartbeat.h"
#include "platform/tls_session.h"

namespace veltramonde {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kServerResponseTimeoutSeconds = 60;
constexpr long kLowSpeedLimitBytesPerSecond = 1;
constexpr long kLowSpeedTimeSeconds = 60;
// The largest CA bundle read: the system's own bundles are about 200 KiB.
constexpr std::uintmax_t kMaxCaBundleBytes = 4 << 20;

// libcurl's process-wide set-up, done once; never undone while the process
// lives.
void InitialiseCurl() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) {
    throw Error(std::string("FTP: the FTP client (libcurl) cannot be initialised: ") +
                curl_easy_strerror(result));
  }
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// The path as UTF-8 text, for messages and names (on Windows, string()
// would depend on the C library's idea of the narrow encoding).
std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The file as it goes to libcurl, read block by block as the transfer asks
// for it, so that a file of any size takes the same memory. libcurl ends
// every LF it is given with CR LF (see Login), so a CR that directly precedes
// an LF is left out here; otherwise such lines would arrive as CR CR LF.
class AsciiTransferSource {
 public:
  // Opens the file and counts the bytes the transfer will send. Raises
  // Error when the file cannot be read.
  explicit AsciiTransferSource(const std::filesystem::path& arquivo)
      : arquivo_(arquivo), block_(kBlock) {
    in_.open(arquivo, std::ios::binary);
    if (!in_) {
      throw Error("FTP: cannot read the file to upload \"" + Utf8(arquivo) +
                  "\": " + std::strerror(errno));
    }
    std::vector<char> out(kBlock);
    for (bool end = false; !end;) size_ += Next(out.data(), out.size(), end);
    in_.clear();
    in_.seekg(0);
    pending_cr_ = false;
    if (!in_) throw Error("FTP: cannot read the file to upload \"" + Utf8(arquivo) + "\"");
  }

  // The number of bytes the transfer sends.
  std::uint64_t Size() const { return size_; }

  // Up to `capacity` (at least 2) next bytes of what the transfer sends; 0
  // only at the end. Raises Error when the file cannot be read.
  std::size_t Read(char* buffer, std::size_t capacity) {
    bool end = false;
    std::size_t n = 0;
    while (n == 0 && !end) n = Next(buffer, capacity, end);
    return n;
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;

  // Reads up to capacity - 1 bytes of the file and puts those sent into
  // `out` (at most `capacity` with a CR held from before). Sets `end` at the
  // end of the file, where a held CR is sent.
  std::size_t Next(char* out, std::size_t capacity, bool& end) {
    in_.read(block_.data(), static_cast<std::streamsize>(std::min(capacity - 1, kBlock)));
    const auto got = static_cast<std::size_t>(in_.gcount());
    if (in_.bad()) {
      throw Error("FTP: cannot read the file to upload \"" + Utf8(arquivo_) + "\"");
    }
    std::size_t n = 0;
    end = got == 0;
    if (end && pending_cr_) out[n++] = '\r';
    for (std::size_t i = 0; i < got; ++i) {
      const char c = block_[i];
      if (pending_cr_ && c != '\n') out[n++] = '\r';
      pending_cr_ = c == '\r';
      if (!pending_cr_) out[n++] = c;
    }
    if (end) pending_cr_ = false;
    return n;
  }

  std::filesystem::path arquivo_;
  std::ifstream in_;
  std::vector<char> block_;
  bool pending_cr_ = false;  // a CR read and not yet sent: an LF may follow
  std::uint64_t size_ = 0;
};

// The part of the path after its last "/" or "\" (either separates folders on
// Windows), checked so that it can only name one file in the login
// directory.
std::string RemoteName(const std::filesystem::path& arquivo) {
  const std::string full = Utf8(arquivo);
  std::string name = full.substr(full.find_last_of("/\\") + 1);
  if (name.empty()) {
    throw Error("FTP: the path \"" + full + "\" does not name a file to upload");
  }
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    throw Error("FTP: the name of the file to upload holds a control character");
  }
  return name;
}

std::string HostAndPort(const FtpAccount& account) {
  return account.host + ":" + std::to_string(account.port);
}

// Whether `c` may stand beside a whole word: a blank, a quote or a bracket.
bool BoundsAWord(char c) {
  return std::string_view(" \t\"'`()[]<>{}").find(c) != std::string_view::npos;
}

// `reply` with every whole-word occurrence of `secret` replaced by asterisks:
// one that starts the text or follows a blank, quote or bracket, and ends the
// text or is followed by one of them or by ".", ",", ";", ":", "!" or "?"
// that ends the text or precedes a blank.
std::string HideWholeWord(std::string reply, const std::string& secret) {
  if (secret.empty()) return reply;
  constexpr std::string_view kMask = "******";
  for (size_t at = reply.find(secret); at != std::string::npos; at = reply.find(secret, at + 1)) {
    const size_t end = at + secret.size();
    const bool starts = at == 0 || BoundsAWord(reply[at - 1]);
    bool ends = end == reply.size() || BoundsAWord(reply[end]);
    if (!ends && std::string_view(".,;:!?").find(reply[end]) != std::string_view::npos) {
      ends = end + 1 == reply.size() || reply[end + 1] == ' ' || reply[end + 1] == '\t';
    }
    if (!starts || !ends) continue;
    reply.replace(at, secret.size(), kMask);
    at += kMask.size() - 1;
  }
  return reply;
}

// Failures that lie in the client or its use, not in the network or the
// server.
bool IsClientFailure(CURLcode code) {
  switch (code) {
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_URL_MALFORMAT:
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
      return true;
    default:
      return false;
  }
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool HoldsAnyOf(const std::string& text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return text.find(word) != std::string::npos; });
}

// One upload's state shared with libcurl's callbacks.
struct Session {
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string last_reply;                 // the server's last reply line
  std::string password;                   // as sent: hidden where the server echoes it
  AsciiTransferSource* source = nullptr;  // what the transfer sends
  std::uint64_t sent = 0;
  const UploadObserver* observer = nullptr;  // told the bytes sent, when given
  bool tls_required = false;
  bool tls_accepted = false;  // the server accepted AUTH TLS
  TlsSession tls;             // what was learnt of the protection
  // What libcurl said of a TLS failure once the control connection was
  // protected: the data connection's handshake, whose failure libcurl
  // itself reports as a bad passive-mode reply.
  std::string data_tls_failure;
};

// Whether libcurl's informational `text` (lower case) tells of a failed TLS
// handshake or certificate check, in OpenSSL's words or Schannel's.
bool TellsOfTlsFailure(const std::string& text) {
  return HoldsAnyOf(text, {"sec_e_", "cert_trust_", "ssl certificate problem",
                           "certificate verify failed", "handshake failure"}) ||
         (text.find("schannel:") != std::string::npos && text.find("failed") != std::string::npos);
}

// The TLS version of the connection `h` holds, from the TLS library's
// session, which libcurl hands out only while the connection is in use.
void ReadTlsVersion(CURL* h, Session& session) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
      info->internals == nullptr) {
    return;
  }
  // The platform reads the session of the TLS library libcurl uses on each
  // system; with another library the version stays unknown.
  if (info->backend == CURLSSLBACKEND_OPENSSL || info->backend == CURLSSLBACKEND_SCHANNEL) {
    session.tls.version = TlsSessionVersion(info->internals);
  }
}

// Each block that goes out and each reply that comes in tells the watchdog
// that the upload makes progress (Heartbeat() is rate limited).
size_t ReadData(char* buffer, size_t size, size_t count, void* user) {
  Heartbeat();
  auto* session = static_cast<Session*>(user);
  try {
    const std::size_t n = session->source->Read(buffer, size * count);
    session->sent += n;
    return n;
  } catch (const std::exception&) {
    return CURL_READFUNC_ABORT;
  }
}

// libcurl's progress callback: called about once a second while a transfer
// runs, whether or not data moves, and after the blocks that go out; tells
// the upload's observer, if any, how far the file has gone. Never stops the
// transfer.
int BeatWhileTransferring(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  Heartbeat();
  const auto* session = static_cast<const Session*>(user);
  if (session->observer != nullptr && *session->observer) {
    try {
      (*session->observer)(session->sent, session->source->Size());
    } catch (...) {
    }
  }
  return 0;
}

// Keeps the server's last reply. Once the server has accepted AUTH TLS,
// every later reply comes over the protected connection: the first of them
// is the moment to read the session's TLS version.
int KeepReplies(CURL* h, curl_infotype type, char* text, size_t size, void* user) {
  if (type == CURLINFO_TEXT) {
    auto* session = static_cast<Session*>(user);
    if (session->tls_required && session->tls.established && session->data_tls_failure.empty()) {
      std::string line(text, size);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (TellsOfTlsFailure(Lower(line))) session->data_tls_failure = line;
    }
  }
  if (type == CURLINFO_HEADER_IN) {
    Heartbeat();
    auto* session = static_cast<Session*>(user);
    std::string line(text, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) session->last_reply = line;
    if (session->tls_required) {
      if (session->tls_accepted && !session->tls.established) {
        session->tls.established = true;
        ReadTlsVersion(h, *session);
      }
      if (line.rfind("234", 0) == 0) session->tls_accepted = true;
    }
  }
  return 0;
}

// The readable description of a failed request: libcurl's own, then the
// server's last reply when there was one. The password is never put into
// it; where the server's reply echoes it as a word, it is hidden.
std::string Describe(CURLcode code, const Session& session) {
  // libcurl's text may quote the server; the server's reply is the
  // server's own: neither may carry a control character into a message.
  std::string text =
      ShownLine(session.error_buffer[0] != '\0' ? session.error_buffer : curl_easy_strerror(code));
  text += " (curl error " + std::to_string(static_cast<int>(code)) + ")";
  if (!session.last_reply.empty()) {
    text += "; last server reply: \"" + ShownLine(HideWholeWord(session.last_reply, session.password)) +
            "\"";
  }
  return text;
}

// What went wrong with TLS, in a technician's words, from libcurl's result
// and its description; empty when the failure has nothing to do with TLS.
// The descriptions differ between TLS libraries (OpenSSL on Debian, Schannel
// on Windows), so each case lists the words of both. Schannel tells a
// self-signed certificate from one of an unknown authority only by the
// chain's root, so it is named with the unknown authority.
std::string TlsFailure(CURLcode code, const std::string& description, const FtpAccount& account) {
  const std::string text = Lower(description);
  const std::string certificate = "the receiver's TLS certificate ";
  const std::string authorities =
      account.ca_bundle.empty()
          ? std::string(
                "this computer's trusted certificate authorities (for a receiver whose "
                "certificate comes from a private authority, name that authority's "
                "certificate in CertificadosFTP)")
          : "the certificate authorities of CertificadosFTP (" + Utf8(account.ca_bundle) + ")";
  switch (code) {
    case CURLE_USE_SSL_FAILED:
      return "the receiver does not offer TLS (it refused AUTH TLS), which SegurancaFTP=TLS "
             "requires; ask the receiver's operator for FTP over explicit TLS, or set "
             "SegurancaFTP=Nenhuma to send in plain FTP";
    case CURLE_SSL_CACERT_BADFILE:
      return "the certificate authorities of CertificadosFTP (" + Utf8(account.ca_bundle) +
             ") cannot be used; give a file of PEM certificates (\"-----BEGIN CERTIFICATE-----\")";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      break;
    default:
      return "";
  }
  if (HoldsAnyOf(text, {"not yet valid"})) {
    return certificate + "is not valid yet: check this computer's date and time";
  }
  if (HoldsAnyOf(text, {"certificate has expired", "sec_e_cert_expired"})) {
    return certificate + "has expired: the receiver's operator must renew it";
  }
  if (HoldsAnyOf(text, {"cert_trust_is_not_time_valid"})) {
    return certificate +
           "has expired, or is not valid yet: the receiver's operator must renew it, unless "
           "this computer's date and time are wrong";
  }
  if (HoldsAnyOf(text, {"revoked"})) {
    return certificate +
           "has been revoked by its authority: the receiver's operator must replace it";
  }
  if (HoldsAnyOf(text,
                 {"no alternative certificate subject name matches",
                  "does not match target host name", "sec_e_wrong_principal",
                  "failed to match connection hostname", "certificate name verification failed"})) {
    return certificate + "is issued to another name than HostFTP \"" + account.host +
           "\": check HostFTP, or ask the receiver's operator for a certificate for that name";
  }
  if (HoldsAnyOf(text,
                 {"self-signed certificate in certificate chain",
                  "self signed certificate in certificate chain",
                  "unable to get local issuer certificate", "unable to get issuer certificate",
                  "unable to verify the first certificate", "cert_trust_is_partial_chain"})) {
    return certificate + "is issued by an authority that is not among " + authorities;
  }
  if (HoldsAnyOf(text, {"self-signed certificate", "self signed certificate"})) {
    return certificate + "is self-signed (no certificate authority vouches for it)";
  }
  if (HoldsAnyOf(text, {"cert_trust_is_untrusted_root", "sec_e_untrusted_root"})) {
    return certificate + "is self-signed, or issued by an authority that is not among " +
           authorities;
  }
  if (code == CURLE_PEER_FAILED_VERIFICATION) return certificate + "cannot be verified";
  return "the TLS handshake with the receiver failed";
}

void Check(CURLcode code) {
  if (code != CURLE_OK) {
    throw Error(std::string("FTP: the FTP client (libcurl) cannot be set up: ") +
                curl_easy_strerror(code));
  }
}

std::string Url(const FtpAccount& account, const std::string& escaped_path) {
  return "ftp://" + account.host + ":" + std::to_string(account.port) + "/" + escaped_path;
}

bool HoldsLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The user name and password as they go on the wire: in the ANSI code page
// (Windows-1252), as the host system's Windows programs send them.
struct WireCredentials {
  std::string user;
  std::string password;
};

// Refuses, before anything is sent, an account that cannot be used as it
// stands. A credential or host that holds a line break or a NUL would put
// commands of its own on the wire: it is refused without being shown.
WireCredentials CheckAccount(const FtpAccount& account) {
  if (HoldsLineBreakOrNul(account.host)) {
    throw Error("FTP: the FTP host name holds a line break or a NUL character; nothing was sent");
  }
  if (!IsValidFtpHost(account.host)) {
    throw Error("FTP: \"" + account.host + "\" is not a host name or IP address");
  }
  if (!IsValidFtpPort(account.port)) {
    throw Error("FTP: " + std::to_string(account.port) + " is not a port number");
  }
  WireCredentials wire{codepage::Utf8ToAnsi(account.user), codepage::Utf8ToAnsi(account.password)};
  if (HoldsLineBreakOrNul(account.user) || HoldsLineBreakOrNul(wire.user)) {
    throw Error(
        "FTP: the FTP user name of the configuration holds a line break or a NUL character and "
        "is refused; nothing was sent");
  }
  if (HoldsLineBreakOrNul(account.password) || HoldsLineBreakOrNul(wire.password)) {
    throw Error(
        "FTP: the FTP password of the configuration holds a line break or a NUL character and "
        "is refused; nothing was sent");
  }
  return wire;
}

// The certificate authorities of the account's CA bundle, as PEM text.
// Throws Error, before anything is sent, when the file cannot be read or
// holds no certificate.
std::string ReadCaBundle(const FtpAccount& account) {
  const std::string named =
      "FTP: the certificate authorities of CertificadosFTP (\"" + Utf8(account.ca_bundle) + "\") ";
  std::error_code error;
  const auto size = std::filesystem::file_size(account.ca_bundle, error);
  if (error) throw Error(named + "cannot be read: " + error.message() + "; nothing was sent");
  if (size > kMaxCaBundleBytes) {
    throw Error(named +
                "is larger than 4 MiB, which no bundle of authorities is; nothing was sent");
  }
  std::ifstream in(account.ca_bundle, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) throw Error(named + "cannot be read; nothing was sent");
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    throw Error(named +
                "holds no certificate: give a file of PEM certificates (\"-----BEGIN "
                "CERTIFICATE-----\"); nothing was sent");
  }
  return text;
}

// Asks for explicit TLS on both connections, the receiver's certificate and
// name verified, against `ca_bundle` alone when it is not empty.
void RequireTls(CURL* h, const std::string& ca_bundle) {
  Check(curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)));
  Check(curl_easy_setopt(h, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS)));
  Check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  Check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  Check(curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  // Where the TLS library checks revocation (Schannel), an authority that
  // publishes no revocation list, or one out of reach, does not fail the
  // upload; a certificate known to be revoked does.
  Check(curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)));
  Check(curl_easy_setopt(h, CURLOPT_CERTINFO, 1L));
  if (!ca_bundle.empty()) {
    curl_blob blob{const_cast<char*>(ca_bundle.data()), ca_bundle.size(), CURL_BLOB_COPY};
    Check(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob));
    // The bundle alone: neither the compiled-in file nor the folder of the
    // system's authorities (a TLS library that reads no such folder, as
    // Schannel, has none to leave out).
    Check(curl_easy_setopt(h, CURLOPT_CAINFO, nullptr));
    if (const CURLcode code = curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        code != CURLE_NOT_BUILT_IN) {
      Check(code);
    }
  }
}

// "Mar  6 12:00:00 2034 GMT" (OpenSSL) or "2034-03-06 12:00:00 GMT"
// (libcurl's own reading, with Schannel) as "2034-03-06 12:00:00 UTC" and
// its day; nothing when the text is in neither form.
std::optional<std::pair<std::string, CalendarDay>> ParseExpiry(const std::string& text) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int year = 0, day = 0, hour = 0, minute = 0, second = 0;
  unsigned month = 0;
  char zone[8] = {};
  char name[4] = {};
  const bool numeric = std::sscanf(text.c_str(), "%4d-%2u-%2d %2d:%2d:%2d %7s", &year, &month, &day,
                                   &hour, &minute, &second, zone) == 7;
  if (!numeric) {
    if (std::sscanf(text.c_str(), "%3s %d %2d:%2d:%2d %d %7s", name, &day, &hour, &minute, &second,
                    &year, zone) != 7) {
      return std::nullopt;
    }
    for (unsigned m = 0; m < 12; ++m) {
      if (kMonths[m] == name) month = m + 1;
    }
  }
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok() || (std::string_view(zone) != "GMT" && std::string_view(zone) != "UTC") ||
      hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  char shown[64];
  std::snprintf(shown, sizeof shown, "%s %02d:%02d:%02d UTC", IsoDate(date).c_str(), hour, minute,
                second);
  return std::pair{std::string(shown), CalendarDay(date)};
}

// The receiver's own certificate, the first of the chain libcurl gathered.
void ReadCertificate(CURL* h, TlsSession& tls) {
  curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr ||
      info->num_of_certs < 1) {
    return;
  }
  for (const curl_slist* field = info->certinfo[0]; field != nullptr; field = field->next) {
    const std::string_view line = field->data;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = Lower(std::string(line.substr(0, colon)));
    // The certificate is the receiver's text, shown by -check and the log.
    std::string value = ShownLine(line.substr(colon + 1));
    // OpenSSL writes "CN = name", libcurl's own reading "CN=name".
    for (size_t at; (at = value.find(" = ")) != std::string::npos;) value.replace(at, 3, "=");
    if (key == "subject") {
      tls.subject = value;
    } else if (key == "issuer") {
      tls.issuer = value;
    } else if (key == "expire date") {
      if (const auto expiry = ParseExpiry(value)) {
        tls.expires = expiry->first;
        tls.expiry_day = expiry->second;
      } else {
        tls.expires = value;
      }
    }
  }
}

// Sets up `h` for `account` in ASCII type and logs in, with no transfer.
// Returns libcurl's result; throws Error for a failure of the client itself.
CURLcode Login(CURL* h, const FtpAccount& account, const WireCredentials& wire, Session& session) {
  session.password = wire.password;
  session.tls_required = account.security == FtpSecurity::kTls;
  Check(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, session.error_buffer));
  Check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  Check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp"));
  // The receiver is spoken to directly, never through a proxy: libcurl
  // would otherwise take one from the environment (ftp_proxy, all_proxy and
  // their capitals) and send it the account and the document over HTTP,
  // around TLS. An empty proxy turns that off; "*" exempts every host.
  Check(curl_easy_setopt(h, CURLOPT_PROXY, ""));
  Check(curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
  Check(curl_easy_setopt(h, CURLOPT_VERBOSE, 1L));
  Check(curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, KeepReplies));
  Check(curl_easy_setopt(h, CURLOPT_DEBUGDATA, &session));
  // The options below only set up the handle, in no order that matters to
  // libcurl: nothing is sent until curl_easy_perform(), which connects,
  // logs in with them and sets the transfer type.
  Check(curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 1L));
  // libcurl ends each LF of an upload with CR LF. In ASCII type it does so
  // by itself only where it was built for a system other than Windows; this
  // asks for it on every system, so that the same bytes go on the wire (it
  // is done once where both apply).
  Check(curl_easy_setopt(h, CURLOPT_CRLF, 1L));
  Check(curl_easy_setopt(h, CURLOPT_USERNAME, wire.user.c_str()));
  Check(curl_easy_setopt(h, CURLOPT_PASSWORD, wire.password.c_str()));
  Check(curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD)));
  Check(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds));
  Check(curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, kServerResponseTimeoutSeconds));
  Check(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytesPerSecond));
  Check(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds));
  if (session.tls_required) {
    RequireTls(h, account.ca_bundle.empty() ? std::string() : ReadCaBundle(account));
  }

  // Connect and log in only: the login directory, no transfer.
  Check(curl_easy_setopt(h, CURLOPT_URL, Url(account, "").c_str()));
  Check(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
  const CURLcode code = curl_easy_perform(h);
  if (session.tls.established) ReadCertificate(h, session.tls);
  if (code != CURLE_OK && IsClientFailure(code)) {
    throw Error("FTP: the FTP client (libcurl) failed: " + Describe(code, session));
  }
  return code;
}

// A failed connection or login. A failure of TLS comes before the user name
// is sent, and says so.
std::string LoginFailure(const FtpAccount& account, CURLcode code, const Session& session) {
  std::string text = "FTP: connection or login to " + HostAndPort(account) + " failed: ";
  if (session.tls_required && !session.tls.established) {
    if (const std::string tls = TlsFailure(code, Describe(code, session), account); !tls.empty()) {
      return text + tls + "; nothing was sent, not even the user name (" + Describe(code, session) +
             ")";
    }
  }
  return text + Describe(code, session);
}

EasyHandle NewHandle() {
  InitialiseCurl();
  EasyHandle curl(curl_easy_init());
  if (!curl) throw Error("FTP: the FTP client (libcurl) cannot be created");
  return curl;
}

}  // namespace

namespace {

// The upload itself. Raises Error, with its description, for every failure;
// `status` says how far it came: kLoginFailed until the login succeeded,
// kStoreFailed while the file is read or stored; `tls` what was learnt of
// the protection; `observer` is told the bytes sent, when given.
void Upload(const FtpAccount& account, const std::filesystem::path& arquivo, FtpStatus& status,
            TlsSession& tls, const UploadObserver& observer) {
  status = FtpStatus::kLoginFailed;
  const WireCredentials wire = CheckAccount(account);
  status = FtpStatus::kStoreFailed;
  const std::string remote_name = RemoteName(arquivo);
  Session session;
  AsciiTransferSource source(arquivo);
  session.source = &source;
  session.observer = &observer;

  status = FtpStatus::kLoginFailed;
  EasyHandle curl = NewHandle();
  CURL* h = curl.get();
  std::unique_ptr<char, CurlStringDeleter> escaped(
      curl_easy_escape(h, remote_name.data(), static_cast<int>(remote_name.size())));
  if (!escaped) throw std::bad_alloc();

  CURLcode code = Login(h, account, wire, session);
  tls = session.tls;
  if (code != CURLE_OK) throw Error(LoginFailure(account, code, session));

  // Store the file over the same connection.
  status = FtpStatus::kStoreFailed;
  session.error_buffer[0] = '\0';
  Check(curl_easy_setopt(h, CURLOPT_NOBODY, 0L));
  Check(curl_easy_setopt(h, CURLOPT_UPLOAD, 1L));
  Check(curl_easy_setopt(h, CURLOPT_URL, Url(account, escaped.get()).c_str()));
  Check(curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadData));
  Check(curl_easy_setopt(h, CURLOPT_READDATA, &session));
  // No size is announced: libcurl reads until the source ends. libcurl 8
  // counts the CRs that its line-end conversion adds against an announced
  // size and then fails every upload ("client read function EOF fail").

  // About once a second while the transfer runs, also when the file already
  // sits in the socket's buffers and libcurl asks for no data: a slow but
  // moving upload keeps the watchdog fed.
  Check(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, BeatWhileTransferring));
  Check(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &session));
  Check(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  session.last_reply.clear();
  code = curl_easy_perform(h);
  if (code != CURLE_OK && IsClientFailure(code)) {
    throw Error("FTP: the FTP client (libcurl) failed: " + Describe(code, session));
  }
  const std::string upload =
      "FTP: the upload of \"" + remote_name + "\" to " + HostAndPort(account) + " failed: ";
  if (code != CURLE_OK && !session.data_tls_failure.empty()) {
    const std::string why =
        TlsFailure(CURLE_PEER_FAILED_VERIFICATION, session.data_tls_failure, account);
    throw Error(upload + "the data connection's TLS failed: " + why + "; the document was not sent (" +
                ShownLine(session.data_tls_failure) + "; " + Describe(code, session) + ")");
  }
  if (code != CURLE_OK) throw Error(upload + Describe(code, session));
  if (session.sent != source.Size()) {
    throw Error(upload + std::to_string(session.sent) + " of " + std::to_string(source.Size()) +
                " bytes were sent");
  }
  // Stored only when the receiver's FTP server said so: its reply to the
  // end of the transfer is 226 or 250.
  long reply = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply) != CURLE_OK ||
      (reply != 226 && reply != 250)) {
    throw Error(upload + "the receiver did not confirm the stored file (its last reply: " +
                (session.last_reply.empty()
                     ? std::string("none")
                     : "\"" + ShownLine(HideWholeWord(session.last_reply, session.password)) +
                           "\"") +
                ")");
  }
  status = FtpStatus::kDone;
}

void LoginOnly(const FtpAccount& account, TlsSession& tls) {
  const WireCredentials wire = CheckAccount(account);
  Session session;
  EasyHandle curl = NewHandle();
  const CURLcode code = Login(curl.get(), account, wire, session);
  tls = session.tls;
  if (code != CURLE_OK) throw Error(LoginFailure(account, code, session));
}

}  // namespace

FtpResult UploadFile(const FtpAccount& account, const std::filesystem::path& arquivo,
                     const UploadObserver& observer) {
  FtpStatus status = FtpStatus::kLoginFailed;
  TlsSession tls;
  try {
    Upload(account, arquivo, status, tls, observer);
    return {FtpStatus::kDone, "", tls};
  } catch (const Error& error) {
    return {status, error.what(), tls};
  }
}

FtpResult CheckFtpLogin(const FtpAccount& account) {
  TlsSession tls;
  try {
    LoginOnly(account, tls);
    return {FtpStatus::kDone, "", tls};
  } catch (const Error& error) {
    return {FtpStatus::kLoginFailed, error.what(), tls};
  }
}

}  // namespace veltramonde
