// TCP over IPv4 for the servers, the device connections and the mail client.
//
// What the system relies on:
// - Every descriptor is owned by one RAII object (Socket, Listener, WakeEvent): movable, not
//   copyable, close-on-exec. A live object always holds an open descriptor; "no socket" is an
//   empty std::optional, never a sentinel value. A moved-from object is empty and may only be
//   destroyed or assigned to.
// - Every wait is poll (ppoll, so that waits of a few microseconds are honoured), never select.
//   Interrupted calls (EINTR) and partial sends are handled here, never by callers; a wait
//   that is interrupted goes on for the time it has left.
// - Every send passes MSG_NOSIGNAL: a peer that has gone makes a send fail with
//   kConnectionReset, it never raises SIGPIPE.
// - A non-blocking connect counts as complete only when the socket is writable and SO_ERROR
//   is 0; a connection refused or unreachable is reported as such, not as connected.
// - Listeners set SO_REUSEADDR and are non-blocking; accepted sockets are non-blocking.
// - A connection's "event" is poll on the socket together with a WakeEvent (an eventfd), so
//   another thread can end a wait at once.
// - Name resolution has a time bound (see ResolveIpv4).
// - errno becomes a SocketStatus in one place (StatusFromErrno); expected conditions of a live
//   network (a peer that reset, a refused connection, a time-out) are told apart from
//   unexpected ones (a bad descriptor, an invalid argument).
//
// Thread safety: one object is used by one thread at a time, except WakeEvent::Set, which is
// safe from any thread while the object lives.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

enum class SocketError {
  kNone,
  kWouldBlock,       // the call would have to wait (non-blocking socket, nothing ready)
  kTimedOut,         // a bounded wait ran out (also ETIMEDOUT from the network)
  kPeerClosed,       // the peer closed its sending side: a receive returned 0 bytes
  kConnectionReset,  // ECONNRESET, EPIPE, ECONNABORTED: the peer or the network dropped it
  kRefused,          // ECONNREFUSED: nothing listens at the address
  kUnreachable,      // ENETUNREACH, EHOSTUNREACH, ENETDOWN, EHOSTDOWN
  kAddressInUse,     // EADDRINUSE: the port is taken
  kOutOfResources,   // EMFILE, ENFILE, ENOBUFS, ENOMEM, EAGAIN from thread creation
  kNotResolved,      // the host name has no IPv4 address (or the lookup failed)
  kUnexpected,       // anything else: a fault of the caller or of the system
};

// The outcome of one socket operation.
struct SocketStatus {
  SocketError error = SocketError::kNone;
  // errno, SO_ERROR or a getaddrinfo code (EAI_*, negative) behind `error`; 0 when none.
  int system_error = 0;

  bool ok() const { return error == SocketError::kNone; }
  // True for the conditions a live network produces (would block, time-outs, a closed,
  // reset, refused or unreachable peer, a port in use); false for success and for faults.
  bool expected() const;
  // Short English text for a log line, e.g. "connection refused (errno 111)".
  std::string Describe() const;
};

// The one mapping of errno values to SocketStatus.
SocketStatus StatusFromErrno(int error_number);

// Bytes moved by a send or receive and how it ended. On a partial success `bytes` counts what
// was moved before the status arose.
struct IoResult {
  std::size_t bytes = 0;
  SocketStatus status;
  bool ok() const { return status.ok(); }
};

// A negative duration waits without limit.
inline constexpr std::chrono::microseconds kWaitForever{-1};

// An IPv4 address and port.
class SocketAddress {
 public:
  // 0.0.0.0:port (all local addresses).
  static SocketAddress Any(uint16_t port);
  // 127.0.0.1:port.
  static SocketAddress Loopback(uint16_t port);
  // A dotted IPv4 address; nullopt when `text` is not one.
  static std::optional<SocketAddress> FromDotted(const std::string& text, uint16_t port);
  explicit SocketAddress(const sockaddr_in& address) : address_(address) {}

