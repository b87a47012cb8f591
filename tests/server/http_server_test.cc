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

CServer::Tuning LoopbackTuning() {
  CServer::Tuning tuning;
  tuning.loopback_only = true;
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
