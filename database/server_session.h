// What the service learns of the database server when it attaches, and what
// it asks of it for the rest of the session.
//
// Firebird 4.0 added types that a 3.0 client cannot describe and that the
// service's formats do not use: 128-bit integers (SUM over a NUMERIC or
// DECIMAL of precision 10 or more, and over BIGINT, returns NUMERIC(38,s)
// since 4.0), decimal floating point (DECFLOAT(16), DECFLOAT(34)) and times
// and timestamps WITH TIME ZONE (CURRENT_TIME and CURRENT_TIMESTAMP since
// 4.0). A session with a server of version 4.0 or later therefore asks the
// server, before anything else, to deliver and take each of them as its
// exact decimal or literal text ("12.3456", "1.5E+3",
// "2024-03-04 10:15:00.0000 America/Sao_Paulo"), which every client reads
// and the reading rules turn into the same values as a 3.0 server's: exact
// numbers (no detour through binary floating point, an overflow of the
// document's formats named by its field) and the wall time the host wrote,
// whatever its zone. A 3.0 server (or older) knows none of this and is
// asked nothing.
#pragma once

#include <string>
#include <vector>

namespace Firebird {
class IAttachment;
}

namespace veltramonde {

// The server's own account of itself.
struct ServerVersion {
  std::string text;  // as the server names itself: "LI-V4.0.5.3140 Firebird 4.0"
  int major = 0;     // engine version; 0 when the server did not say
  int minor = 0;
  int ods_major = 0;  // on-disk structure of the database
  int ods_minor = 0;
};

// "Firebird 4.0 (LI-V4.0.5.3140 Firebird 4.0), ODS 13.0".
std::string Describe(const ServerVersion& version);

// The statements that ask a server of `version` for the types above as
// text; none for a server older than 4.0.
std::vector<std::string> SessionTypeRequests(const ServerVersion& version);

// Parses the answer of IAttachment::getInfo to the items of kServerInfoItems.
ServerVersion ParseServerInfo(const unsigned char* info, unsigned length);

// The getInfo items that ParseServerInfo reads.
extern const std::vector<unsigned char> kServerInfoItems;

// "Firebird client 4.0, /usr/lib/x86_64-linux-gnu/libfbclient.so.4.0.5": the
// version the client library in use reports and its file. Raises
// DatabaseError when no client can be loaded.
std::string DescribeFirebirdClient();

// Reads the server's version on `attachment` and sends it the session's
// requests. Raises DatabaseError (from the client) on failure.
// REQUIRES: the caller bounds the calls (the connection's watchdog).
ServerVersion PrepareSession(Firebird::IAttachment* attachment);

}  // namespace veltramonde
