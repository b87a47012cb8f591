/*
 * Tests the platform socket layer over loopback: Listener, Socket, WakeEvent, errno mapping, IPv4
 * resolution and graceful close. The helpers open a listener on a port the system picks, connect a
 * blocking client to it and accept the server end after waiting for readiness. Tests then check
 * descriptor flags and move ownership. They check how connects end (refused, pending, timed out on
 * a full backlog, completed later) and how sends and receives report their end. A WakeEvent must
 * cut a wait short, and names must resolve to addresses. Most waits use a long bound that only a
 * hang reaches; short bounds appear where a timeout is the point.
 */
#include "platform/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Interest;
using platform::Listener;
using platform::Socket;
using platform::SocketAddress;
using platform::SocketError;
using platform::SocketStatus;
using platform::WakeEvent;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Twenty seconds: waits that should end quickly use this so a slow machine does not fail them, and
// only a hang runs it out.
constexpr milliseconds kGenerous = milliseconds(20000);

Listener OpenLoopbackListener(int backlog = 16) {
  SocketStatus status;
  // Port 0 lets the system choose a free port; port() reports the one it chose.
  auto listener = Listener::Open(SocketAddress::Loopback(0), backlog, &status);
  EXPECT_TRUE(listener.has_value()) << status.Describe();
  return std::move(*listener);
}

// A port on which nothing listens: bound once, then released.
uint16_t ClosedPort() {
  Listener listener = OpenLoopbackListener();
  // The listener closes on return, so the port is free again but was valid a moment ago.
  return listener.port();
}

Socket ConnectTo(uint16_t port) {
  auto socket = Socket::CreateTcp();
  EXPECT_TRUE(socket.has_value());
  // A connect bounded by kGenerous; failure records the status description.
  const SocketStatus status = socket->ConnectWithTimeout(SocketAddress::Loopback(port), kGenerous);
  EXPECT_TRUE(status.ok()) << status.Describe();
  return std::move(*socket);
}

Socket AcceptFrom(Listener& listener) {
  auto wake = WakeEvent::Create();
  // Waiting for readability first is needed: the listener is non-blocking, and Accept with nothing
  // pending returns would-block.
  const auto readiness = listener.Wait(*wake, kGenerous);
  EXPECT_TRUE(readiness.readable);
  SocketStatus status;
  auto accepted = listener.Accept(&status);
  EXPECT_TRUE(accepted.has_value()) << status.Describe();
  return std::move(*accepted);
}

// F_GETFL reads status flags such as O_NONBLOCK, F_GETFD reads descriptor flags such as
// FD_CLOEXEC; a failed fcntl (-1) counts as the flag being absent.
bool HasFlag(int fd, int command, int flag) {
  const int flags = fcntl(fd, command);
  return flags != -1 && (flags & flag) != 0;
}

// Reads until the peer closes or fails; returns what arrived and how it ended.
std::string ReadToEnd(Socket& socket, SocketError* end) {
  std::string text;
  char buffer[256];
  for (;;) {
    const auto result = socket.ReceiveWithTimeout(buffer, sizeof buffer, kGenerous);
    // Bytes are kept before the status is checked, so data that arrives along with an ending
    // status is not lost.
    text.append(buffer, result.bytes);
    if (!result.ok()) {
      *end = result.status.error;
      return text;
    }
  }
}

