#include "server/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "server/notification_relays.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_home.h"
#include "tests/server/loopback_client.h"

namespace {

using platform::Socket;
using platform::SocketAddress;
using platform::SocketError;
using std::chrono::milliseconds;
using namespace std::chrono_literals;
using testing_support::ConnectLoopback;
using testing_support::ReadToClose;
using testing_support::ReadUpTo;
using testing_support::WaitUntil;

constexpr milliseconds kGenerous = testing_support::kLoopbackWait;
constexpr char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char kError[] = "HTTP/1.1 500 ERROR\r\nConnection: close\r\n\r\n";

struct RelayCall {
  std::string kind;  // "mail" or "voice"
  std::string call_key;
  std::string body;
  bool operator==(const RelayCall&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RelayCall& call) {
  return out << call.kind << "(" << call.call_key << ", " << call.body << ")";
}

// Records every relay call. With the gate closed, a call waits inside the relay until the
// test opens it, as a slow mail server would.
class RecordingRelays : public NotificationRelays {
 public:
  void RelayMail(const std::string& body) override { Record({"mail", "", body}); }
  void RelayVoice(const std::string& call_key, const std::string& body) override {
    Record({"voice", call_key, body});
  }

  std::vector<RelayCall> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void CloseGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gate_open_ = false;
  }
  void OpenGate() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      gate_open_ = true;
    }
    gate_changed_.notify_all();
  }
  std::atomic<int> returned{0};

 private:
  void Record(const RelayCall& call) {
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.push_back(call);
    gate_changed_.wait(lock, [&] { return gate_open_; });
    ++returned;
  }

  std::mutex mutex_;
  std::condition_variable gate_changed_;
  bool gate_open_ = true;
  std::vector<RelayCall> calls_;
};

// The service's timing on 127.0.0.1; `request_deadline` shortens the deadline of a request.
CServer::Tuning LoopbackTuning(milliseconds request_deadline = CHttpServer::kRequestDeadline) {
  CServer::Tuning tuning = CHttpServer::DefaultTuning();
  tuning.loopback_only = true;
  tuning.request_deadline = request_deadline;
  return tuning;
}

std::string Post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

class HttpServerTest : public testing::Test {
 protected:
  void SetUp() override {
    testing_support::WriteTextFile(home_.config() + "/dacs.cfg",
                                   "[DACSLIST]\r\nnumberDACS=0\r\ncallKey=K9\r\n");
    server_.Start();
    ASSERT_NE(server_.GetListeningPort(), 0);
  }

  // Sends `request` in one write and returns what came back before the server closed.
  std::string Exchange(const std::string& request) {
    Socket client = ConnectLoopback(server_.GetListeningPort());
    EXPECT_TRUE(client.SendAll(request, kGenerous).ok());
    bool closed = false;
    std::string reply = ReadToClose(client, &closed);
    EXPECT_TRUE(closed);
    return reply;
  }

  testing_support::TempHome home_;
  RecordingRelays relays_;
  CHttpServer server_{0, &relays_, LoopbackTuning()};
};

TEST_F(HttpServerTest, DispatchesByPathAfterTheReply) {
  const struct {
    std::string path;
    std::vector<RelayCall> calls;
  } cases[] = {
      {"/notify.php", {{"mail", "", "a=b"}}},
      {"/notify.php?x=1", {{"mail", "", "a=b"}}},
      {"/notify.phpmore/x", {{"mail", "", "a=b"}}},
      {"/voiceNotify.php", {{"voice", "K9", "a=b"}}},
      {"/voiceNotify.php?to=1", {{"voice", "K9", "a=b"}}},
      {"/Notify.php", {}},
      {"/voicenotify.php", {}},
      {"/notify.ph", {}},
      {"notify.php", {}},
      {"/", {}},
  };
  for (const auto& c : cases) {
    const auto before = relays_.Calls().size();
    EXPECT_EQ(Exchange(Post(c.path, "a=b")), kOk) << c.path;
    // The relay has run by the time the connection closed.
    const auto calls = relays_.Calls();
    EXPECT_EQ(std::vector<RelayCall>(calls.begin() + static_cast<long>(before), calls.end()),
              c.calls)
        << c.path;
  }
}

TEST_F(HttpServerTest, RequestInOneByteWritesIsServedLikeOneWrite) {
  const std::string request = Post("/notify.php", "name=x&text=hello%20world");
  Socket client = ConnectLoopback(server_.GetListeningPort());
  for (char byte : request) ASSERT_TRUE(client.SendAll(&byte, 1, kGenerous).ok());
  bool closed = false;
  EXPECT_EQ(ReadToClose(client, &closed), kOk);
  EXPECT_TRUE(closed);
  EXPECT_EQ(relays_.Calls(), (std::vector<RelayCall>{{"mail", "", "name=x&text=hello%20world"}}));
}

