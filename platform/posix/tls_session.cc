/*
 * Asks OpenSSL for the session's protocol version and names the four it knows; a null session or
 * another version gives an empty string.
 */
#include "platform/tls_session.h"

#include <openssl/ssl.h>

namespace veltramonde {

std::string TlsSessionVersion(void* session) {
  if (session == nullptr) return "";
  switch (SSL_version(static_cast<const SSL*>(session))) {
    case TLS1_3_VERSION:
      return "TLS 1.3";
    case TLS1_2_VERSION:
      return "TLS 1.2";
    case TLS1_1_VERSION:
      return "TLS 1.1";
    case TLS1_VERSION:
      return "TLS 1.0";
    default:
      return "";
  }
}

}  // namespace veltramonde
