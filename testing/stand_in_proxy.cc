/*
 * Accepts loopback connections on a thread of its own, stores what each client sends and turns it
 * away with a 502. The constructor starts the thread and the destructor stops and joins it.
 * Meanwhile the test reads the count through an atomic and the text under the mutex.
 */
#include "testing/stand_in_proxy.h"

#include <chrono>

namespace veltramonde::testing_support {

StandInProxy::StandInProxy() : listener_(LoopbackSocket::Listen()), port_(listener_.Port()) {
  thread_ = std::thread([this] { Serve(); });
}

StandInProxy::~StandInProxy() {
  // Serve checks this flag between its 50 ms waits; it must have ended before the members it uses
  // go.
  stop_ = true;
  thread_.join();
}

std::string StandInProxy::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> StandInProxy::EnvironmentEntries() const {
  std::vector<std::string> entries;
  for (const char* name :
       {"ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY", "http_proxy", "HTTPS_PROXY",
        "https_proxy"}) {
    entries.push_back(std::string(name) + "=" + Url());
  }
  return entries;
}

std::string StandInProxy::Received() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return received_;
}

// One connection at a time: reads what the client sends until it has sent
// a request's head (or closes, or a second passes quietly), then answers
// 502 and closes.
void StandInProxy::Serve() {
  using std::chrono::milliseconds;
  while (!stop_) {
    if (!listener_.WaitReadable(milliseconds(50))) continue;
    const LoopbackSocket client = listener_.Accept();
    if (!client.IsOpen()) continue;
    ++connections_;
    std::string request;
    char buffer[4096];
    // Quiet waits add up over the connection, since arriving bytes do not reset them: 20 of 50 ms
    // make one second.
    for (int quiet = 0; !stop_ && quiet < 20 && request.find("\r\n\r\n") == std::string::npos;) {
      if (!client.WaitReadable(milliseconds(50))) {
        ++quiet;
        continue;
      }
      const long n = client.Receive(buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    {
      // Added only once reading ends, so Connections() may count a client before Received() shows
      // its bytes.
      std::lock_guard<std::mutex> hold(mutex_);
      received_ += request;
    }
    client.Send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
}

}  // namespace veltramonde::testing_support
