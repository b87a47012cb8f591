// Client-side TLS over a connected TCP socket, through OpenSSL. The one place of the mail
// client that calls OpenSSL: library failures come back as results with a short text.
//
// The server is verified against the system's trust store and against the name the caller
// connected to (a host name is also sent as SNI; a dotted address is matched against the
// certificate's IP addresses). Tests may trust one more CA file, for a certificate they made.
//
// A stream is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/socket.h"

struct ssl_ctx_st;
struct ssl_st;

class TlsStream {
 public:
  // Runs the handshake on `socket` (connected; made non-blocking here) within `timeout` and
  // verifies the server as described above; `extra_ca_file_for_testing`, when not empty,
  // names a PEM file whose certificates are trusted as well. `stopping`, when given, is
  // asked at least every 250 ms during the handshake; once it returns true the handshake
  // gives up. The stream borrows `socket`, which must outlive it. Failure: null, with the
  // reason in `error` (when given).
  static std::unique_ptr<TlsStream> Start(platform::Socket& socket, const std::string& host,
                                          std::chrono::milliseconds timeout,
                                          const std::string& extra_ca_file_for_testing,
                                          std::string* error = nullptr,
                                          const std::function<bool()>& stopping = nullptr);

  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;
  // Frees the TLS state; the socket stays open (its owner closes it).
  ~TlsStream();

  // Sends every byte within `timeout` in all. `bytes` counts what went out; kTimedOut when
  // the bound ran out first (the caller may go on with the rest); kConnectionReset or
  // kUnexpected when the connection or TLS failed.
  platform::IoResult SendAll(const void* data, std::size_t size, std::chrono::microseconds timeout);

  // Waits up to `timeout` in all for decrypted data and returns at most `size` bytes of it.
  // kTimedOut when none came, kPeerClosed when the peer ended the connection.
  platform::IoResult Receive(void* buffer, std::size_t size, std::chrono::microseconds timeout);

  // Sends the TLS close notification without waiting for the peer's.
  void Shutdown();

 private:
  TlsStream(platform::Socket& socket, ssl_ctx_st* context, ssl_st* ssl);

  platform::Socket& socket_;
  ssl_ctx_st* context_;
  ssl_st* ssl_;
};
