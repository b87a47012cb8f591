/*
 * Wraps Linux TCP sockets, listeners and an eventfd wake-up in move-only owners that close their
 * descriptor on destruction, and reports failures as SocketStatus values mapped from errno. Every
 * wait goes through WaitOn and PollUntil, which ppoll the descriptor and, when given, a WakeEvent,
 * so another thread can end a blocked wait by calling Set. Timeouts are microsecond durations, and
 * a negative value means no limit; Deadline turns one into the time left across retries. A
 * non-blocking connect is split into StartConnect followed by CheckConnect or WaitConnected, and
 * ConnectWithTimeout runs that sequence.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Remaining time of a wait that started with `timeout`; negative stays "no limit".
class Deadline {
 public:
  // forever_ is declared before end_, so it is set first and end_ can depend on it;
  // time_point::max stands for no end without adding to now().
  explicit Deadline(std::chrono::microseconds timeout)
      : forever_(timeout < std::chrono::microseconds::zero()),
        end_(forever_ ? Clock::time_point::max() : Clock::now() + timeout) {}

  bool forever() const { return forever_; }
  std::chrono::nanoseconds Remaining() const {
    if (forever_) return std::chrono::nanoseconds(-1);
    // Past the end this gives zero rather than a negative value, so a caller polls once without
    // waiting instead of mistaking the result for no limit.
    const auto left = end_ - Clock::now();
    return left < Clock::duration::zero()
               ? std::chrono::nanoseconds::zero()
               : std::chrono::duration_cast<std::chrono::nanoseconds>(left);
  }
  bool Expired() const { return !forever_ && Clock::now() >= end_; }

 private:
  bool forever_;
  Clock::time_point end_;
};

// ppoll over `fds` until something is ready or the deadline passes; EINTR resumes with the
// time left. Returns the number of ready entries, 0 on time-out, -1 with errno on failure.
int PollUntil(pollfd* fds, nfds_t count, const Deadline& deadline) {
  for (;;) {
    timespec ts{};
    timespec* ts_pointer = nullptr;
    if (!deadline.forever()) {
      const auto left = deadline.Remaining();
      // Example: 1.5 s left gives tv_sec 1 and tv_nsec 500000000. The value is recomputed each
      // loop, so a retry after EINTR waits only the rest.
      ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
      ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
      ts_pointer = &ts;
    }
    // No signal mask is passed, so ppoll behaves like poll with a nanosecond timeout.
    const int ready = ppoll(fds, count, ts_pointer, nullptr);
    if (ready >= 0) return ready;
    if (errno != EINTR) return -1;
  }
}

short EventsFor(Interest interest) {
  switch (interest) {
    case Interest::kRead:
      return POLLIN;
    case Interest::kWrite:
      return POLLOUT;
    case Interest::kReadWrite:
      return POLLIN | POLLOUT;
  }
  // Reached only for a value outside the enum, which then waits for reading.
  return POLLIN;
}

SocketStatus BadDescriptor() { return StatusFromErrno(EBADF); }

// Waits for `events` on `fd` and, when given, for the wake descriptor.
Readiness WaitOn(int fd, short events, WakeEvent* wake, std::chrono::microseconds timeout) {
  Readiness result;
  if (fd < 0) {
    result.status = BadDescriptor();
    return result;
  }
  // Without a wake event the second entry is never polled, because the count passed is 1.
  pollfd fds[2] = {{fd, events, 0}, {wake != nullptr ? wake->fd() : -1, POLLIN, 0}};
  const int ready = PollUntil(fds, wake != nullptr ? 2 : 1, Deadline(timeout));
  if (ready < 0) {
    result.status = StatusFromErrno(errno);
    return result;
  }
  // The wake counter is drained here, so one Set is reported once and does not also end the next
  // wait.
  if (wake != nullptr && (fds[1].revents & POLLIN) != 0) {
    result.woken = wake->Consume();
  }
  const short revents = fds[0].revents;
  result.readable = (events & POLLIN) != 0 && (revents & POLLIN) != 0;
  result.writable = (events & POLLOUT) != 0 && (revents & POLLOUT) != 0;
  // An error or hang-up counts as failed only when no wanted event is ready, so a socket with
  // POLLHUP and pending data still reports readable.
  result.failed =
      !result.readable && !result.writable && (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  // Nothing ready and no wake-up means ppoll timed out; error is set while system_error stays 0.
  if (!result.readable && !result.writable && !result.failed && !result.woken) {
    result.status.error = SocketError::kTimedOut;
  }
  return result;
}

void CloseDescriptor(int& fd) {
  if (fd >= 0) {
    // close() may report EINTR, but the descriptor is gone on Linux either way: never retry.
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

// ---- status ---------------------------------------------------------------------------------

SocketStatus StatusFromErrno(int error_number) {
  // system_error keeps the raw errno even where several values share one category. EINPROGRESS and
  // EALREADY count as would-block, so a pending connect looks like any other unfinished operation.
  SocketStatus status;
  status.system_error = error_number;
  switch (error_number) {
    case 0:
      status.error = SocketError::kNone;
      break;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
    case EALREADY:
      status.error = SocketError::kWouldBlock;
      break;
    case ETIMEDOUT:
      status.error = SocketError::kTimedOut;
      break;
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
    case ENOTCONN:
      status.error = SocketError::kConnectionReset;
      break;
    case ECONNREFUSED:
      status.error = SocketError::kRefused;
      break;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      status.error = SocketError::kUnreachable;
      break;
    case EADDRINUSE:
    case EADDRNOTAVAIL:
      status.error = SocketError::kAddressInUse;
      break;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      status.error = SocketError::kOutOfResources;
      break;
    default:
      status.error = SocketError::kUnexpected;
      break;
  }
  return status;
}

bool SocketStatus::expected() const {
  // kNone is not expected because it is not an error; only resource exhaustion and unmapped errors
  // count as unexpected.
  switch (error) {
    case SocketError::kWouldBlock:
    case SocketError::kTimedOut:
    case SocketError::kPeerClosed:
    case SocketError::kConnectionReset:
    case SocketError::kRefused:
    case SocketError::kUnreachable:
    case SocketError::kAddressInUse:
    case SocketError::kNotResolved:
      return true;
    case SocketError::kNone:
    case SocketError::kOutOfResources:
    case SocketError::kUnexpected:
      return false;
  }
  return false;
}

std::string SocketStatus::Describe() const {
  const char* what = "unexpected error";
  switch (error) {
    case SocketError::kNone:
      return "success";
    case SocketError::kWouldBlock:
      what = "would block";
      break;
    case SocketError::kTimedOut:
      what = "timed out";
      break;
    case SocketError::kPeerClosed:
      return "closed by peer";
    case SocketError::kConnectionReset:
      what = "connection reset";
      break;
    case SocketError::kRefused:
      what = "connection refused";
      break;
    case SocketError::kUnreachable:
      what = "unreachable";
      break;
    case SocketError::kAddressInUse:
      what = "address in use";
      break;
    case SocketError::kOutOfResources:
      what = "out of resources";
      break;
    case SocketError::kNotResolved:
      what = "name not resolved";
      break;
    case SocketError::kUnexpected:
      break;
  }
  // kNone and kPeerClosed returned above without a code. The others append the code, for example
  // "timed out (errno N)", and a negative code is labelled as a resolver code.
  if (system_error == 0) return what;
  char text[96];
  std::snprintf(text, sizeof text, "%s (%s %d)", what, system_error < 0 ? "resolver" : "errno",
                system_error);
  return text;
}

// ---- addresses ------------------------------------------------------------------------------

SocketAddress SocketAddress::Any(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // INADDR_ANY binds every local IPv4 interface; htonl and htons store the address and port in
  // network byte order.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  return SocketAddress(address);
}

SocketAddress SocketAddress::Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return SocketAddress(address);
}

std::optional<SocketAddress> SocketAddress::FromDotted(const std::string& text, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Only numeric IPv4 text is accepted; a host name or IPv6 text gives nullopt.
  if (inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) return std::nullopt;
  return SocketAddress(address);
}

uint16_t SocketAddress::port() const { return ntohs(address_.sin_port); }

std::string SocketAddress::ToString() const {
  char host[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address_.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(port());
}

// ---- Socket ---------------------------------------------------------------------------------

std::optional<Socket> Socket::CreateTcp(SocketStatus* status) {
  // SOCK_CLOEXEC keeps the socket from leaking into programs started later with exec.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    if (status != nullptr) *status = StatusFromErrno(errno);
    return std::nullopt;
  }
  // On success the status is reset, so a reused SocketStatus holds no stale error.
  if (status != nullptr) *status = SocketStatus();
  return Socket(fd);
}

Socket::Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Socket& Socket::operator=(Socket&& other) noexcept {
  // The self-move check keeps the descriptor from being closed and then adopted as if it were
  // still open.
  if (this != &other) {
    CloseDescriptor(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Socket::~Socket() { CloseDescriptor(fd_); }

SocketStatus Socket::SetNonBlocking(bool non_blocking) {
  if (fd_ < 0) return BadDescriptor();
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) return StatusFromErrno(errno);
  // Only O_NONBLOCK changes and the other status flags are kept; the second fcntl is skipped when
  // the socket is already in the wanted mode.
  const int wanted = non_blocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd_, F_SETFL, wanted) < 0) return StatusFromErrno(errno);
  return SocketStatus();
}

SocketStatus Socket::SetNoDelay(bool no_delay) {
  if (fd_ < 0) return BadDescriptor();
  const int value = no_delay ? 1 : 0;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) < 0) {
    return StatusFromErrno(errno);
  }
  return SocketStatus();
}

SocketStatus Socket::StartConnect(const SocketAddress& address) {
  if (fd_ < 0) return BadDescriptor();
  const sockaddr_in& raw = address.raw();
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&raw), sizeof raw) == 0) {
    return SocketStatus();
  }
  // An interrupted connect goes on in the background, like one that is in progress.
  if (errno == EINTR) return StatusFromErrno(EINPROGRESS);
  return StatusFromErrno(errno);
}

Socket::ConnectState Socket::CheckConnect(SocketStatus* status) {
  // A zero timeout makes this a probe that never blocks.
  const Readiness readiness = Wait(Interest::kWrite, std::chrono::microseconds::zero());
  if (!readiness.writable && !readiness.failed) {
    if (status != nullptr) *status = readiness.status;
    // Not yet writable means the connect is still under way, reported as EINPROGRESS, which maps
    // to would-block.
    if (readiness.status.error == SocketError::kTimedOut) {
      if (status != nullptr) *status = StatusFromErrno(EINPROGRESS);
      return ConnectState::kPending;
    }
    return ConnectState::kFailed;
  }
  int error = 0;
  socklen_t length = sizeof error;
  // SO_ERROR holds the pending connect error and is cleared by reading it; if getsockopt itself
  // fails, its errno is used instead.
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) < 0) error = errno;
  // A failed attempt whose error was already read also looks writable with SO_ERROR 0: only
  // a socket that has a peer is connected.
  if (error == 0) {
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &peer_length) < 0) error = errno;
  }
  if (status != nullptr) *status = StatusFromErrno(error);
  return error == 0 ? ConnectState::kConnected : ConnectState::kFailed;
}

SocketStatus Socket::WaitConnected(std::chrono::microseconds timeout) {
  const Readiness readiness = Wait(Interest::kWrite, timeout);
  // On time-out this returns the timed-out status without reading SO_ERROR; otherwise CheckConnect
  // decides between connected and failed.
  if (!readiness.writable && !readiness.failed) return readiness.status;
  SocketStatus status;
  CheckConnect(&status);
  return status;
}

SocketStatus Socket::ConnectWithTimeout(const SocketAddress& address,
                                        std::chrono::microseconds timeout) {
  SocketStatus status = SetNonBlocking(true);
  if (!status.ok()) return status;
  status = StartConnect(address);
  // Immediate success or a hard failure returns at once; only an in-progress connect, mapped to
  // would-block, waits.
  if (status.error != SocketError::kWouldBlock) return status;
  return WaitConnected(timeout);
}

Readiness Socket::Wait(Interest interest, std::chrono::microseconds timeout) const {
  return WaitOn(fd_, EventsFor(interest), nullptr, timeout);
}

Readiness Socket::Wait(Interest interest, WakeEvent& wake,
                       std::chrono::microseconds timeout) const {
  return WaitOn(fd_, EventsFor(interest), &wake, timeout);
}

IoResult Socket::Send(const void* data, std::size_t size) {
  IoResult result;
  if (fd_ < 0) {
    result.status = BadDescriptor();
    return result;
  }
  // An empty send succeeds with 0 bytes and makes no system call.
  if (size == 0) return result;
  for (;;) {
    const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
    // A partial send is returned as it is; SendAll loops over the rest.
    if (sent >= 0) {
      result.bytes = static_cast<std::size_t>(sent);
      return result;
    }
    if (errno != EINTR) {
      result.status = StatusFromErrno(errno);
      return result;
    }
  }
}

IoResult Socket::SendAll(const void* data, std::size_t size, std::chrono::microseconds timeout) {
  IoResult result;
  const Deadline deadline(timeout);
  const char* bytes = static_cast<const char*>(data);
  // bytes adds up across partial sends, so after any error result.bytes still tells how much went
  // out.
  while (result.bytes < size) {
    const IoResult piece = Send(bytes + result.bytes, size - result.bytes);
    result.bytes += piece.bytes;
    if (piece.ok()) continue;
    if (piece.status.error != SocketError::kWouldBlock) {
      result.status = piece.status;
      return result;
    }
    // Checked only after a would-block, so a peer that keeps taking data is never cut off by the
    // deadline.
    if (deadline.Expired()) {
      result.status.error = SocketError::kTimedOut;
      return result;
    }
    const auto left =
        deadline.forever()
            ? kWaitForever
            : std::chrono::duration_cast<std::chrono::microseconds>(deadline.Remaining());
    // Waits for buffer space for at most the time left, then tries the send again.
    const Readiness readiness = Wait(Interest::kWrite, left);
    if (!readiness.writable && !readiness.failed) {
      result.status = readiness.status;
      return result;
    }
    // On `failed` the next send reports the socket's error.
  }
  return result;
}

IoResult Socket::Receive(void* buffer, std::size_t size) {
  IoResult result;
  if (fd_ < 0) {
    result.status = BadDescriptor();
    return result;
  }
  for (;;) {
    const ssize_t received = ::recv(fd_, buffer, size, 0);
    if (received > 0) {
      result.bytes = static_cast<std::size_t>(received);
      return result;
    }
    // A zero return is end of stream only when there was room to receive; a zero-size call also
    // returns 0 and is reported as success.
    if (received == 0) {
      if (size > 0) result.status.error = SocketError::kPeerClosed;
      return result;
    }
    if (errno != EINTR) {
      result.status = StatusFromErrno(errno);
      return result;
    }
  }
}

IoResult Socket::ReceiveWithTimeout(void* buffer, std::size_t size,
                                    std::chrono::microseconds timeout) {
  const Readiness readiness = Wait(Interest::kRead, timeout);
  // A failed socket still goes on to Receive, so the caller gets the socket's real error.
  if (!readiness.readable && !readiness.failed) {
    IoResult result;
    result.status = readiness.status;
    return result;
  }
  return Receive(buffer, size);
}

SocketStatus Socket::ShutdownSend() {
  if (fd_ < 0) return BadDescriptor();
  if (::shutdown(fd_, SHUT_WR) < 0) return StatusFromErrno(errno);
  return SocketStatus();
}

void CloseGracefully(Socket socket) {
  // The socket was moved in by value, so its destructor closes the descriptor on return.
  if (socket.fd() < 0) return;
  socket.ShutdownSend();
  // Only what has already arrived is thrown away, and only a bounded amount: a peer that
  // keeps sending cannot hold the caller here.
  char discard[4096];
  // At most 16 reads of 4096 bytes (64 KiB), and MSG_DONTWAIT keeps each read from blocking even
  // on a blocking socket.
  for (int round = 0; round < 16; ++round) {
    const ssize_t received = ::recv(socket.fd(), discard, sizeof discard, MSG_DONTWAIT);
    if (received > 0) continue;
    if (received < 0 && errno == EINTR) continue;
    break;
  }
}

// ---- Listener -------------------------------------------------------------------------------

int MaxListenBacklog() {
  // Read once: the setting belongs to the network namespace and rarely changes.
  static const int backlog = [] {
    int value = 0;
    // The "e" mode flag opens the file close-on-exec.
    if (FILE* file = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
      if (std::fscanf(file, "%d", &value) != 1) value = 0;
      std::fclose(file);
    }
    // Falls back to SOMAXCONN when the file is missing or unreadable or holds a value that is not
    // positive.
    return value > 0 ? value : SOMAXCONN;
  }();
  return backlog;
}

std::optional<Listener> Listener::Open(const SocketAddress& address, int backlog,
                                       SocketStatus* status) {
  // Closes the half set-up descriptor and reports the errno that was captured before close could
  // change it.
  auto fail = [status](int error_number, int fd) -> std::optional<Listener> {
    if (fd >= 0) ::close(fd);
    if (status != nullptr) *status = StatusFromErrno(error_number);
    return std::nullopt;
  };
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return fail(errno, -1);
  const int on = 1;
  // SO_REUSEADDR lets a restarted listener bind a port whose old connections are still in
  // TIME_WAIT.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) return fail(errno, fd);
  const sockaddr_in& raw = address.raw();
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&raw), sizeof raw) < 0) return fail(errno, fd);
  if (::listen(fd, backlog) < 0) return fail(errno, fd);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  // getsockname gives the port actually bound, so opening with port 0 stores the kernel-chosen
  // port in port_.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) < 0) return fail(errno, fd);
  if (status != nullptr) *status = SocketStatus();
  return Listener(fd, ntohs(bound.sin_port));
}

Listener::Listener(Listener&& other) noexcept : fd_(other.fd_), port_(other.port_) {
  other.fd_ = -1;
}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    CloseDescriptor(fd_);
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = -1;
  }
  return *this;
}

Listener::~Listener() { CloseDescriptor(fd_); }

std::optional<Socket> Listener::Accept(SocketStatus* status) {
  if (fd_ < 0) {
    if (status != nullptr) *status = BadDescriptor();
    return std::nullopt;
  }
  for (;;) {
    // Accepted sockets are non-blocking and close-on-exec from the start, with no gap between
    // accept and a later fcntl.
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      if (status != nullptr) *status = SocketStatus();
      return Socket(fd);
    }
    if (errno == EINTR) continue;
    if (status != nullptr) *status = StatusFromErrno(errno);
    return std::nullopt;
  }
}

Readiness Listener::Wait(WakeEvent& wake, std::chrono::microseconds timeout) const {
  return WaitOn(fd_, POLLIN, &wake, timeout);
}

Readiness Listener::Wait(std::chrono::microseconds timeout) const {
  return WaitOn(fd_, POLLIN, nullptr, timeout);
}

// ---- WakeEvent ------------------------------------------------------------------------------

std::optional<WakeEvent> WakeEvent::Create(SocketStatus* status) {
  // A non-blocking eventfd counter that starts at 0; any nonzero count means set.
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    if (status != nullptr) *status = StatusFromErrno(errno);
    return std::nullopt;
  }
  if (status != nullptr) *status = SocketStatus();
  return WakeEvent(fd);
}

WakeEvent::WakeEvent(WakeEvent&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

WakeEvent& WakeEvent::operator=(WakeEvent&& other) noexcept {
  if (this != &other) {
    CloseDescriptor(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

WakeEvent::~WakeEvent() { CloseDescriptor(fd_); }

void WakeEvent::Set() {
  if (fd_ < 0) return;
  // Each Set adds 1 to the counter, so several Sets before one Consume collapse into a single
  // wake-up.
  const uint64_t one = 1;
  // A full counter (EAGAIN) is already set: nothing is lost.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool WakeEvent::Consume() {
  if (fd_ < 0) return false;
  uint64_t count = 0;
  for (;;) {
    // A read returns the whole count and resets it to 0. With a zero count the non-blocking read
    // fails with EAGAIN, and this returns false.
    if (::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) return true;
    if (errno != EINTR) return false;
  }
}

bool WakeEvent::Wait(std::chrono::microseconds timeout) {
  if (fd_ < 0) return false;
  pollfd entry{fd_, POLLIN, 0};
  // A time-out or poll failure returns false without reading; a ready event is consumed, so the
  // next Wait blocks again.
  if (PollUntil(&entry, 1, Deadline(timeout)) <= 0) return false;
  return Consume();
}

}  // namespace platform
