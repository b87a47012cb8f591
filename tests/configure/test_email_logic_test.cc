/*
 * Exercises TestEmailLogic, which sends a test mail with the process-wide CSmtpSettings to the
 * recipients typed into the field set and, on success, writes the current local date as the
 * last-good-test text into the store and saves it. A local SmtpTestServer supplies delivery,
 * refused recipients, login and STARTTLS, and a FakeClock sets the date. RecordingPrompts logs
 * messages into the same event list as the busy callback, so the order busy, idle, message can be
 * checked. Failures leave both the store and the file as they were. The client's test options are
 * installed by pointer and cleared by the fixture destructor.
 */
#include "configure/test_email_logic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/prompts.h"
#include "shared/dacs_config.h"
#include "shared/smtp_settings.h"
#include "tests/fixtures/local_seconds.h"
#include "tests/fixtures/smtp_test_server.h"
#include "tests/fixtures/temp_home.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using L = TestEmailLogic;
using testing_support::SmtpTestServer;

// The texts the logic shows, compared verbatim.
constexpr char kSuccess[] =
    "Test email sent sucessfully. Please confirm that you have received it.";
constexpr char kFailure[] =
    "Failed to send test email. Check your email settings and send address and check that "
    "outbound mail is not blocked from this computer.";

// Answers every message and records, in one line with the busy calls, what happened when.
class RecordingPrompts : public platform::Prompts {
 public:
  explicit RecordingPrompts(std::vector<std::string>& events)
      : events_(events), previous_(platform::InstallPrompts(this)) {}
  ~RecordingPrompts() override { platform::InstallPrompts(previous_); }
  platform::PromptAnswer Show(std::string_view text, platform::PromptButtons, platform::PromptIcon,
                              int) override {
    events_.emplace_back(text);
    if (on_show) on_show();
    return platform::PromptAnswer::kOk;
  }

  // Runs while a message is up (before it is dismissed).
  std::function<void()> on_show;

 private:
  std::vector<std::string>& events_;
  platform::Prompts* previous_;
};

class TestEmailLogicTest : public ::testing::Test {
 protected:
  // Declaration order builds clock_ before use_clock_ installs it, and events_ before prompts_,
  // which holds a reference to it. OnInitDialog runs in the body, so the fields hold the opening
  // texts before any test starts.
  TestEmailLogicTest() : config_(home_.config()), clock_(LocalSeconds(2022, 6, 7)) {
    config_.SetSMTPLastGoodTest("05-04 2021");
    logic_.OnInitDialog(fields_);
  }
  // The options are locals of a test, so the pointer is cleared before they go out of scope.
  ~TestEmailLogicTest() override { TestEmailLogic::SetClientOptionsForTesting(nullptr); }

  std::string DacsValue(const std::string& key) const {
    return platform::GetProfileString("DACSLIST", key, "<none>", 512, home_.config() + "/dacs.cfg");
  }

  // The callback logs "busy" and "idle" into events_, interleaved with the prompts.
  bool Send() {
    return logic_.SendTestEmail(fields_,
                                [this](bool busy) { events_.push_back(busy ? "busy" : "idle"); });
  }

  testing_support::TempHome home_;
  CDacsConfig config_;
  platform::FakeClock clock_;
  platform::ScopedClockForTesting use_clock_{clock_};
  TestEmailLogic logic_{config_};
  MemoryExchangeFields fields_;
  std::vector<std::string> events_;
  RecordingPrompts prompts_{events_};
};

TEST_F(TestEmailLogicTest, OpensWithAnEmptyRecipientAndThePreparedMessage) {
  EXPECT_EQ(fields_.FieldText(L::kTo), "");
  EXPECT_EQ(fields_.FieldText(L::kMessage),
            "The reception of this message verifies that the Halvorine Server can send email and "
            "text alarm notifications using the configuration parameters that have been "
            "entered.");
}

