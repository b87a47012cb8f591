/*
 * Tests the host facts the platform layer reports by checking them against the system's own calls:
 * the program path and its folder, the short host name, the effective user and the first
 * non-loopback IPv4 address. It also checks that DebugOutput writes one line per call to stderr,
 * and that EndProgram's exit hook intercepts the exit.
 */
#include "platform/system_facts.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/debug_output.h"
#include "platform/program_exit.h"

namespace platform {
namespace {

TEST(SystemFacts, OwnProgramPathNamesThisTestProgram) {
  const std::string path = OwnProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  // The file name must match this test binary's name, so renaming the build target breaks the
  // check.
  EXPECT_EQ(std::filesystem::path(path).filename(), "system_facts_test");
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(OwnProgramFolder(), std::filesystem::path(path).parent_path().string());
}

TEST(SystemFacts, ComputerNameIsTheShortHostName) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  const std::string name = ComputerName();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find('.'), std::string::npos);
  // The short name is the host name up to its first dot, so it must be a prefix of what
  // gethostname returns.
  EXPECT_EQ(std::string(host).substr(0, name.size()), name);
}

TEST(SystemFacts, UserNameBelongsToTheEffectiveUser) {
  const std::string name = UserName();
  ASSERT_FALSE(name.empty());
  const struct passwd* entry = getpwnam(name.c_str());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->pw_uid, geteuid());
}

TEST(SystemFacts, FirstIPv4AddressIsDottedAndNotLoopback) {
  const std::string address = FirstIPv4Address();
  // An empty result means no IPv4 interface besides loopback, and the test is skipped.
  if (address.empty()) GTEST_SKIP() << "no IPv4 interface besides loopback";
  struct in_addr parsed {};
  ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
  EXPECT_NE(address.rfind("127.", 0), 0u) << address;
}

TEST(DebugOutput, WritesOneLinePerCall) {
  testing::internal::CaptureStderr();
  DebugOutput("first");
  DebugOutput("second with blanks  ");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "first\nsecond with blanks  \n");
}

TEST(EndProgram, TheHookInterceptsTheExit) {
  int seen = -1;
  // Setting a hook returns the previous one, which is restored so later tests end the program
  // normally.
  auto previous = SetExitHookForTesting([&seen](int code) { seen = code; });
  EndProgram(3);
  EXPECT_EQ(seen, 3);
  SetExitHookForTesting(previous);
}

TEST(EndProgramDeathTest, WithoutAHookTheProcessEndsWithTheCode) {
  // EXPECT_EXIT runs the call in a child process, so the real exit does not end this test program.
  EXPECT_EXIT(EndProgram(7), testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace platform
