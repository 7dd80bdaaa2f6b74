/*
 * Picks a free loopback port by listening on one for a moment.
 */
#include "testing/unused_port.h"

#include "testing/loopback_socket.h"

namespace veltramonde::testing_support {

int UnusedPort() { return static_cast<int>(LoopbackSocket::Listen().Port()); }

}  // namespace veltramonde::testing_support