// With no user name the client does not log in, even at a server that offers login; with a user
// name it logs in as that user. Both comma-separated recipients become envelope recipients, and
// the edited message follows the header's blank line.
TEST_F(TestEmailLogicTest, AGoodTestSendsTheMailThenStoresTheDateAndSaves) {
  struct Case {
    const char* what;
    std::string user, password;
    bool server_auth;
    std::string logged_in_as;
  };
  const Case cases[] = {
      {"no user name: no login", "", "", false, ""},
      {"no user name at a server offering login", "", "", true, ""},
      {"user name: login", "mailer", "s3cret", true, "mailer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events_.clear();
    // Removed so that the file checked below comes from this case's save.
    std::filesystem::remove(home_.config() + "/dacs.cfg");
    config_.SetSMTPLastGoodTest("05-04 2021");
    SmtpTestServer::Options options;
    options.auth = c.server_auth;
    options.user = "mailer";
    options.password = "s3cret";
    SmtpTestServer server(options);
    ASSERT_NE(server.port(), 0);
    CSmtpSettings::Instance().Set(c.user, c.password, "127.0.0.1", "alarm@example.com", false,
                                  server.port());
    fields_.texts[L::kTo] = "ops@example.com, night@example.com";
    fields_.texts[L::kMessage] = "Edited message.";

    EXPECT_TRUE(Send());
    EXPECT_THAT(events_, ElementsAre("busy", "idle", kSuccess));
    const auto messages = server.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].mail_from, "alarm@example.com");
    EXPECT_THAT(messages[0].recipients, ElementsAre("ops@example.com", "night@example.com"));
    EXPECT_EQ(messages[0].auth_user, c.logged_in_as);
    EXPECT_EQ(messages[0].read_subject, TestEmailLogic::kSubject);
    EXPECT_THAT(messages[0].data, HasSubstr("\r\n\r\nEdited message."));
    EXPECT_EQ(config_.GetSMTPLastGoodTest(), "06-07 2022");
    EXPECT_EQ(DacsValue("SMTPLastGoodTest"), "06-07 2022");
  }
}

// Two sends reach the server as two messages, and the later clock date replaces the stored one.
TEST_F(TestEmailLogicTest, EachSendIsANewConversationAndALaterDayReplacesTheDate) {
  SmtpTestServer server(SmtpTestServer::Options{});
  ASSERT_NE(server.port(), 0);
  CSmtpSettings::Instance().Set("", "", "127.0.0.1", "alarm@example.com", false, server.port());
  fields_.texts[L::kTo] = "ops@example.com";
  EXPECT_TRUE(Send());
  clock_.Set(LocalSeconds(2023, 1, 9));
  EXPECT_TRUE(Send());
  EXPECT_EQ(server.WaitForMessages(2).size(), 2u);
  EXPECT_EQ(DacsValue("SMTPLastGoodTest"), "01-09 2023");
}

// A refused recipient, an empty recipient, a refused login and a closed port each give busy, idle,
// then the failure message, store no date and create no config file.
TEST_F(TestEmailLogicTest, AFailedTestShowsItsMessageAndStoresNothing) {
  SmtpTestServer::Options options;
  options.auth = true;
  options.user = "mailer";
  options.password = "s3cret";
  options.refused_recipients = {"gone@example.com"};
  SmtpTestServer server(options);
  ASSERT_NE(server.port(), 0);
  int closed_port = 0;
  {
    SmtpTestServer gone(SmtpTestServer::Options{});
    closed_port = gone.port();
  }
  ASSERT_NE(closed_port, 0);
  // The fixture leaves a refused login unanswered; short waits keep that case quick.
  CSmtpClient::TestingOptions quick;
  quick.reply_bound = std::chrono::milliseconds(1000);
  // Held by pointer, so quick must outlive every send; the fixture destructor clears the pointer.
  TestEmailLogic::SetClientOptionsForTesting(&quick);

  struct Case {
    const char* what;
    std::string user, password, to;
    int port;
  };
  const Case cases[] = {
      {"refused recipient", "", "", "gone@example.com", server.port()},
      {"empty recipient", "", "", "", server.port()},
      {"refused login", "mailer", "wrong", "ops@example.com", server.port()},
      {"nobody listening", "", "", "ops@example.com", closed_port},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events_.clear();
    CSmtpSettings::Instance().Set(c.user, c.password, "127.0.0.1", "alarm@example.com", false,
                                  c.port);
    fields_.texts[L::kTo] = c.to;
    EXPECT_FALSE(Send());
    EXPECT_THAT(events_, ElementsAre("busy", "idle", kFailure));
    EXPECT_EQ(config_.GetSMTPLastGoodTest(), "05-04 2021");
    EXPECT_FALSE(std::filesystem::exists(home_.config() + "/dacs.cfg"));
  }
  EXPECT_TRUE(server.Messages().empty());
}

// The overload without a busy callback records no busy or idle events. The mail went, so the
// result is still true and the success message comes before the save error.
TEST_F(TestEmailLogicTest, AGoodTestWhoseSaveFailsSaysSo) {
  SmtpTestServer server(SmtpTestServer::Options{});
  ASSERT_NE(server.port(), 0);
  CSmtpSettings::Instance().Set("", "", "127.0.0.1", "alarm@example.com", false, server.port());
  // A configuration folder that cannot be created: its parent is a plain file.
  testing_support::WriteTextFile(home_.home() + "/blocked", "x");
  CDacsConfig blocked(home_.home() + "/blocked/config");
  TestEmailLogic logic(blocked);
  logic.OnInitDialog(fields_);
  fields_.texts[L::kTo] = "ops@example.com";
  EXPECT_TRUE(logic.SendTestEmail(fields_));
  EXPECT_THAT(events_, ElementsAre(kSuccess, "Unable to save configuration."));
  EXPECT_EQ(server.WaitForMessages(1).size(), 1u);
}