TEST(SocketTest, ErrnoMapsToExpectedAndUnexpectedConditions) {
  struct Case {
    int error_number;
    SocketError error;
    bool expected;
  };
  // Several errno values fold into one kind: EAGAIN and EINPROGRESS both mean would-block, and
  // ECONNRESET, EPIPE and ECONNABORTED all mean reset. expected() is false for 0, for running out
  // of descriptors and for misuse such as EBADF. system_error keeps the raw number in every case.
  const Case cases[] = {
      {0, SocketError::kNone, false},
      {EAGAIN, SocketError::kWouldBlock, true},
      {EINPROGRESS, SocketError::kWouldBlock, true},
      {ETIMEDOUT, SocketError::kTimedOut, true},
      {ECONNRESET, SocketError::kConnectionReset, true},
      {EPIPE, SocketError::kConnectionReset, true},
      {ECONNABORTED, SocketError::kConnectionReset, true},
      {ECONNREFUSED, SocketError::kRefused, true},
      {EHOSTUNREACH, SocketError::kUnreachable, true},
      {EADDRINUSE, SocketError::kAddressInUse, true},
      {EMFILE, SocketError::kOutOfResources, false},
      {EBADF, SocketError::kUnexpected, false},
      {EINVAL, SocketError::kUnexpected, false},
  };
  for (const Case& c : cases) {
    const SocketStatus status = platform::StatusFromErrno(c.error_number);
    EXPECT_EQ(status.error, c.error) << c.error_number;
    EXPECT_EQ(status.expected(), c.expected) << c.error_number;
    EXPECT_EQ(status.system_error, c.error_number);
  }
}

TEST(SocketTest, DescriptorsAreCloseOnExecAndAcceptedSocketsNonBlocking) {
  Listener listener = OpenLoopbackListener();
  EXPECT_NE(listener.port(), 0);
  auto wake = WakeEvent::Create();
  ASSERT_TRUE(wake.has_value());
  auto client = Socket::CreateTcp();
  ASSERT_TRUE(client.has_value());
  // A fresh client starts blocking; only the listener and accepted sockets are checked for
  // O_NONBLOCK.
  EXPECT_FALSE(HasFlag(client->fd(), F_GETFL, O_NONBLOCK));
  ASSERT_TRUE(client->ConnectWithTimeout(SocketAddress::Loopback(listener.port()), kGenerous).ok());
  Socket accepted = AcceptFrom(listener);

  for (int fd : {listener.fd(), wake->fd(), client->fd(), accepted.fd()}) {
    EXPECT_TRUE(HasFlag(fd, F_GETFD, FD_CLOEXEC)) << fd;
  }
  EXPECT_TRUE(HasFlag(listener.fd(), F_GETFL, O_NONBLOCK));
  EXPECT_TRUE(HasFlag(accepted.fd(), F_GETFL, O_NONBLOCK));

  // Nothing more pending: the non-blocking listener says so instead of blocking.
  SocketStatus status;
  EXPECT_FALSE(listener.Accept(&status).has_value());
  EXPECT_EQ(status.error, SocketError::kWouldBlock);
}

TEST(SocketTest, MovedSocketKeepsOneOwner) {
  auto created = Socket::CreateTcp();
  ASSERT_TRUE(created.has_value());
  const int fd = created->fd();
  Socket moved = std::move(*created);
  EXPECT_EQ(moved.fd(), fd);
  // A moved-from socket holds a negative descriptor.
  EXPECT_LT(created->fd(), 0);
  // The emptied object refuses work instead of handing -1 to the system.
  char byte = 0;
  EXPECT_EQ(created->Send(&byte, 1).status.error, SocketError::kUnexpected);
  created.reset();
  // The descriptor must still be open after the emptied object is destroyed, so only the new owner
  // closes it.
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "descriptor closed by the moved-from object";
}

TEST(SocketTest, SecondListenerOnATakenPortIsRefused) {
  Listener first = OpenLoopbackListener();
  SocketStatus status;
  auto second = Listener::Open(SocketAddress::Loopback(first.port()), 1, &status);
  EXPECT_FALSE(second.has_value());
  // A second bind to a port already listened on fails with address-in-use rather than an
  // unexpected error.
  EXPECT_EQ(status.error, SocketError::kAddressInUse);
}

