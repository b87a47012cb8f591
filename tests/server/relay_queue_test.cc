#include "server/relay_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/http_server.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_home.h"
#include "tests/server/loopback_client.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::TempHome;
using testing_support::WaitUntil;

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Relays that record each form and hold every caller at a gate until the test lets some
// through or opens it.
class GatedRelays : public NotificationRelays {
 public:
  void RelayMail(const std::string& body) override { Pass("mail " + body); }
  void RelayVoice(const std::string& call_key, const std::string& body) override {
    Pass("voice " + call_key + " " + body);
  }

  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Lets `count` more callers through.
  void Let(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    passes_ += count;
    changed_.notify_all();
  }
  int InProgress() {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_progress_;
  }
  int MostAtOnce() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_at_once_;
  }
  std::vector<std::string> Relayed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return relayed_;
  }

 private:
  void Pass(const std::string& what) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++in_progress_;
    most_at_once_ = std::max(most_at_once_, in_progress_);
    changed_.wait(lock, [&] { return open_ || passes_ > 0; });
    if (!open_) --passes_;
    relayed_.push_back(what);
    --in_progress_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int passes_ = 0;
  int in_progress_ = 0;
  int most_at_once_ = 0;
  std::vector<std::string> relayed_;
};

TEST(RelayQueueTest, CallersReturnAtOnceAndEveryWorkerRelays) {
  TempHome home;
  GatedRelays relays;
  RelayQueue queue(&relays);
  queue.Start();
  const int mails = RelayQueue::kWorkers + 12;
  for (int i = 0; i < mails; ++i) queue.RelayMail("n=" + std::to_string(i));
  queue.RelayVoice("KEY", "to=1&body=x");

  // Every call above returned while the relays are held at the gate.
  ASSERT_TRUE(WaitUntil([&] { return relays.InProgress() == RelayQueue::kWorkers; }));
  EXPECT_EQ(queue.QueuedCount(), std::size_t(mails + 1 - RelayQueue::kWorkers));
  relays.Open();
  ASSERT_TRUE(WaitUntil([&] { return relays.Relayed().size() == std::size_t(mails + 1); }));
  EXPECT_EQ(relays.MostAtOnce(), RelayQueue::kWorkers);
  EXPECT_THAT(relays.Relayed(), testing::Contains("voice KEY to=1&body=x"));
  EXPECT_THAT(relays.Relayed(), testing::Contains("mail n=" + std::to_string(mails - 1)));
  queue.Stop();
  EXPECT_THAT(home.ReadAllLogs(), testing::Not(HasSubstr("Failed to send")));
}

TEST(RelayQueueTest, RelaysHeldUpDoNotHoldUpTheHttpConnections) {
  TempHome home;
  GatedRelays relays;
  RelayQueue queue(&relays);
  CServer::Tuning tuning;
  tuning.loopback_only = true;
  CHttpServer http(0, &queue, tuning);
  queue.Start();
  http.Start();
  // More posts than the server has connection objects, one after another, while every relay
  // is held: each is answered and closed without waiting for its relay.
  const int posts = CServer::kPoolSize + 100;
  for (int i = 0; i < posts; ++i) {
    platform::Socket client = testing_support::ConnectLoopback(http.GetListeningPort());
    const std::string form = "n=" + std::to_string(i);
    const std::string post =
        "POST /notify.php HTTP/1.1\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" +
        form;
    ASSERT_TRUE(client.SendAll(post.data(), post.size(), 20s).ok());
    bool closed = false;
    const std::string reply = testing_support::ReadToClose(client, &closed);
    ASSERT_TRUE(closed) << i;
    ASSERT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << i << " " << reply;
  }
  EXPECT_EQ(relays.InProgress(), RelayQueue::kWorkers);
  relays.Open();
  ASSERT_TRUE(WaitUntil([&] { return relays.Relayed().size() == std::size_t(posts); }));
  http.Stop();
  queue.Stop();
}

TEST(RelayQueueTest, FormsThatFindTheQueueFullOrStoppingAreLoggedAsNotSent) {
  TempHome home;
  GatedRelays relays;
  {
    RelayQueue queue(&relays, 3);
    // No worker yet: the first three wait, the next two find the queue full.
    for (const char* body : {"n=1", "n=2", "n=3", "n=4", "n=5\nforged"}) queue.RelayMail(body);
    queue.RelayVoice("KEY", "n=6");
    std::string log = home.ReadAllLogs();
    EXPECT_EQ(Count(log, "level 1:Notification queue full (3 forms)"), 1) << log;
    for (const char* line :
         {"level 1:Failed to sendn=4\r\n", "level 1:Failed to sendn=5\\nforged\r\n",
          "level 1:Failed to sendn=6\r\n"}) {
      EXPECT_EQ(Count(log, line), 1) << line << "\n" << log;
    }
    EXPECT_EQ(Count(log, "Failed to send"), 3) << log;

    // A stop logs the three still queued; a form posted after it is logged at once.
    queue.Stop();
    queue.RelayMail("n=7");
    log = home.ReadAllLogs();
    EXPECT_EQ(Count(log, "level 1:Service stopping: 3 queued notifications are not sent\r\n"), 1)
        << log;
    for (int n = 1; n <= 7; ++n) {
      EXPECT_EQ(Count(log, "level 1:Failed to sendn=" + std::to_string(n)), 1) << n << "\n" << log;
    }
    EXPECT_EQ(Count(log, "Failed to send"), 7) << log;
  }
  EXPECT_TRUE(relays.Relayed().empty());
}

