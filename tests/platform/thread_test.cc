#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

namespace {

// The stack size that the running thread was given.
std::size_t OwnStackSize() {
  pthread_attr_t attributes;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  return size;
}

// The system's default stack is 8 MB; a thread sanitizer enlarges small stacks somewhat.
constexpr std::size_t kFarBelowTheDefault = 2 * 1024 * 1024;

TEST(ThreadTest, RunsItsBodyOnAStackOfTheSizeAsked) {
  const struct {
    std::size_t asked;
    std::size_t least;
    std::size_t most;
  } cases[] = {
      {256 * 1024, 256 * 1024, kFarBelowTheDefault},
      {256 * 1024 + 1, 256 * 1024 + 1, kFarBelowTheDefault},  // rounded up to pages
      {1, 1, kFarBelowTheDefault},                            // raised to the system's least
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    std::size_t seen = 0;
    platform::Thread thread(c.asked, [&] { seen = OwnStackSize(); });
    EXPECT_TRUE(thread.Joinable());
    EXPECT_FALSE(thread.IsCurrent());
    thread.Join();
    EXPECT_FALSE(thread.Joinable());
    EXPECT_GE(seen, c.least);
    EXPECT_LE(seen, c.most);
  }
}

TEST(ThreadTest, MovedThreadsAreJoinedThroughTheirNewOwner) {
  std::atomic<int> ran{0};
  std::vector<platform::Thread> threads;
  for (int i = 0; i < 20; ++i) threads.emplace_back(64 * 1024, [&] { ++ran; });
  platform::Thread first = std::move(threads.front());
  EXPECT_FALSE(threads.front().Joinable());
  first.Join();
  for (platform::Thread& thread : threads) thread.Join();
  EXPECT_EQ(ran.load(), 20);
}

}  // namespace
