// The protocol version of a TLS session that the FTP client (libcurl) holds,
// read from the TLS library's own session object: the system's TLS on
// Windows (Schannel), OpenSSL on Debian (the library Debian's libcurl is
// built with).
#pragma once

#include <string>

namespace veltramonde {

// "TLS 1.3", "TLS 1.2", "TLS 1.1", "TLS 1.0" of the established session
// `session`, the TLS library's object as libcurl hands it out
// (CURLINFO_TLS_SSL_PTR); empty when it cannot be told.
// REQUIRES: `session` is null, or that object of a session whose handshake
// has completed, on a connection still open.
std::string TlsSessionVersion(void* session);

}  // namespace veltramonde