TEST(SocketTest, ConnectToAClosedPortIsRefusedNotConnected) {
  const uint16_t port = ClosedPort();
  auto socket = Socket::CreateTcp();
  ASSERT_TRUE(socket.has_value());
  const SocketStatus status = socket->ConnectWithTimeout(SocketAddress::Loopback(port), kGenerous);
  EXPECT_EQ(status.error, SocketError::kRefused) << status.Describe();
  EXPECT_TRUE(status.expected());
  // The error has been read once; the socket must still not pass for connected.
  EXPECT_EQ(socket->CheckConnect(), Socket::ConnectState::kFailed);
}

TEST(SocketTest, PendingConnectReportsRefusalThroughSoError) {
  const uint16_t port = ClosedPort();
  auto socket = Socket::CreateTcp();
  ASSERT_TRUE(socket.has_value());
  // Non-blocking, so StartConnect returns at once, usually with would-block. Loopback may refuse
  // synchronously, and that case is skipped.
  ASSERT_TRUE(socket->SetNonBlocking(true).ok());
  const SocketStatus started = socket->StartConnect(SocketAddress::Loopback(port));
  ASSERT_TRUE(started.error == SocketError::kWouldBlock || started.error == SocketError::kRefused)
      << started.Describe();
  if (started.error == SocketError::kRefused) GTEST_SKIP() << "refused synchronously";

  SocketStatus status;
  Socket::ConnectState state = Socket::ConnectState::kPending;
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  // Poll for writability in 100 ms steps; CheckConnect reads the socket's pending error until the
  // attempt is no longer pending or the deadline passes.
  while (state == Socket::ConnectState::kPending && std::chrono::steady_clock::now() < deadline) {
    socket->Wait(Interest::kWrite, milliseconds(100));
    state = socket->CheckConnect(&status);
  }
  EXPECT_EQ(state, Socket::ConnectState::kFailed);
  EXPECT_EQ(status.error, SocketError::kRefused) << status.Describe();
}

// A listener whose accept queue is full drops further SYNs, so a connect to it stays under
// way: the time bound must end the wait, and the pending attempt must complete later once
// the queue has room.
TEST(SocketTest, ConnectTimesOutOnAFullBacklogAndCompletesLater) {
  // Backlog 0 gives the smallest accept queue the system allows, so it fills after a few connects.
  Listener listener = OpenLoopbackListener(0);
  std::vector<Socket> queued;
  std::optional<Socket> pending;
  // Up to eight connects, each bounded to 300 ms. Those that complete are kept open to hold their
  // queue slots, and the first one to time out becomes pending and ends the loop.
  for (int i = 0; i < 8 && !pending; ++i) {
    auto socket = Socket::CreateTcp();
    ASSERT_TRUE(socket.has_value());
    const SocketStatus status =
        socket->ConnectWithTimeout(SocketAddress::Loopback(listener.port()), milliseconds(300));
    if (status.error == SocketError::kTimedOut) {
      pending = std::move(*socket);
    } else {
      ASSERT_TRUE(status.ok()) << status.Describe();
      queued.push_back(std::move(*socket));
    }
  }
  ASSERT_TRUE(pending.has_value()) << "the accept queue never filled";
  // A timed-out connect is not failed: the attempt is still under way.
  EXPECT_EQ(pending->CheckConnect(), Socket::ConnectState::kPending);

  // Make room; the client's SYN retransmission then completes the connection.
  std::vector<Socket> accepted;
  for (std::size_t i = 0; i < queued.size(); ++i) accepted.push_back(AcceptFrom(listener));
  Socket::ConnectState state = Socket::ConnectState::kPending;
  // Thirty seconds allows for TCP's growing SYN retransmission interval, which can stretch to
  // several seconds between tries.
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (state == Socket::ConnectState::kPending && std::chrono::steady_clock::now() < deadline) {
    pending->Wait(Interest::kWrite, milliseconds(200));
    state = pending->CheckConnect();
  }
  EXPECT_EQ(state, Socket::ConnectState::kConnected);
}

