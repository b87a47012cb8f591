/*
 * Tests platform::Event in its two reset modes. A manual event stays set until Reset and releases
 * every waiter, while an auto-reset event is consumed by the one wait it releases. Timed waits
 * report kSignalled or kTimedOut, and an unbounded Wait returns once another thread sets the
 * event.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using platform::Event;
using std::chrono::milliseconds;

TEST(EventTest, TimedWaitTellsSignalledFromTimedOut) {
  struct Case {
    Event::ResetMode mode;
    bool initially_set;
    Event::WaitResult first;
    Event::WaitResult second;  // an auto-reset event is consumed by the first wait
  };
  const Case cases[] = {
      {Event::ResetMode::kManual, false, Event::WaitResult::kTimedOut,
       Event::WaitResult::kTimedOut},
      {Event::ResetMode::kManual, true, Event::WaitResult::kSignalled,
       Event::WaitResult::kSignalled},
      {Event::ResetMode::kAuto, false, Event::WaitResult::kTimedOut, Event::WaitResult::kTimedOut},
      {Event::ResetMode::kAuto, true, Event::WaitResult::kSignalled, Event::WaitResult::kTimedOut},
  };
  for (const Case& c : cases) {
    Event event(c.mode, c.initially_set);
    // A zero timeout only polls the current state.
    EXPECT_EQ(event.Wait(milliseconds(0)), c.first);
    // For an initially set auto event, the first wait consumed the signal, so this 1 ms wait times
    // out.
    EXPECT_EQ(event.Wait(milliseconds(1)), c.second);
  }
}

TEST(EventTest, ResetClearsAManualEvent) {
  Event event(Event::ResetMode::kManual);
  event.Set();
  EXPECT_TRUE(event.IsSet());
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  EXPECT_EQ(event.Wait(milliseconds(0)), Event::WaitResult::kTimedOut);
}

TEST(EventTest, SetFromAnotherThreadReleasesAnUnboundedWait) {
  Event event(Event::ResetMode::kAuto);
  // The setter may run before or after Wait starts; the wait must return either way.
  std::thread setter([&] { event.Set(); });
  event.Wait();
  setter.join();
  // The auto event's single release consumed it, so it reads as clear afterwards.
  EXPECT_FALSE(event.IsSet());
}

TEST(EventTest, ManualEventReleasesEveryWaiterAutoEventOneAtATime) {
  Event manual(Event::ResetMode::kManual);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      manual.Wait();
      ++released;
    });
  }
  // Some waiters may not be waiting yet, but a manual event stays set, so late arrivals pass too.
  manual.Set();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(released.load(), 4);

  // Each Set of an auto-reset event lets exactly one of the waiters through.
  Event automatic(Event::ResetMode::kAuto);
  std::atomic<int> passed{0};
  waiters.clear();
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      automatic.Wait();
      ++passed;
    });
  }
  for (int i = 0; i < 3; ++i) {
    automatic.Set();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This polls for up to 20 s for one more waiter to pass; a count above i + 1 would show that
    // one Set released several.
    while (passed.load() < i + 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(passed.load(), i + 1);
  }
  // Three Sets were delivered, so every waiter has been released and the joins return.
  for (std::thread& t : waiters) t.join();
}

}  // namespace