TEST_F(HttpServerTest, FailedRequestsGetTheErrorReplyAndNoRelay) {
  const std::string requests[] = {
      "GET /notify.php HTTP/1.1\r\n\r\n",
      "POST /notify.php HTTP/1.1\r\nContent-Length:3\r\n\r\na=b",
      "POST /notify.php HTTP/1.1\r\nContent-Length: 10001\r\n\r\nx",
      "POST /notify.php HTTP/1.1\rX",
  };
  for (const auto& request : requests) EXPECT_EQ(Exchange(request), kError) << request;
  EXPECT_TRUE(relays_.Calls().empty());
}

// A refused request whose rest is still coming: the client finishes its sends and reads the
// error reply, instead of having its connection reset under its next send.
TEST_F(HttpServerTest, RefusedRequestsStillArrivingGetTheirErrorReply) {
  const std::string oversized_head =
      "POST /notify.php HTTP/1.1\r\nHost: h\r\nContent-Length: 20000\r\n\r\n";
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    milliseconds pause;
  } cases[] = {
      {"a GET in three pieces", {"GET /notify.php HTTP/1.1\r\n", "Host: h\r\n", "\r\n"}, 300ms},
      {"an oversized POST whose body streams in 4 KiB pieces",
       {oversized_head, std::string(4096, 'b'), std::string(4096, 'b'), std::string(4096, 'b'),
        std::string(4096, 'b'), std::string(20000 - 4 * 4096, 'b')},
       50ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Socket client = ConnectLoopback(server_.GetListeningPort());
    for (const std::string& piece : c.pieces) {
      const auto sent = client.SendAll(piece, kGenerous);
      ASSERT_TRUE(sent.ok()) << sent.status.Describe();
      std::this_thread::sleep_for(c.pause);
    }
    SocketError end = SocketError::kNone;
    EXPECT_EQ(ReadUpTo(client, std::string::npos, &end), kError);
    EXPECT_EQ(end, SocketError::kPeerClosed) << "the reply must end in a close, not a reset";
  }
  EXPECT_TRUE(WaitUntil([&] { return server_.GetConnectionCount() == 0; }));
  EXPECT_TRUE(relays_.Calls().empty());
}

