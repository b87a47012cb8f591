#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/socket.h"
#include "server/server.h"
#include "server/server_connection.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_home.h"
#include "tests/server/loopback_client.h"

namespace {

using platform::Socket;
using platform::SocketAddress;
using platform::SocketError;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing_support::ConnectLoopback;
using testing_support::ReadUpTo;
using testing_support::SeesClose;
using testing_support::WaitUntil;

constexpr milliseconds kGenerous = testing_support::kLoopbackWait;

// What a connection's work does on a chunk holding '!' (set before the client sends it).
using Failure = std::function<void()>;

// Echoes every chunk; a chunk holding 'q' gets "bye" and ends the connection, one holding '!'
// runs the server's failure.
class EchoConnection : public CServerConnection {
 public:
  EchoConnection(CServer* server, std::atomic<int>* connects, std::mutex* mutex,
                 std::vector<std::string>* chunks, Failure failure)
      : CServerConnection(server),
        connects_(connects),
        mutex_(mutex),
        chunks_(chunks),
        failure_(std::move(failure)) {}

 protected:
  void OnConnect() override { ++*connects_; }
  bool OnData(const char* data, int length) override {
    const std::string chunk(data, static_cast<std::size_t>(length));
    {
      std::lock_guard<std::mutex> lock(*mutex_);
      chunks_->push_back(chunk);
    }
    if (chunk.find('!') != std::string::npos) failure_();
    if (chunk.find('q') != std::string::npos) {
      GetSocket().Send(std::string("bye"));
      return false;
    }
    GetSocket().SendAll(chunk, kGenerous);
    return true;
  }

 private:
  std::atomic<int>* connects_;
  std::mutex* mutex_;
  std::vector<std::string>* chunks_;
  const Failure failure_;
};

class EchoServer : public CServer {
 public:
  explicit EchoServer(int port = 0, Tuning tuning = Tuning()) : CServer(port, Loopback(tuning)) {}
  ~EchoServer() override { Stop(); }

  std::atomic<int> creates{0};
  std::atomic<int> connects{0};
  // Thrown by PrepareConnections when set (before Start).
  Failure prepare_failure;
  // What a connection does on a chunk holding '!' from now on (nothing by default).
  void SetFailure(Failure failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = std::move(failure);
  }

  std::vector<std::string> Chunks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
  }

 protected:
  void PrepareConnections() override {
    if (prepare_failure) prepare_failure();
  }
  std::unique_ptr<CServerConnection> CreateConnection(CServer* server) override {
    ++creates;
    return std::make_unique<EchoConnection>(server, &connects, &mutex_, &chunks_, [this] {
      Failure failure;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        failure = failure_;
      }
      if (failure) failure();
    });
  }

 private:
  static Tuning Loopback(Tuning tuning) {
    tuning.loopback_only = true;
    return tuning;
  }
  std::mutex mutex_;
  std::vector<std::string> chunks_;
  Failure failure_;
};

std::string Echo(Socket& socket, const std::string& text) {
  EXPECT_TRUE(socket.SendAll(text, kGenerous).ok());
  return ReadUpTo(socket, text.size());
}

TEST(ServerFrameworkTest, ServesClientsOneAfterAnotherOnReusedObjects) {
  EchoServer server;
  server.Start();
  ASSERT_TRUE(server.IsRunning());
  ASSERT_NE(server.GetListeningPort(), 0);
  EXPECT_EQ(server.creates.load(), CServer::kPoolSize);

  for (int round = 1; round <= 3; ++round) {
    // The previous client's close reaches the server asynchronously.
    ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 0; }));
    Socket client = ConnectLoopback(server.GetListeningPort());
    EXPECT_EQ(Echo(client, "hello"), "hello");
    EXPECT_EQ(server.GetConnectionCount(), 1);
    EXPECT_EQ(server.connects.load(), round);
  }
  // Closed by the clients: the count goes back to 0 and no new object was made.
  EXPECT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 0; }));
  EXPECT_EQ(server.creates.load(), CServer::kPoolSize);
}