TEST(SocketTest, SendToAClosedPeerFailsWithoutKillingTheProcess) {
  signal(SIGPIPE, SIG_DFL);  // a send that raised SIGPIPE would end this test program
  Listener listener = OpenLoopbackListener();
  Socket client = ConnectTo(listener.port());
  { Socket accepted = AcceptFrom(listener); }
  const std::string chunk(4096, 'x');
  SocketStatus last;
  // Early sends can still succeed into local buffers before the peer's reset arrives. Hence up to
  // 1000 tries of 4 KiB, with 1 ms pauses, until one fails.
  for (int i = 0; i < 1000 && last.ok(); ++i) {
    last = client.Send(chunk).status;
    if (last.ok()) std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(last.error, SocketError::kConnectionReset) << last.Describe();
  EXPECT_TRUE(last.expected());
}

TEST(SocketTest, ReceiveTellsTimeOutFromPeerClose) {
  Listener listener = OpenLoopbackListener();
  Socket client = ConnectTo(listener.port());
  // Held in an optional so reset() can close the server end at a chosen point.
  std::optional<Socket> accepted = AcceptFrom(listener);
  char buffer[16];
  // An idle connection with a short bound ends as timed-out, not as peer-closed.
  EXPECT_EQ(client.ReceiveWithTimeout(buffer, sizeof buffer, milliseconds(20)).status.error,
            SocketError::kTimedOut);
  ASSERT_TRUE(accepted->Send("ab").ok());
  accepted.reset();
  SocketError end = SocketError::kNone;
  EXPECT_EQ(ReadToEnd(client, &end), "ab");
  EXPECT_EQ(end, SocketError::kPeerClosed);
}

TEST(SocketTest, SendAllDeliversEveryByteThroughAFullBuffer) {
  Listener listener = OpenLoopbackListener();
  Socket client = ConnectTo(listener.port());
  Socket accepted = AcceptFrom(listener);
  std::string payload(4 << 20, '\0');
  // Bytes follow a pattern (i * 7 + i / 251, e.g. i = 2 gives 14), so a dropped or misplaced chunk
  // changes the content and fails the final comparison.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 251);

  std::string received;
  // The client drains on its own thread while SendAll runs; without a reader, 4 MiB would fill the
  // buffers and SendAll would run to its bound.
  std::thread reader([&] {
    SocketError end = SocketError::kNone;
    received = ReadToEnd(client, &end);
  });
  const auto sent = accepted.SendAll(payload, kGenerous);  // non-blocking socket
  EXPECT_TRUE(sent.ok()) << sent.status.Describe();
  EXPECT_EQ(sent.bytes, payload.size());
  // The close ends the reader's loop with peer-closed, so join returns.
  platform::CloseGracefully(std::move(accepted));
  reader.join();
  EXPECT_TRUE(received == payload);
}

TEST(SocketTest, SendAllToAPeerThatDoesNotReadEndsAtItsBound) {
  Listener listener = OpenLoopbackListener();
  Socket client = ConnectTo(listener.port());
  Socket accepted = AcceptFrom(listener);
  // 64 MiB is far more than loopback buffers hold; with nobody reading, the 200 ms bound must end
  // SendAll partway.
  const std::string payload(64 << 20, 'y');
  const auto sent = accepted.SendAll(payload, milliseconds(200));
  EXPECT_EQ(sent.status.error, SocketError::kTimedOut);
  EXPECT_GT(sent.bytes, 0u);
  EXPECT_LT(sent.bytes, payload.size());
}

// Closing with unread input makes the kernel reset the connection, which can destroy a reply
// the peer has not read yet; the graceful close must leave the reply readable.
TEST(SocketTest, GracefulCloseKeepsTheReplyDespiteUnreadInput) {
  Listener listener = OpenLoopbackListener();
  Socket client = ConnectTo(listener.port());
  Socket accepted = AcceptFrom(listener);
  // The 3000 bytes are never read by the accepted side; waiting until they are readable ensures
  // they are unread input at close time.
  ASSERT_TRUE(client.SendAll(std::string(3000, 'q'), kGenerous).ok());
  ASSERT_TRUE(accepted.Wait(Interest::kRead, kGenerous).readable);
  ASSERT_TRUE(accepted.SendAll(std::string("reply"), kGenerous).ok());
  platform::CloseGracefully(std::move(accepted));

  SocketError end = SocketError::kNone;
  EXPECT_EQ(ReadToEnd(client, &end), "reply");
  EXPECT_EQ(end, SocketError::kPeerClosed);
}

TEST(SocketTest, WakeEventEndsAWaitOnASocket) {
  Listener listener = OpenLoopbackListener();
  Socket client = ConnectTo(listener.port());
  auto wake = WakeEvent::Create();
  ASSERT_TRUE(wake.has_value());

  std::thread waker([&] {
    std::this_thread::sleep_for(milliseconds(10));
    wake->Set();
  });
  // The wake is set from another thread after 10 ms, and it ends an otherwise unbounded wait.
  const auto readiness = client.Wait(Interest::kRead, *wake, platform::kWaitForever);
  waker.join();
  EXPECT_TRUE(readiness.woken);
  EXPECT_FALSE(readiness.readable);
  EXPECT_TRUE(readiness.status.ok());

  // The wake-up was consumed: the next wait runs out. Two sets count as one.
  EXPECT_EQ(client.Wait(Interest::kRead, *wake, milliseconds(0)).status.error,
            SocketError::kTimedOut);
  wake->Set();
  wake->Set();
  // Two sets count as one: the first wait consumes the flag and the second finds it clear.
  EXPECT_TRUE(wake->Wait(milliseconds(0)));
  EXPECT_FALSE(wake->Wait(milliseconds(0)));
}

TEST(SocketTest, ListenerWaitIsWokenAndSeesAPendingClient) {
  Listener listener = OpenLoopbackListener();
  auto wake = WakeEvent::Create();
  ASSERT_TRUE(wake.has_value());
  // A wake set before the wait makes even an unbounded wait return at once.
  wake->Set();
  auto readiness = listener.Wait(*wake, platform::kWaitForever);
  EXPECT_TRUE(readiness.woken);
  EXPECT_FALSE(readiness.readable);

  Socket client = ConnectTo(listener.port());
  // The earlier wait consumed the wake, so this one reports the pending client and not a wake.
  readiness = listener.Wait(*wake, kGenerous);
  EXPECT_TRUE(readiness.readable);
  EXPECT_FALSE(readiness.woken);
}

TEST(SocketTest, ResolvesLocalhostAndDottedAddresses) {
  struct Case {
    const char* host;
    int port;
    const char* expected;
  };
  const Case cases[] = {
      {"localhost", 3010, "127.0.0.1:3010"},
      {"127.0.0.1", 80, "127.0.0.1:80"},
      {"10.1.2.3", 7000, "10.1.2.3:7000"},
  };
  for (const Case& c : cases) {
    SocketStatus status;
    const auto address = platform::ResolveIpv4(c.host, c.port, milliseconds(5000), &status);
    ASSERT_TRUE(address.has_value()) << c.host << ": " << status.Describe();
    EXPECT_EQ(address->ToString(), c.expected);
  }
}

TEST(SocketTest, ResolvedAddressConnects) {
  Listener listener = OpenLoopbackListener();
  const auto address = platform::ResolveIpv4("localhost", listener.port(), milliseconds(5000));
  ASSERT_TRUE(address.has_value());
  auto socket = Socket::CreateTcp();
  ASSERT_TRUE(socket.has_value());
  EXPECT_TRUE(socket->ConnectWithTimeout(*address, kGenerous).ok());
  // After a successful connect, CheckConnect reports connected.
  EXPECT_EQ(socket->CheckConnect(), Socket::ConnectState::kConnected);
}

}  // namespace