  uint16_t port() const;
  // "a.b.c.d:port".
  std::string ToString() const;
  const sockaddr_in& raw() const { return address_; }

 private:
  sockaddr_in address_;
};

// Resolves `host` (a name or a dotted IPv4 address) for TCP over IPv4, with `port` written as
// decimal text as the service, and returns the first address found. Waits at most `timeout`.
// Dotted addresses are converted at once. Names are looked up with getaddrinfo on a detached
// helper thread that owns copies of its inputs: when the bound runs out the caller gets
// kTimedOut and the helper finishes on its own (the resolver's own time-outs end it) and
// throws its result away. At most 32 such lookups run at once; beyond that the call fails at
// once with kOutOfResources. `stopping`, when given, is asked at least every 250 ms while a
// name is looked up; once it returns true the call gives up as if the bound had run out.
// Failure: nullopt, `status` (when given) says why (kNotResolved, kTimedOut,
// kOutOfResources). Safe from any thread.
std::optional<SocketAddress> ResolveIpv4(const std::string& host, int port,
                                         std::chrono::milliseconds timeout,
                                         SocketStatus* status = nullptr,
                                         const std::function<bool()>& stopping = nullptr);

// What a socket is ready for after a wait.
struct Readiness {
  bool readable = false;  // data, or the peer's close, can be received
  bool writable = false;
  bool failed = false;  // POLLERR, POLLHUP or POLLNVAL without the readiness asked for
  bool woken = false;   // the WakeEvent was set (and is now consumed)
  // kNone when something above is true; kTimedOut when the wait ran out; else the error of
  // the wait itself.
  SocketStatus status;
};

// Which readiness a wait asks for.
enum class Interest { kRead, kWrite, kReadWrite };

class WakeEvent;

// A TCP stream socket over IPv4.
class Socket {
 public:
  // A new blocking TCP socket, close-on-exec. Failure: nullopt and `status`.
  static std::optional<Socket> CreateTcp(SocketStatus* status = nullptr);

  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  // Closes the descriptor at once (no shutdown; see CloseGracefully).
  ~Socket();

  int fd() const { return fd_; }

  SocketStatus SetNonBlocking(bool non_blocking);
  // Turns the Nagle delay off (true) or on; for request/response protocols that send a reply
  // in several small pieces.
  SocketStatus SetNoDelay(bool no_delay);

  // Starts connecting a non-blocking socket: kNone when connected at once, kWouldBlock while
  // the connection is under way (check with WaitConnected or CheckConnect), else the error.
  SocketStatus StartConnect(const SocketAddress& address);
  // Waits up to `timeout` for a connection under way: kNone when the socket became writable
  // and SO_ERROR is 0; kTimedOut when it did not become writable (the attempt stays under
  // way); else the connection's error (kRefused, kUnreachable, ...).
  SocketStatus WaitConnected(std::chrono::microseconds timeout);
  // Makes the socket non-blocking, starts connecting and waits up to `timeout`; results as
  // WaitConnected. The socket stays non-blocking.
  SocketStatus ConnectWithTimeout(const SocketAddress& address, std::chrono::microseconds timeout);

  enum class ConnectState { kConnected, kPending, kFailed };
  // Without waiting: has a connection under way completed? kConnected when the socket is
  // writable and SO_ERROR is 0 (also for a socket connected long ago), kPending when it is not
  // writable yet, kFailed when the attempt failed (`status`, when given, says why). Reading
  // SO_ERROR clears it.
  ConnectState CheckConnect(SocketStatus* status = nullptr);

  // Waits up to `timeout` for the readiness asked for (0 tests without waiting).
  Readiness Wait(Interest interest, std::chrono::microseconds timeout) const;
  // The same, ending early when `wake` is set; `woken` then tells so and `wake` is consumed.
  Readiness Wait(Interest interest, WakeEvent& wake, std::chrono::microseconds timeout) const;