// An exception out of one connection's work ends that connection alone, with one level-1
// line naming the port and the error; its object serves the next client.
TEST(ServerFrameworkTest, AConnectionWhoseWorkThrowsEndsAlone) {
  struct Case {
    const char* name;
    Failure failure;
    std::string logged;
  };
  const Case cases[] = {
      {"no memory", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
      {"error text with a line break",
       [] { throw std::runtime_error("bad\n2026-12-13 10:00:00 level 1:forged"); },
       "bad\\n2026-12-13 10:00:00 level 1:forged"},
      {"not a std::exception", [] { throw 42; }, "unknown exception"},
  };
  testing_support::TempHome home;
  EchoServer server;
  server.Start();
  const int port = server.GetListeningPort();
  ASSERT_NE(port, 0);
  Socket bystander = ConnectLoopback(port);
  ASSERT_EQ(Echo(bystander, "hi"), "hi");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.SetFailure(c.failure);
    const std::string logs_before = home.ReadAllLogs();
    const int connects_before = server.connects.load();
    {
      Socket victim = ConnectLoopback(port);
      ASSERT_TRUE(victim.SendAll(std::string("boom!"), kGenerous).ok());
      EXPECT_TRUE(SeesClose(victim));
    }
    server.SetFailure(nullptr);
    EXPECT_EQ(Echo(bystander, "still here"), "still here");
    {
      Socket next = ConnectLoopback(port);
      EXPECT_EQ(Echo(next, "next"), "next");
    }
    EXPECT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 1; }));
    EXPECT_EQ(server.connects.load(), connects_before + 2);
    EXPECT_EQ(server.creates.load(), CServer::kPoolSize);

    const std::string added = home.ReadAllLogs().substr(logs_before.size());
    const std::string line =
        "level 1:Connection on port " + std::to_string(port) + " ended by an error: " + c.logged;
    EXPECT_NE(added.find(line + "\r\n"), std::string::npos) << added;
    // Exactly the one line: the error's own line break is spelled out.
    EXPECT_EQ(added.find("\r\n"), added.size() - 2) << added;
  }
  EXPECT_EQ(Echo(bystander, "q"), "bye");
}

// A failure while the listener prepares its connections is logged like a failed connection
// and the server serves all the same, instead of ending the process.
TEST(ServerFrameworkTest, AListenerWhosePreparationThrowsLogsItAndServes) {
  const struct {
    const char* name;
    Failure failure;
    std::string logged;
  } cases[] = {
      {"no memory", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
      {"not a std::exception", [] { throw 7; }, "unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempHome home;
    EchoServer server;
    server.prepare_failure = c.failure;
    server.Start();
    const int port = server.GetListeningPort();
    ASSERT_NE(port, 0);
    Socket client = ConnectLoopback(port);
    EXPECT_EQ(Echo(client, "served"), "served");
    EXPECT_EQ(server.creates.load(), CServer::kPoolSize);
    // Named by the port asked for, as the listener knows it before it listens.
    const std::string line = "level 1:Connections of port " + std::to_string(server.GetPort()) +
                             " not prepared: " + c.logged + "\r\n";
    EXPECT_NE(home.ReadAllLogs().find(line), std::string::npos) << home.ReadAllLogs();
  }
}

TEST(ServerFrameworkTest, StartAndStopFollowTheLifecycle) {
  EchoServer server;
  server.Stop();  // never started: returns at once
  EXPECT_FALSE(server.IsRunning());

  server.Start();
  server.Start();  // already running: no second pool
  EXPECT_EQ(server.creates.load(), CServer::kPoolSize);
  server.Stop();
  server.Stop();
  EXPECT_FALSE(server.IsRunning());
  EXPECT_EQ(server.GetListeningPort(), 0);

  // A stopped server starts again with a new pool and serves.
  server.Start();
  EXPECT_EQ(server.creates.load(), 2 * CServer::kPoolSize);
  Socket client = ConnectLoopback(server.GetListeningPort());
  EXPECT_EQ(Echo(client, "again"), "again");
}

TEST(ServerFrameworkTest, ServesAtMost199ClientsAndClosesThe200th) {
  EchoServer server;
  server.Start();
  const int port = server.GetListeningPort();

  std::vector<Socket> clients;
  for (int i = 1; i < CServer::kPoolSize; ++i) {
    clients.push_back(ConnectLoopback(port));
    // One at a time, so that the 199 are surely taken before the 200th comes.
    ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == i; })) << i;
  }
  EXPECT_EQ(Echo(clients.back(), "199th"), "199th");

  Socket refused = ConnectLoopback(port);
  EXPECT_TRUE(SeesClose(refused));
  // The refused client is counted for a moment, then no longer.
  EXPECT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == CServer::kPoolSize - 1; }));
  // Each connection thread reports its client on its own time.
  EXPECT_TRUE(WaitUntil([&] { return server.connects.load() == CServer::kPoolSize - 1; }));

  // Once one client has gone, a new one is served again.
  { Socket gone = std::move(clients.front()); }
  ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == CServer::kPoolSize - 2; }));
  clients.front() = ConnectLoopback(port);
  ASSERT_TRUE(WaitUntil([&] { return server.connects.load() == CServer::kPoolSize; }));
  EXPECT_EQ(Echo(clients.front(), "next"), "next");
  EXPECT_EQ(server.GetConnectionCount(), CServer::kPoolSize - 1);

  clients.clear();
  EXPECT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 0; }));
}

