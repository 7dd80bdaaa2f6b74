// StandInProxy: a stand-in for an HTTP proxy on 127.0.0.1, for the tests
// that show the service never uses one. It answers every connection as a
// proxy that cannot reach the receiver would ("502 Bad Gateway") and counts
// the connections and the bytes it was sent, so that a test can say that
// nothing, not even the account, reached it.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/loopback_socket.h"

namespace veltramonde::testing_support {

class StandInProxy {
 public:
  StandInProxy();  // Listens at once; throws std::runtime_error when it cannot.
  ~StandInProxy();
  StandInProxy(const StandInProxy&) = delete;
  StandInProxy& operator=(const StandInProxy&) = delete;

  // "http://127.0.0.1:PORT", as a proxy variable names it.
  std::string Url() const;
  // The proxy variables of libcurl and of most programs, each naming this
  // proxy: "NAME=URL" for ftp_proxy, FTP_PROXY, all_proxy, ALL_PROXY,
  // http_proxy, HTTPS_PROXY and https_proxy.
  std::vector<std::string> EnvironmentEntries() const;
  // The connections accepted so far.
  std::size_t Connections() const { return connections_; }
  // What the connections sent so far, one after the other.
  std::string Received() const;

 private:
  void Serve();

  LoopbackSocket listener_;
  long port_ = 0;
  std::atomic<bool> stop_ = false;
  std::atomic<std::size_t> connections_ = 0;
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

}  // namespace veltramonde::testing_support
