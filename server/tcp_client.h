// A small blocking TCP client over IPv4, for the request to the voice-call service. Every
// step has a time bound. Used by one thread at a time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/socket.h"

class CTcpClient {
 public:
  static constexpr std::chrono::milliseconds kConnectBound{5000};
  // Largest single receive.
  static constexpr std::size_t kReceiveSize = 2048;

  // A client without socket.
  CTcpClient();
  // Closes the socket if one is held.
  ~CTcpClient();
  CTcpClient(const CTcpClient&) = delete;
  CTcpClient& operator=(const CTcpClient&) = delete;

  // Closes any socket held, then resolves `host` (name or dotted IPv4 address) with `port`
  // and connects to the first address, name lookup and connect each within `bound`. True
  // when connected. False: no socket is held, and `status` (when given) says why.
  bool Connect(const std::string& host, int port, std::chrono::milliseconds bound = kConnectBound,
               platform::SocketStatus* status = nullptr);

  // Sends all of `data`, waiting up to 1 s each time the socket cannot take more. False when
  // a wait runs out, the send fails or no socket is held.
  bool SendAll(const std::string& data);

  // Waits up to `timeout_ms` for data and receives at most kReceiveSize bytes into `out`.
  // True when data came; false (and `out` empty) when none came within the time, the peer
  // closed, the receive failed, or `give_up` (when given; asked about every 250 ms) returned
  // true.
  bool Receive(std::string& out, int timeout_ms, const std::function<bool()>& give_up = nullptr);

  // Closes the socket if one is held.
  void Close();

 private:
  std::optional<platform::Socket> socket_;
};