// 199 clients connect at the same moment: every one is queued, accepted and answered. A
// short accept queue drops handshakes under such a burst, and the clients' retries come
// seconds apart.
TEST(ServerFrameworkTest, ABurstOf199ConnectsIsAnsweredWhole) {
  EchoServer server;
  server.Start();
  const auto address = SocketAddress::Loopback(static_cast<uint16_t>(server.GetListeningPort()));
  constexpr int kClients = CServer::kPoolSize - 1;

  std::vector<Socket> clients;
  for (int i = 0; i < kClients; ++i) {
    auto socket = Socket::CreateTcp();
    ASSERT_TRUE(socket.has_value());
    ASSERT_TRUE(socket->SetNonBlocking(true).ok());
    const auto status = socket->StartConnect(address);
    ASSERT_TRUE(status.ok() || status.error == SocketError::kWouldBlock) << status.Describe();
    clients.push_back(std::move(*socket));
  }
  for (Socket& client : clients) {
    ASSERT_TRUE(client.WaitConnected(kGenerous).ok());
    ASSERT_TRUE(client.SendAll(std::string("ping"), kGenerous).ok());
  }
  // Handshakes dropped by a full queue are retried at 1, 3, 7, 15 s ...: within the test's
  // patience some would still be missing.
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  int answered = 0;
  for (Socket& client : clients) {
    std::string reply;
    char buffer[8];
    while (reply.size() < 4) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const auto result = client.ReceiveWithTimeout(buffer, sizeof buffer, left);
      if (!result.ok()) break;
      reply.append(buffer, result.bytes);
    }
    if (reply == "ping") ++answered;
  }
  EXPECT_EQ(answered, kClients);
  EXPECT_EQ(server.GetConnectionCount(), kClients);

  // The 200th is still closed at once.
  Socket refused = ConnectLoopback(server.GetListeningPort());
  EXPECT_TRUE(SeesClose(refused));
  clients.clear();
  EXPECT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 0; }));
}

TEST(ServerFrameworkTest, SilentClientIsDroppedActiveClientIsKept) {
  CServer::Tuning tuning;
  tuning.connection_wait = milliseconds(50);
  tuning.idle_seconds = 2;
  EchoServer server(0, tuning);
  server.Start();

  Socket silent = ConnectLoopback(server.GetListeningPort());
  Socket active = ConnectLoopback(server.GetListeningPort());
  // The active client sends more often than the idle limit for longer than the limit.
  std::atomic<bool> silent_closed{false};
  std::thread watcher([&] { silent_closed = SeesClose(silent); });
  int turns = 0;
  while (!silent_closed.load() && turns < 400) {
    ASSERT_EQ(Echo(active, "."), ".");
    std::this_thread::sleep_for(milliseconds(50));
    ++turns;
  }
  watcher.join();
  EXPECT_TRUE(silent_closed.load());
  EXPECT_EQ(Echo(active, "still here"), "still here");

  // Once silent itself, the active client is dropped too.
  EXPECT_TRUE(SeesClose(active));
  EXPECT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 0; }));
}

TEST(ServerFrameworkTest, OnDataReturningFalseClosesAfterThatChunk) {
  EchoServer server;
  server.Start();
  Socket client = ConnectLoopback(server.GetListeningPort());
  // One write of 300 bytes: the first chunk (at most 128 bytes) holds the 'q'.
  ASSERT_TRUE(client.SendAll("q" + std::string(299, 'x'), kGenerous).ok());
  SocketError end = SocketError::kNone;
  EXPECT_EQ(ReadUpTo(client, std::string::npos, &end), "bye");
  EXPECT_EQ(end, SocketError::kPeerClosed) << "the reply must not be destroyed by a reset";

  const auto chunks = server.Chunks();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0][0], 'q');
  EXPECT_LE(chunks[0].size(), static_cast<std::size_t>(CServerConnection::kReadSize));
  EXPECT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 0; }));
}

