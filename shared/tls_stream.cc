/*
 * Runs client TLS over a borrowed, connected socket with OpenSSL. Start sets up a context that
 * demands TLS 1.2 or later and verifies the peer, then drives a non-blocking handshake in waits of
 * at most 250 ms so that a stop is seen. SendAll and Receive retry whenever OpenSSL wants to read
 * or write, waiting on the socket until one overall deadline, and turn OpenSSL failures into
 * socket error codes.
 */
#include "shared/tls_stream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;
using platform::Interest;
using platform::IoResult;
using platform::SocketError;
using platform::SocketStatus;

// Longest wait of the handshake between two looks at the stop check.
constexpr std::chrono::microseconds kStopPoll(250000);

// ERR_get_error takes the oldest queued error; the queue is then emptied so that a later call
// cannot report this one as its own.
std::string OpenSslErrorText(const char* what) {
  std::string text = what;
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

// inet_pton for AF_INET accepts only the four-part dotted form, so host names and IPv6 text go
// down Start's name path.
bool IsDottedIpv4(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

std::chrono::microseconds Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::microseconds(0));
}

// Waits for what OpenSSL asked for; false when the wait ran out or failed.
bool WaitFor(const platform::Socket& socket, int ssl_error, std::chrono::microseconds timeout) {
  // Only a wait that ended with nothing ready returns false; a failed socket returns true, so the
  // OpenSSL call is retried and reports the error itself.
  const Interest interest = ssl_error == SSL_ERROR_WANT_WRITE ? Interest::kWrite : Interest::kRead;
  const platform::Readiness readiness = socket.Wait(interest, timeout);
  return readiness.readable || readiness.writable || readiness.failed;
}

IoResult Failed(SocketError error, std::size_t bytes = 0) {
  IoResult result;
  result.bytes = bytes;
  result.status.error = error;
  return result;
}

}  // namespace

std::unique_ptr<TlsStream> TlsStream::Start(platform::Socket& socket, const std::string& host,
                                            std::chrono::milliseconds timeout,
                                            const std::string& extra_ca_file_for_testing,
                                            std::string* error,
                                            const std::function<bool()>& stopping) {
  std::string reason;
  auto fail = [&](std::string text) -> std::unique_ptr<TlsStream> {
    if (error != nullptr) *error = std::move(text);
    return nullptr;
  };
  ERR_clear_error();
  // Non-blocking, so SSL_connect, SSL_write_ex and SSL_read_ex come back asking to read or write
  // instead of blocking past a deadline.
  if (!socket.SetNonBlocking(true).ok()) return fail("cannot make the socket non-blocking");

  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return fail(OpenSslErrorText("SSL_CTX_new"));
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // A peer that closes without a close notification then reads as a clean end
  // (SSL_ERROR_ZERO_RETURN), which Receive reports as kPeerClosed.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Partial writes let SendAll count each piece taken; the moving-buffer mode lets its retry pass
  // a pointer advanced by what was already sent.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_set_default_verify_paths(context) != 1) {
    reason = OpenSslErrorText("cannot load the system trust store");
    SSL_CTX_free(context);
    return fail(reason);
  }
  if (!extra_ca_file_for_testing.empty() &&
      SSL_CTX_load_verify_locations(context, extra_ca_file_for_testing.c_str(), nullptr) != 1) {
    reason = OpenSslErrorText("cannot load the CA file");
    SSL_CTX_free(context);
    return fail(reason);
  }
  SSL* ssl = SSL_new(context);
  if (ssl == nullptr) {
    reason = OpenSslErrorText("SSL_new");
    SSL_CTX_free(context);
    return fail(reason);
  }
  // From here the stream owns context and ssl.
  std::unique_ptr<TlsStream> stream(new TlsStream(socket, context, ssl));

  // A dotted IPv4 host is matched against the certificate's IP addresses and sent without SNI,
  // which carries only names; any other host is both verified and sent as SNI.
  bool named = false;
  if (IsDottedIpv4(host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  } else {
    named =
        SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
  }
  if (!named) return fail(OpenSslErrorText("cannot set the server name"));
  if (SSL_set_fd(ssl, socket.fd()) != 1) return fail(OpenSslErrorText("SSL_set_fd"));

  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Looked at before every step, so that neither a stop nor a peer that trickles its part
    // of the handshake can hold the caller past the bound.
    if (stopping && stopping()) return fail("TLS handshake cut short by the stop");
    if (Remaining(deadline).count() == 0) return fail("TLS handshake timed out");
    ERR_clear_error();
    const int result = SSL_connect(ssl);
    if (result == 1) return stream;
    const int ssl_error = SSL_get_error(ssl, result);
    if (ssl_error == SSL_ERROR_WANT_READ || ssl_error == SSL_ERROR_WANT_WRITE) {
      // The result is not needed, because the loop head checks the stop and the deadline again.
      // With 10 s left, each wait is cut to 250 ms, so a stop is seen within that.
      WaitFor(socket, ssl_error, std::min(Remaining(deadline), kStopPoll));
      continue;
    }
    // When certificate verification is what failed, its reason is reported in place of OpenSSL's
    // generic handshake error.
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      return fail(std::string("certificate not accepted: ") +
                  X509_verify_cert_error_string(verify));
    }
    return fail(OpenSslErrorText("TLS handshake failed"));
  }
}

