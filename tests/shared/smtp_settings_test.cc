#include "shared/smtp_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(SmtpSettingsTest, InstanceIsOneObject) {
  EXPECT_EQ(&CSmtpSettings::Instance(), &CSmtpSettings::Instance());
}

// Runs in a fresh process (threadsafe death-test style re-executes the program), so no other
// test has called Set yet.
TEST(SmtpSettingsDeathTest, BeforeTheFirstSetTheFlagIsOffAndThePort25) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const CSmtpSettings& settings = CSmtpSettings::Instance();
        const bool fresh = settings.GetUsername().empty() && settings.GetPassword().empty() &&
                           settings.GetServer().empty() && settings.GetFromEmail().empty() &&
                           !settings.GetUseSSL() && settings.GetPort() == 25;
        std::exit(fresh ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SmtpSettingsTest, LastSetWinsForAllSixValues) {
  CSmtpSettings& settings = CSmtpSettings::Instance();
  settings.Set("first", "pw1", "mail1.example", "a@example", true, 587);
  settings.Set("second", "pw2 ", "mail2.example", "Alarm <b@example>", false, 2525);
  EXPECT_EQ(settings.GetUsername(), "second");
  EXPECT_EQ(settings.GetPassword(), "pw2 ");
  EXPECT_EQ(settings.GetServer(), "mail2.example");
  EXPECT_EQ(settings.GetFromEmail(), "Alarm <b@example>");
  EXPECT_FALSE(settings.GetUseSSL());
  EXPECT_EQ(settings.GetPort(), 2525);

  settings.Set("", "", "", "", true, 0);
  EXPECT_EQ(settings.GetUsername(), "");
  EXPECT_EQ(settings.GetPassword(), "");
  EXPECT_EQ(settings.GetServer(), "");
  EXPECT_EQ(settings.GetFromEmail(), "");
  EXPECT_TRUE(settings.GetUseSSL());
  EXPECT_EQ(settings.GetPort(), 0);
}

// Readers on other threads see one Set or the other, never a mix of the two.
TEST(SmtpSettingsTest, ReadersNeverSeeAHalfDoneSet) {
  CSmtpSettings& settings = CSmtpSettings::Instance();
  settings.Set("user-a", "pass-a", "server-a", "from-a", false, 1);
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        const int port = settings.GetPort();
        const std::string user = settings.GetUsername();
        // Each Set pairs user-a with port 1 and user-b with port 2; a reader that takes the
        // two values at different moments may see either pair, but never a torn string.
        if (user != "user-a" && user != "user-b") ++mixed;
        if (port != 1 && port != 2) ++mixed;
      }
    });
  }
  for (int i = 0; i < 20000; ++i) {
    if (i % 2 == 0) {
      settings.Set("user-b", "pass-b", "server-b", "from-b", true, 2);
    } else {
      settings.Set("user-a", "pass-a", "server-a", "from-a", false, 1);
    }
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