TEST(ServerFrameworkTest, ChunksAreHandedOverAsReceivedAtMost128Bytes) {
  EchoServer server;
  server.Start();
  Socket client = ConnectLoopback(server.GetListeningPort());
  const std::string text(1000, 'a');
  EXPECT_EQ(Echo(client, text), text);
  std::size_t total = 0;
  for (const std::string& chunk : server.Chunks()) {
    EXPECT_GE(chunk.size(), 1u);
    EXPECT_LE(chunk.size(), static_cast<std::size_t>(CServerConnection::kReadSize));
    total += chunk.size();
  }
  EXPECT_EQ(total, text.size());
}

// With the service's 60-second waits, a stop must still end at once: every connection is woken.
TEST(ServerFrameworkTest, StopWithClientsConnectedReturnsAndClosesThem) {
  EchoServer server;
  server.Start();
  std::vector<Socket> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(ConnectLoopback(server.GetListeningPort()));
    EXPECT_EQ(Echo(clients.back(), "up"), "up");
  }
  auto stopping = std::async(std::launch::async, [&] { server.Stop(); });
  ASSERT_EQ(stopping.wait_for(seconds(20)), std::future_status::ready)
      << "Stop waited for the connections' time-outs";
  EXPECT_FALSE(server.IsRunning());
  EXPECT_EQ(server.GetConnectionCount(), 0);
  for (Socket& client : clients) EXPECT_TRUE(SeesClose(client));
}

TEST(ServerFrameworkTest, DestroyingARunningServerStopsIt) {
  auto server = std::make_unique<EchoServer>();
  server->Start();
  Socket client = ConnectLoopback(server->GetListeningPort());
  EXPECT_EQ(Echo(client, "x"), "x");
  server.reset();
  EXPECT_TRUE(SeesClose(client));
}

TEST(ServerFrameworkTest, PortInUseIsLoggedAndTheServerStillStartsAndStops) {
  testing_support::TempHome home;
  auto taken = platform::Listener::Open(SocketAddress::Loopback(0), 1);
  ASSERT_TRUE(taken.has_value());
  EchoServer server(taken->port());
  server.Start();
  EXPECT_TRUE(server.IsRunning());
  EXPECT_EQ(server.GetListeningPort(), 0);
  const std::string logs = home.ReadAllLogs();
  EXPECT_NE(logs.find("level 1:Unable to listen on TCP port " + std::to_string(taken->port())),
            std::string::npos)
      << logs;
  server.Stop();
  EXPECT_FALSE(server.IsRunning());
}

// Runs in a child process with a low descriptor limit. Returns 0 when the listener survived
// accepts that failed for want of descriptors and then served the waiting client.
int ServeAfterRunningOutOfDescriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  limit.rlim_cur = 400;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;

  CServer::Tuning tuning;
  tuning.accept_backoff = milliseconds(20);
  EchoServer server(0, tuning);
  server.Start();
  if (server.GetListeningPort() == 0) return 3;
  auto client = Socket::CreateTcp();
  if (!client) return 4;

  std::vector<int> fillers;
  for (;;) {
    const int fd = dup(0);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  // The handshake completes in the kernel; every accept fails until descriptors are free.
  const auto status = client->ConnectWithTimeout(
      SocketAddress::Loopback(static_cast<uint16_t>(server.GetListeningPort())), kGenerous);
  if (!status.ok()) return 5;
  // Give the listener time for several failed accepts; the outcome below holds either way.
  std::this_thread::sleep_for(milliseconds(200));
  if (server.GetConnectionCount() != 0 || !server.IsRunning()) return 6;
  for (int fd : fillers) close(fd);

  if (Echo(*client, "served") != "served") return 7;
  if (server.GetConnectionCount() != 1) return 8;
  client.reset();
  if (!WaitUntil([&] { return server.GetConnectionCount() == 0; })) return 9;
  return 0;
}

TEST(ServerFrameworkDeathTest, ListenerGoesOnAfterRunningOutOfDescriptors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(ServeAfterRunningOutOfDescriptors()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