// The note comes once per spell of a full queue, however slots free up meanwhile; a new spell
// begins only once the queue has drained below half of its capacity.
TEST(RelayQueueTest, TheQueueFullNoteComesOncePerSpell) {
  TempHome home;
  GatedRelays relays;
  const std::size_t capacity = 100;
  RelayQueue queue(&relays, capacity);
  queue.Start();
  int posted = 0;
  const auto fill = [&] {
    while (queue.QueuedCount() < capacity) queue.RelayMail("n=" + std::to_string(posted++));
  };
  const auto refuse = [&](const std::string& body) {
    queue.RelayMail(body);
    return Count(home.ReadAllLogs(), "level 1:Notification queue full (100 forms)");
  };
  for (int i = 0; i < RelayQueue::kWorkers; ++i) queue.RelayMail("n=" + std::to_string(posted++));
  ASSERT_TRUE(WaitUntil([&] { return relays.InProgress() == RelayQueue::kWorkers; }));

  const struct {
    int let_through;           // relays that end before the queue is filled up
    std::size_t queued_after;  // forms still queued once they have ended
    int notes;                 // notes written so far, after one more form is refused
  } steps[] = {
      {0, 0, 1},    // the first spell
      {1, 99, 1},   // a slot freed and taken again: the same spell
      {50, 50, 1},  // drained to half: still the same spell
      {51, 49, 2},  // drained below half: a new spell
      {1, 99, 2},
  };
  int refused = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.let_through);
    relays.Let(step.let_through);
    ASSERT_TRUE(WaitUntil([&] { return queue.QueuedCount() == step.queued_after; }))
        << queue.QueuedCount();
    fill();
    EXPECT_EQ(refuse("refused=" + std::to_string(refused++)), step.notes);
  }
  const std::string log = home.ReadAllLogs();
  for (int n = 0; n < refused; ++n) {
    EXPECT_EQ(Count(log, "level 1:Failed to sendrefused=" + std::to_string(n) + "\r\n"), 1) << n;
  }
  relays.Open();
  ASSERT_TRUE(WaitUntil([&] { return relays.Relayed().size() == std::size_t(posted); }));
  queue.Stop();
  EXPECT_EQ(Count(home.ReadAllLogs(), "Failed to send"), refused);
}

// Relays that throw for some forms, as an allocation failure would.
class ThrowingRelays : public NotificationRelays {
 public:
  void RelayMail(const std::string& body) override {
    if (body == "bad_alloc") throw std::bad_alloc();
    if (body == "runtime") throw std::runtime_error("broken form");
    if (body == "int") throw 7;
    std::lock_guard<std::mutex> lock(mutex_);
    relayed_.push_back(body);
  }
  void RelayVoice(const std::string&, const std::string&) override {
    throw std::runtime_error("voice broken");
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return relayed_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> relayed_;
};

TEST(RelayQueueTest, ARelayThatThrowsIsLoggedAndTheWorkersGoOn) {
  TempHome home;
  ThrowingRelays relays;
  RelayQueue queue(&relays);
  queue.Start();
  // More throwing forms than workers: a worker that died with its form would leave the
  // good forms behind.
  for (int round = 0; round < RelayQueue::kWorkers; ++round) {
    queue.RelayMail("bad_alloc");
    queue.RelayMail("runtime");
    queue.RelayMail("int");
    queue.RelayVoice("KEY", "voice");
  }
  for (int i = 0; i < 10; ++i) queue.RelayMail("good");
  ASSERT_TRUE(WaitUntil([&] { return relays.Count() == 10u; }));
  queue.Stop();
  const std::string log = home.ReadAllLogs();
  const int workers = RelayQueue::kWorkers;
  EXPECT_EQ(Count(log, "level 1:Notification relay failed: std::bad_alloc\r\n"), workers) << log;
  EXPECT_EQ(Count(log, "level 1:Notification relay failed: broken form\r\n"), workers);
  EXPECT_EQ(Count(log, "level 1:Notification relay failed: unknown error\r\n"), workers);
  EXPECT_EQ(Count(log, "level 1:Notification relay failed: voice broken\r\n"), workers);
  EXPECT_EQ(Count(log, "level 1:Failed to send"), 4 * workers);
}

TEST(RelayQueueTest, TheStopCheckTurnsTrueAtRequestStopAndAStartClearsIt) {
  TempHome home;
  GatedRelays relays;
  RelayQueue queue(&relays);
  queue.Start();
  EXPECT_FALSE(queue.IsStopping());
  queue.RequestStop();
  EXPECT_TRUE(queue.IsStopping());
  queue.Stop();
  queue.Start();
  EXPECT_FALSE(queue.IsStopping());
  queue.RelayMail("again");
  ASSERT_TRUE(WaitUntil([&] { return relays.InProgress() == 1; }));
  relays.Open();
  queue.Stop();
  EXPECT_THAT(relays.Relayed(), testing::ElementsAre("mail again"));
}

}  // namespace