TlsStream::TlsStream(platform::Socket& socket, ssl_ctx_st* context, ssl_st* ssl)
    : socket_(socket), context_(context), ssl_(ssl) {}

TlsStream::~TlsStream() {
  SSL_free(ssl_);
  SSL_CTX_free(context_);
}

IoResult TlsStream::SendAll(const void* data, std::size_t size, std::chrono::microseconds timeout) {
  const auto* bytes = static_cast<const char*>(data);
  const auto deadline = Clock::now() + timeout;
  std::size_t sent = 0;
  while (sent < size) {
    ERR_clear_error();
    std::size_t written = 0;
    // SSL_write_ex may take fewer bytes than offered; the loop adds them to `sent` and offers the
    // rest.
    const int result = SSL_write_ex(ssl_, bytes + sent, size - sent, &written);
    if (result == 1) {
      sent += written;
      continue;
    }
    const int ssl_error = SSL_get_error(ssl_, result);
    if (ssl_error == SSL_ERROR_WANT_READ || ssl_error == SSL_ERROR_WANT_WRITE) {
      // The bound is for the whole call: a peer that takes a byte at a time cannot stretch it.
      if (Remaining(deadline).count() == 0 || !WaitFor(socket_, ssl_error, Remaining(deadline))) {
        return Failed(SocketError::kTimedOut, sent);
      }
      continue;
    }
    ERR_clear_error();
    // SYSCALL and ZERO_RETURN both mean the transport or the peer ended the connection and are
    // reported as a reset; anything else is reported as unexpected.
    return Failed(ssl_error == SSL_ERROR_SYSCALL || ssl_error == SSL_ERROR_ZERO_RETURN
                      ? SocketError::kConnectionReset
                      : SocketError::kUnexpected,
                  sent);
  }
  IoResult done;
  done.bytes = sent;
  return done;
}

IoResult TlsStream::Receive(void* buffer, std::size_t size, std::chrono::microseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    ERR_clear_error();
    std::size_t received = 0;
    const int result = SSL_read_ex(ssl_, buffer, size, &received);
    if (result == 1) {
      IoResult done;
      done.bytes = received;
      return done;
    }
    const int ssl_error = SSL_get_error(ssl_, result);
    if (ssl_error == SSL_ERROR_WANT_READ || ssl_error == SSL_ERROR_WANT_WRITE) {
      // A record that trickles in byte by byte still ends the wait at the bound.
      if (Remaining(deadline).count() == 0 || !WaitFor(socket_, ssl_error, Remaining(deadline))) {
        return Failed(SocketError::kTimedOut);
      }
      continue;
    }
    ERR_clear_error();
    if (ssl_error == SSL_ERROR_ZERO_RETURN) return Failed(SocketError::kPeerClosed);
    return Failed(ssl_error == SSL_ERROR_SYSCALL ? SocketError::kConnectionReset
                                                 : SocketError::kUnexpected);
  }
}

void TlsStream::Shutdown() {
  ERR_clear_error();
  // The result is ignored and the error queue is emptied on both sides, so nothing from the close
  // leaks into a later call's error text.
  SSL_shutdown(ssl_);
  ERR_clear_error();
}