// A recipient containing a line break is refused before any connection: the only event is its
// message, with no busy or idle.
TEST_F(TestEmailLogicTest, ARecipientThatIsNotOneLineSendsNothing) {
  SmtpTestServer server(SmtpTestServer::Options{});
  ASSERT_NE(server.port(), 0);
  CSmtpSettings::Instance().Set("", "", "127.0.0.1", "alarm@example.com", false, server.port());
  for (const char* to : {"ops@example.com\r\nRCPT TO:<x@example.com>", "ops@example.com\n"}) {
    SCOPED_TRACE(to);
    events_.clear();
    fields_.texts[L::kTo] = to;
    EXPECT_FALSE(Send());
    EXPECT_THAT(events_, ElementsAre("Enter one line of text for the recipient (To)."));
  }
  EXPECT_EQ(config_.GetSMTPLastGoodTest(), "05-04 2021");
  EXPECT_TRUE(server.Messages().empty());
}

// A success message left up over midnight: the date is the one of its dismissal.
TEST_F(TestEmailLogicTest, TheStoredDateIsTheOneWhenTheSuccessMessageIsDismissed) {
  SmtpTestServer server(SmtpTestServer::Options{});
  ASSERT_NE(server.port(), 0);
  CSmtpSettings::Instance().Set("", "", "127.0.0.1", "alarm@example.com", false, server.port());
  fields_.texts[L::kTo] = "ops@example.com";
  // The clock reads 23:59 when sending, and the message moves it past midnight, so the stored date
  // is the following day's.
  clock_.Set(LocalSeconds(2022, 6, 7, 23, 59));
  prompts_.on_show = [this] { clock_.Set(LocalSeconds(2022, 6, 8, 0, 1)); };
  EXPECT_TRUE(Send());
  EXPECT_THAT(events_, ElementsAre("busy", "idle", kSuccess));
  EXPECT_EQ(config_.GetSMTPLastGoodTest(), "06-08 2022");
  EXPECT_EQ(DacsValue("SMTPLastGoodTest"), "06-08 2022");
}

// The test runs with the SSL setting as the server would: encrypted where it is set.
TEST_F(TestEmailLogicTest, UseSslEncryptsTheTestOrFailsWithoutStartTls) {
  const std::string certificates = testing_support::MakeTempFolder("halvorine-cert-");
  ASSERT_TRUE(testing_support::MakeTestCertificate(certificates, "DNS:localhost,IP:127.0.0.1"));
  CSmtpClient::TestingOptions trust;
  trust.extra_ca_file = certificates + "/cert.pem";
  TestEmailLogic::SetClientOptionsForTesting(&trust);

  struct Case {
    const char* what;
    bool starttls;
    bool sent;
  };
  for (const Case& c :
       {Case{"STARTTLS offered", true, true}, Case{"STARTTLS not offered", false, false}}) {
    SCOPED_TRACE(c.what);
    events_.clear();
    SmtpTestServer::Options options;
    options.starttls = c.starttls;
    options.cert_file = certificates + "/cert.pem";
    options.key_file = certificates + "/key.pem";
    options.auth = true;
    options.user = "mailer";
    options.password = "s3cret";
    SmtpTestServer server(options);
    ASSERT_NE(server.port(), 0);
    CSmtpSettings::Instance().Set("mailer", "s3cret", "127.0.0.1", "alarm@example.com", true,
                                  server.port());
    fields_.texts[L::kTo] = "ops@example.com";
    // With SSL on and no STARTTLS offered, the send fails and nothing is delivered, so the client
    // does not fall back to plain text.
    EXPECT_EQ(Send(), c.sent);
    EXPECT_THAT(events_, ElementsAre("busy", "idle", c.sent ? kSuccess : kFailure));
    if (c.sent) {
      EXPECT_EQ(server.WaitForMessages(1).size(), 1u);
    } else {
      EXPECT_TRUE(server.Messages().empty());
    }
  }
  // The error_code overload keeps a failed cleanup from throwing.
  std::error_code ignored;
  std::filesystem::remove_all(certificates, ignored);
}

// The text is the two-digit month, a dash, the two-digit day, a space and the four-digit year of
// the given local time.
TEST(TestEmailLastGoodTestText, IsMonthDayAndYearOfTheLocalDate) {
  struct Case {
    int year, month, day;
    const char* text;
  };
  for (const Case& c : {Case{2022, 6, 7, "06-07 2022"}, Case{2022, 12, 31, "12-31 2022"},
                        Case{2009, 1, 5, "01-05 2009"}}) {
    EXPECT_EQ(TestEmailLogic::LastGoodTestText(LocalSeconds(c.year, c.month, c.day)), c.text);
  }
}

}  // namespace