  // One send call with MSG_NOSIGNAL, EINTR retried. May move fewer bytes than asked; on a
  // non-blocking socket with a full buffer: kWouldBlock and 0 bytes.
  IoResult Send(const void* data, std::size_t size);
  IoResult Send(const std::string& data) { return Send(data.data(), data.size()); }
  // Sends every byte, waiting for write readiness between pieces, within `timeout` in all.
  // `bytes` says how much went out; kTimedOut when the bound ran out first.
  IoResult SendAll(const void* data, std::size_t size, std::chrono::microseconds timeout);
  IoResult SendAll(const std::string& data, std::chrono::microseconds timeout) {
    return SendAll(data.data(), data.size(), timeout);
  }

  // One receive call of at most `size` bytes, EINTR retried. 0 bytes with kPeerClosed when
  // the peer closed its side; kWouldBlock on a non-blocking socket with nothing pending.
  IoResult Receive(void* buffer, std::size_t size);
  // Waits up to `timeout` for data, then receives once (kTimedOut when nothing came).
  IoResult ReceiveWithTimeout(void* buffer, std::size_t size, std::chrono::microseconds timeout);

  // Ends the sending side (the peer reads end of stream after the data already sent).
  SocketStatus ShutdownSend();

 private:
  friend class Listener;
  explicit Socket(int fd) : fd_(fd) {}
  int fd_;
};

// Closes `socket` so that data already sent reaches the peer: ends the sending side, throws
// away input that has already arrived (closing with unread input would make the kernel send
// a reset that destroys the reply at the peer), then closes. Does not wait for the peer.
void CloseGracefully(Socket socket);

// The longest accept queue the system grants (net.core.somaxconn, else SOMAXCONN): a server
// that must not lose a burst of clients listens with this backlog. Safe from any thread.
int MaxListenBacklog();

// A listening TCP socket over IPv4.
class Listener {
 public:
  // Binds `address` with SO_REUSEADDR and listens with `backlog`; non-blocking,
  // close-on-exec. Port 0 lets the system choose (see port()). Failure: nullopt and
  // `status` (kAddressInUse for a taken port).
  static std::optional<Listener> Open(const SocketAddress& address, int backlog,
                                      SocketStatus* status = nullptr);

  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  int fd() const { return fd_; }
  // The port actually bound.
  uint16_t port() const { return port_; }

  // Accepts one pending connection as a non-blocking, close-on-exec socket. Nothing pending:
  // nullopt with kWouldBlock. A client that reset before it was accepted: kConnectionReset.
  // Out of descriptors: kOutOfResources.
  std::optional<Socket> Accept(SocketStatus* status = nullptr);

  // Waits up to `timeout` until a connection can be accepted or `wake` is set (`readable`
  // means a connection is pending).
  Readiness Wait(WakeEvent& wake, std::chrono::microseconds timeout) const;
  // The same without a wake-up.
  Readiness Wait(std::chrono::microseconds timeout) const;

 private:
  Listener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  int fd_;
  uint16_t port_;
};

// A wake-up that a poll can wait on together with a socket (an eventfd). Set from any thread
// ends such a wait; the waiting thread consumes it (auto-reset).
class WakeEvent {
 public:
  // Failure (out of descriptors): nullopt and `status`.
  static std::optional<WakeEvent> Create(SocketStatus* status = nullptr);

  WakeEvent(WakeEvent&& other) noexcept;
  WakeEvent& operator=(WakeEvent&& other) noexcept;
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;
  ~WakeEvent();

  int fd() const { return fd_; }
  // Signals the event. Safe from any thread.
  void Set();
  // Clears the event; true when it was set.
  bool Consume();
  // Waits up to `timeout` for the event alone and consumes it; true when it was set.
  bool Wait(std::chrono::microseconds timeout);

 private:
  explicit WakeEvent(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform
