// Plain TCP clients on 127.0.0.1 for the server tests: connect, read what the server sends,
// see it close, and a port on which nothing listens.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/socket.h"

namespace testing_support {

// How long a test client waits for the server at most.
inline constexpr std::chrono::milliseconds kLoopbackWait{20000};

// A socket connected to `port` on 127.0.0.1; a failed connect fails the test.
inline platform::Socket ConnectLoopback(int port) {
  auto socket = platform::Socket::CreateTcp();
  EXPECT_TRUE(socket.has_value());
  const auto status = socket->ConnectWithTimeout(
      platform::SocketAddress::Loopback(static_cast<uint16_t>(port)), kLoopbackWait);
  EXPECT_TRUE(status.ok()) << status.Describe();
  return std::move(*socket);
}

// Reads until `size` bytes arrived, the peer closed, or the wait ran out; `end` (when given)
// tells how a read that stopped early ended.
inline std::string ReadUpTo(platform::Socket& socket, std::size_t size,
                            platform::SocketError* end = nullptr) {
  std::string text;
  char buffer[512];
  while (text.size() < size) {
    const auto result = socket.ReceiveWithTimeout(buffer, sizeof buffer, kLoopbackWait);
    text.append(buffer, result.bytes);
    if (!result.ok()) {
      if (end != nullptr) *end = result.status.error;
      return text;
    }
  }
  return text;
}

// Everything the server sends until it closes; `closed` says whether it closed (end of
// stream or reset) before the wait ran out.
inline std::string ReadToClose(platform::Socket& socket, bool* closed) {
  platform::SocketError end = platform::SocketError::kNone;
  std::string text = ReadUpTo(socket, std::string::npos, &end);
  *closed =
      end == platform::SocketError::kPeerClosed || end == platform::SocketError::kConnectionReset;
  return text;
}

// True when the server closed the connection before the wait ran out.
inline bool SeesClose(platform::Socket& socket) {
  bool closed = false;
  ReadToClose(socket, &closed);
  return closed;
}

// A loopback port on which nothing listens (it was free a moment ago).
inline uint16_t ClosedPort() {
  auto listener = platform::Listener::Open(platform::SocketAddress::Loopback(0), 1);
  return listener ? listener->port() : 1;
}

}  // namespace testing_support