// A client that keeps sending after its reply does not hold its connection object for ever.
TEST_F(HttpServerTest, AClientThatNeverStopsSendingIsClosedInTheEnd) {
  Socket client = ConnectLoopback(server_.GetListeningPort());
  ASSERT_TRUE(client.SendAll(std::string("GET / HTTP/1.1\r\n"), kGenerous).ok());
  EXPECT_EQ(ReadUpTo(client, std::string(kError).size()), kError);
  const std::string more(1024, 'x');
  const auto began = std::chrono::steady_clock::now();
  while (server_.GetConnectionCount() != 0 &&
         std::chrono::steady_clock::now() - began < kGenerous) {
    client.Send(more);  // fails once the server has closed
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(server_.GetConnectionCount(), 0);
}

TEST_F(HttpServerTest, LargestBodyIsRelayedWhole) {
  const std::string body(10000, 'b');
  EXPECT_EQ(Exchange(Post("/notify.php", body)), kOk);
  EXPECT_EQ(relays_.Calls(), (std::vector<RelayCall>{{"mail", "", body}}));
}

TEST_F(HttpServerTest, ClientThatLeavesMidRequestGetsNothingRelayed) {
  {
    Socket client = ConnectLoopback(server_.GetListeningPort());
    ASSERT_TRUE(client
                    .SendAll(std::string("POST /notify.php HTTP/1.1\r\nContent-Length: 9\r\n\r\na"),
                             kGenerous)
                    .ok());
    ASSERT_TRUE(WaitUntil([&] { return server_.GetConnectionCount() == 1; }));
  }
  EXPECT_TRUE(WaitUntil([&] { return server_.GetConnectionCount() == 0; }));
  EXPECT_TRUE(relays_.Calls().empty());
  // The object serves the next client afresh.
  EXPECT_EQ(Exchange(Post("/voiceNotify.php", "to=1")), kOk);
  EXPECT_EQ(relays_.Calls(), (std::vector<RelayCall>{{"voice", "K9", "to=1"}}));
}

TEST_F(HttpServerTest, ReplyReachesTheClientWhileTheRelayRunsAndStopWaitsForIt) {
  relays_.CloseGate();
  Socket client = ConnectLoopback(server_.GetListeningPort());
  ASSERT_TRUE(client.SendAll(Post("/notify.php", "a=b"), kGenerous).ok());

  // The whole reply arrives while the relay is still held.
  EXPECT_EQ(ReadUpTo(client, std::string(kOk).size()), kOk);
  ASSERT_TRUE(WaitUntil([&] { return relays_.Calls().size() == 1; }));
  EXPECT_EQ(relays_.returned.load(), 0);

  std::atomic<bool> opened{false};
  auto stop = std::async(std::launch::async, [&] {
    server_.Stop();
    return opened.load();
  });
  // Stop must not finish before the relay returns.
  ASSERT_TRUE(WaitUntil([&] { return server_.IsStopping(); }));
  opened = true;
  relays_.OpenGate();
  EXPECT_TRUE(stop.get());
  EXPECT_EQ(relays_.returned.load(), 1);
  EXPECT_FALSE(server_.IsRunning());
  // The connection ended after the relay.
  bool closed = false;
  EXPECT_EQ(ReadToClose(client, &closed), "");
  EXPECT_TRUE(closed);
}

// Clients that trickle a byte every second fill every connection object; a real post is
// served as soon as the first of them reaches the request deadline, and they get no reply.
TEST(HttpServerDeadlineTest, TricklingClientsDoNotShutOutARealPost) {
  testing_support::TempHome home;
  RecordingRelays relays;
  constexpr milliseconds kDeadline = 3s;
  CHttpServer server(0, &relays, LoopbackTuning(kDeadline));
  server.Start();
  const int port = server.GetListeningPort();
  ASSERT_NE(port, 0);

  constexpr int kTricklers = CServer::kPoolSize - 1;
  const auto connecting = std::chrono::steady_clock::now();
  std::vector<Socket> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    tricklers.push_back(ConnectLoopback(port));
    ASSERT_TRUE(tricklers.back().SendAll(std::string("POST /notify.php HTTP/1.1\r\nX"), kGenerous)
                    .ok());
  }
  // On a slow machine (a sanitizer build) the first tricklers may reach the deadline before
  // the last is accepted: the pool is then never full, and the post only waits less.
  ASSERT_TRUE(WaitUntil([&] {
    return server.GetConnectionCount() == kTricklers ||
           std::chrono::steady_clock::now() - connecting > kDeadline;
  }));
  std::atomic<bool> posted{false};
  std::thread trickle([&] {
    while (!posted.load()) {
      for (Socket& trickler : tricklers) trickler.Send(std::string("x"));
      std::this_thread::sleep_for(1s);
    }
  });

  // Every connection object is busy: the post is closed at once until one is free.
  const auto began = std::chrono::steady_clock::now();
  std::string reply;
  while (reply != kOk && std::chrono::steady_clock::now() - began < kDeadline + kGenerous) {
    Socket client = ConnectLoopback(port);
    client.SendAll(Post("/notify.php", "a=b"), kGenerous);
    bool closed = false;
    reply = ReadToClose(client, &closed);
    if (reply != kOk) std::this_thread::sleep_for(50ms);
  }
  const auto waited = std::chrono::steady_clock::now() - began;
  posted = true;
  trickle.join();
  ASSERT_EQ(reply, kOk);
  EXPECT_LT(waited, kDeadline + 3s);
  EXPECT_EQ(relays.Calls(), (std::vector<RelayCall>{{"mail", "", "a=b"}}));
  for (Socket& trickler : tricklers) {
    bool closed = false;
    EXPECT_EQ(ReadToClose(trickler, &closed), "");
    EXPECT_TRUE(closed);
  }
}

TEST(HttpServerConfigTest, VoiceKeyIsLoadedWhenTheServerStarts) {
  testing_support::TempHome home;
  const std::string dacs = home.config() + "/dacs.cfg";
  testing_support::WriteTextFile(dacs, "[DACSLIST]\r\nnumberDACS=0\r\ncallKey=first\r\n");
  RecordingRelays relays;
  CHttpServer server(0, &relays, LoopbackTuning());

  auto post = [&] {
    Socket client = ConnectLoopback(server.GetListeningPort());
    EXPECT_TRUE(client.SendAll(Post("/voiceNotify.php", "to=5"), kGenerous).ok());
    bool closed = false;
    EXPECT_EQ(ReadToClose(client, &closed), kOk);
  };

  server.Start();
  testing_support::WriteTextFile(dacs, "[DACSLIST]\r\nnumberDACS=0\r\ncallKey=second\r\n");
  post();  // the key read at start still holds
  server.Stop();
  server.Start();
  post();
  EXPECT_EQ(relays.Calls(),
            (std::vector<RelayCall>{{"voice", "first", "to=5"}, {"voice", "second", "to=5"}}));
}

}  // namespace
