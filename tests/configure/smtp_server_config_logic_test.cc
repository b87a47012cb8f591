/*
 * Exercises the toolkit-free logic behind the mail-server settings dialog, using an in-memory
 * field set and a CDacsConfig store rooted in a temporary home. The fixture fills the store with a
 * full set of mail settings, an alarm port and a last-good-test text. Each test opens the logic
 * with OnInitDialog, edits field texts directly, then calls a handler (Login box, Show/Hide, the
 * Sendgrid template, OK, the server-side test) and checks the fields, the store, the process-wide
 * CSmtpSettings and the captured prompts. OK changes the store only in memory; nothing reaches the
 * config file until Save is called. A refused field leaves the store as it was, takes the focus
 * and also keeps the test button from running.
 */
#include "configure/smtp_server_config_logic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/prompts.h"
#include "shared/dacs_config.h"
#include "shared/smtp_settings.h"
#include "tests/fixtures/temp_home.h"
#include "tests/shared/config_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using L = SmtpServerConfigLogic;

// Members are built in declaration order: home_ first so config_ can take its folder in the
// constructor, and config_ before logic_, which is built from it.
class SmtpServerConfigLogicTest : public ::testing::Test {
 protected:
  // Every value the dialog shows is seeded here, in memory only, so tests compare against known
  // values and the config file stays empty until a test saves.
  SmtpServerConfigLogicTest() : config_(home_.config()) {
    config_.SetSMTPSettings("mail.example.com", "mailer", "s3cret", "alarm@example.com", true, 587);
    config_.SetMonitorServerAlarmTCPPort(8080);
    config_.SetSMTPLastGoodTest("05-04 2021");
  }

  // Uses the fixture's logic_ and fields_, so loops call it once per case to refill the fields
  // from the store and start each case from the same point.
  void Open() { logic_.OnInitDialog(fields_); }
  std::string Field(int id) const { return fields_.FieldText(id); }

  // The store's mail settings in one comparable line.
  std::string Stored() const {
    // Order is server, user, password, from, ssl or plain, mail port, alarm port, last good test;
    // an empty user and password show up as "||" between the server and the from address.
    return config_.GetSMTPServer() + "|" + config_.GetSMTPUsername() + "|" +
           config_.GetSMTPPassword() + "|" + config_.GetSMTPFromEmail() + "|" +
           (config_.IsSMTPUseSSL() ? "ssl" : "plain") + "|" +
           std::to_string(config_.GetSMTPTCPMailPort()) + "|" +
           std::to_string(config_.GetMonitorServerAlarmTCPPort()) + "|" +
           config_.GetSMTPLastGoodTest();
  }

  testing_support::TempHome home_;
  CDacsConfig config_;
  SmtpServerConfigLogic logic_{config_};
  MemoryExchangeFields fields_;
  // Lives for the whole test; a ScriptedPrompts made inside a test takes the messages while it
  // exists, so checks that this one stays empty prove that no message was shown elsewhere.
  platform::ScriptedPrompts prompts_;
};

// A non-empty stored user name opens with Login checked ("1") and editable login fields; an empty
// one opens with Login clear ("0") and read-only fields. The password is filled and masked in both
// cases.
TEST_F(SmtpServerConfigLogicTest, OpeningShowsTheStoreAndFollowsTheStoredUserName) {
  struct Case {
    std::string user;
    const char* login;
    bool read_only;
  };
  for (const Case& c : {Case{"mailer", "1", false}, Case{"", "0", true}}) {
    SCOPED_TRACE("user '" + c.user + "'");
    config_.SetSMTPSettings("mail.example.com", c.user, "s3cret", "alarm@example.com", true, 587);
    MemoryExchangeFields fields;
    // A fresh logic and field set per case, so the Login state of the first case cannot carry into
    // the second.
    SmtpServerConfigLogic logic(config_);
    logic.OnInitDialog(fields);
    EXPECT_EQ(fields.FieldText(L::kLogin), c.login);
    EXPECT_EQ(fields.IsReadOnly(L::kUserName), c.read_only);
    EXPECT_EQ(fields.IsReadOnly(L::kPassword), c.read_only);
    EXPECT_EQ(fields.FieldText(L::kUserName), c.user);
    EXPECT_EQ(fields.FieldText(L::kPassword), "s3cret");
    EXPECT_TRUE(fields.IsMasked(L::kPassword));
    EXPECT_EQ(fields.FieldText(L::kServer), "mail.example.com");
    EXPECT_EQ(fields.FieldText(L::kFrom), "alarm@example.com");
    EXPECT_EQ(fields.FieldText(L::kMailPort), "587");
    EXPECT_EQ(fields.FieldText(L::kAlarmPort), "8080");
    EXPECT_EQ(fields.FieldText(L::kLastGoodTest), "05-04 2021");
    EXPECT_EQ(fields.FieldText(L::kSsl), "1");
  }
  EXPECT_THAT(prompts_.texts(), IsEmpty());
}

// Only the exact stored text "1" checks the box: "true", "yes", "0" and an empty value all leave
// it clear.
TEST_F(SmtpServerConfigLogicTest, OnlyAStoredSslText1ChecksTheSslBox) {
  struct Case {
    const char* stored;
    const char* box;
  };
  for (const Case& c :
       {Case{"1", "1"}, Case{"true", "0"}, Case{"0", "0"}, Case{"yes", "0"}, Case{"", "0"}}) {
    SCOPED_TRACE(std::string("SMTPUseSSL=") + c.stored);
    // The file is written directly so the raw SMTPUseSSL text reaches Load unchanged, which the
    // setter API could not produce.
    testing_support::WriteTextFile(
        home_.config() + "/dacs.cfg",
        std::string("[DACSLIST]\r\nnumberDACS=0\r\nSMTPUseSSL=") + c.stored + "\r\n");
    CDacsConfig config(home_.config());
    ASSERT_TRUE(config.Load());
    MemoryExchangeFields fields;
    SmtpServerConfigLogic logic(config);
    logic.OnInitDialog(fields);
    EXPECT_EQ(fields.FieldText(L::kSsl), c.box);
  }
}

// Toggling Login only switches the read-only state; the user name and password texts stay as they
// were in both directions.
TEST_F(SmtpServerConfigLogicTest, LoginBoxSwitchesTheLoginFieldsAndKeepsTheirTexts) {
  Open();
  fields_.SetFieldText(L::kLogin, "0");
  logic_.OnBnClickedLogin(fields_);
  EXPECT_TRUE(fields_.IsReadOnly(L::kUserName));
  EXPECT_TRUE(fields_.IsReadOnly(L::kPassword));
  EXPECT_EQ(Field(L::kUserName), "mailer");
  EXPECT_EQ(Field(L::kPassword), "s3cret");
  fields_.SetFieldText(L::kLogin, "1");
  logic_.OnBnClickedLogin(fields_);
  EXPECT_FALSE(fields_.IsReadOnly(L::kUserName));
  EXPECT_FALSE(fields_.IsReadOnly(L::kPassword));
}

// Port texts are accepted with surrounding spaces (" 2525 " is stored as 2525, " 8081" as 8081),
// an empty From and a password with a space are stored as typed, SSL "0" stores plain, and the
// last-good-test text is untouched.
TEST_F(SmtpServerConfigLogicTest, OkStoresTheFieldsAsTypedWithoutSaving) {
  Open();
  fields_.texts[L::kServer] = "relay.example.org";
  fields_.texts[L::kUserName] = "night";
  fields_.texts[L::kPassword] = "p w";
  fields_.texts[L::kFrom] = "";
  fields_.texts[L::kMailPort] = " 2525 ";
  fields_.texts[L::kAlarmPort] = " 8081";
  fields_.texts[L::kSsl] = "0";
  ASSERT_TRUE(logic_.OnBnClickedOk(fields_));
  EXPECT_EQ(Stored(), "relay.example.org|night|p w||plain|2525|8081|05-04 2021");
  // OK wrote nothing to disk; only a Save would.
  EXPECT_EQ(testing_support::ReadTextFile(home_.config() + "/dacs.cfg"), "");
  EXPECT_THAT(prompts_.texts(), IsEmpty());
}

// With Login clear, OK stores an empty user name and password however the fields read, and the
// store then reopens with Login clear because its user name is empty.
TEST_F(SmtpServerConfigLogicTest,
       OkWithLoginClearStoresNoCredentialsAndTheNextOpeningShowsItClear) {
  Open();
  fields_.texts[L::kLogin] = "0";
  fields_.texts[L::kSsl] = "0";
  logic_.OnBnClickedLogin(fields_);
  // Show/Hide leaves the password editable even with Login clear; the typing is dropped.
  logic_.OnShowHidePassword(fields_);
  EXPECT_FALSE(fields_.IsReadOnly(L::kPassword));
  fields_.texts[L::kPassword] = "typed anyway";
  ASSERT_TRUE(logic_.OnBnClickedOk(fields_));
  EXPECT_EQ(Stored(), "mail.example.com|||alarm@example.com|plain|587|8080|05-04 2021");

  // Saving is needed because OK writes nothing; the "?" default would show up if the key had not
  // been written.
  ASSERT_TRUE(config_.Save(0));
  EXPECT_EQ(
      platform::GetProfileString("DACSLIST", "SMTPUseSSL", "?", 16, home_.config() + "/dacs.cfg"),
      "0");

  MemoryExchangeFields reopened;
  SmtpServerConfigLogic logic(config_);
  logic.OnInitDialog(reopened);
  EXPECT_EQ(reopened.FieldText(L::kLogin), "0");
  EXPECT_TRUE(reopened.IsReadOnly(L::kUserName));
  EXPECT_EQ(reopened.FieldText(L::kPassword), "");
}

// A port text that is not an integer ("25x", an empty alarm port, or a number too large for an
// int) gets "Enter an integer." and the focus, and leaves the store as it was.
TEST_F(SmtpServerConfigLogicTest, OkWithAMalformedPortStoresNothingUntilCorrected) {
  const std::string before = Stored();
  struct Case {
    int field;
    const char* text;
  };
  for (const Case& c :
       {Case{L::kMailPort, "25x"}, Case{L::kAlarmPort, ""}, Case{L::kMailPort, "99999999999"}}) {
    SCOPED_TRACE(c.text);
    // A fresh prompt recorder per case, so each case must show exactly one message.
    platform::ScriptedPrompts prompts;
    Open();
    fields_.texts[L::kServer] = "other.example.com";
    fields_.texts[L::kLogin] = "0";
    fields_.texts[c.field] = c.text;
    EXPECT_FALSE(logic_.OnBnClickedOk(fields_));
    EXPECT_THAT(prompts.texts(), ElementsAre("Enter an integer."));
    EXPECT_EQ(fields_.focused, c.field);
    EXPECT_EQ(Stored(), before);
    // Nor does the test button run a test with it.
    int runs = 0;
    logic_.OnServerSideEmailTest(fields_, [&] { ++runs; });
    EXPECT_EQ(runs, 0);
  }
  // The fields still hold the last case's edits (other server, Login clear), so correcting both
  // ports is all OK needs before it stores them.
  fields_.texts[L::kMailPort] = "26";
  fields_.texts[L::kAlarmPort] = "81";
  ASSERT_TRUE(logic_.OnBnClickedOk(fields_));
  EXPECT_EQ(Stored(), "other.example.com|||alarm@example.com|ssl|26|81|05-04 2021");
}

// A mail port that no TCP connection can use is refused with the device editor's port prompt
// before anything reaches the store or the process-wide mail settings.
TEST_F(SmtpServerConfigLogicTest, MailPortOutsideTheTcpRangeIsRefusedBeforeStoringOrTesting) {
  // Ports 0, 65536, 99999 and -25 are each refused twice with "Invalid data:Port", once by OK and
  // once by the test button, while 1 and 65535 pass both. The process-wide settings are preset so
  // it can be seen that a refused test does not overwrite them.
  const std::string before = Stored();
  CSmtpSettings::Instance().Set("u", "p", "untouched.example.com", "f@example.com", false, 25);
  for (const char* port : {"0", "65536", "99999", "-25"}) {
    SCOPED_TRACE(port);
    platform::ScriptedPrompts prompts;
    Open();
    fields_.texts[L::kServer] = "other.example.com";
    fields_.texts[L::kMailPort] = port;
    // Cleared first so the check below proves that OK moved the focus.
    fields_.focused = 0;
    EXPECT_FALSE(logic_.OnBnClickedOk(fields_));
    EXPECT_EQ(fields_.focused, L::kMailPort);
    int runs = 0;
    logic_.OnServerSideEmailTest(fields_, [&] { ++runs; });
    EXPECT_EQ(runs, 0);
    EXPECT_THAT(prompts.texts(), ElementsAre("Invalid data:Port", "Invalid data:Port"));
    EXPECT_EQ(Stored(), before);
    EXPECT_EQ(CSmtpSettings::Instance().GetServer(), "untouched.example.com");
  }
  // No inner recorder here, so any message at the boundary values would land in the fixture's
  // prompts_, which is checked empty at the end.
  for (const char* port : {"1", "65535"}) {
    SCOPED_TRACE(port);
    Open();
    fields_.texts[L::kMailPort] = port;
    int runs = 0;
    logic_.OnServerSideEmailTest(fields_, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(logic_.OnBnClickedOk(fields_));
    EXPECT_EQ(config_.GetSMTPTCPMailPort(), std::stoi(port));
  }
  EXPECT_THAT(prompts_.texts(), IsEmpty());
}

// The alarm-request port takes what the mail port takes, refused the same way, the focus in
// its own field; the test mail, which does not use it, still runs.
TEST_F(SmtpServerConfigLogicTest, AlarmRequestPortOutsideTheTcpRangeIsRefusedOnOk) {
  const std::string before = Stored();
  // Same range as the mail port, but only OK is pressed, so each refusal shows one prompt.
  for (const char* port : {"0", "65536", "99999", "-1"}) {
    SCOPED_TRACE(port);
    platform::ScriptedPrompts prompts;
    Open();
    fields_.texts[L::kAlarmPort] = port;
    fields_.focused = 0;
    EXPECT_FALSE(logic_.OnBnClickedOk(fields_));
    EXPECT_EQ(fields_.focused, L::kAlarmPort);
    EXPECT_THAT(prompts.texts(), ElementsAre("Invalid data:Port"));
    EXPECT_EQ(Stored(), before);
  }
  for (const char* port : {"1", "65535"}) {
    SCOPED_TRACE(port);
    Open();
    fields_.texts[L::kAlarmPort] = port;
    EXPECT_TRUE(logic_.OnBnClickedOk(fields_));
    EXPECT_EQ(config_.GetMonitorServerAlarmTCPPort(), std::stoi(port));
  }
  EXPECT_THAT(prompts_.texts(), IsEmpty());
}

// Each one-line field, including the last-good-test text the dialog shows read-only, is refused
// when its text is not one line. The message names the field by its label, the focus moves there,
// and neither the store nor a test run gets the text.
TEST_F(SmtpServerConfigLogicTest, ATextFieldThatIsNotOneLineIsRefusedByNameAndNotStored) {
  const std::string before = Stored();
  const std::pair<int, const char*> text_fields[] = {
      {L::kServer, "Smtp Mail Server"},
      {L::kUserName, "Username"},
      {L::kPassword, "Password"},
      {L::kFrom, "From Email Address"},
      {L::kLastGoodTest, "Last Successful Server-side Mail Test"},
  };
  for (const auto& [id, name] : text_fields) {
    // Each pair gives a label for the trace and the offending text.
    for (const auto& [kind, text] : config_fixture::NotOneLineTexts()) {
      SCOPED_TRACE(std::string(name) + ", " + kind);
      platform::ScriptedPrompts prompts;
      Open();
      fields_.texts[id] = text;
      EXPECT_FALSE(logic_.OnBnClickedOk(fields_));
      EXPECT_THAT(prompts.texts(),
                  ElementsAre("Enter one line of text for " + std::string(name) + "."));
      EXPECT_EQ(fields_.focused, id);
      EXPECT_EQ(Stored(), before);

      // Nor does it reach the mail settings of a test.
      bool ran = false;
      logic_.OnServerSideEmailTest(fields_, [&] { ran = true; });
      EXPECT_FALSE(ran);
    }
  }
}

// One byte over kMaxPasswordBytes is refused; exactly kMaxPasswordBytes is stored. Since each 'p'
// is one byte, the 255 in the message and in the final check equals kMaxPasswordBytes.
TEST_F(SmtpServerConfigLogicTest, APasswordBeyondWhatTheStoreKeepsIsRefused) {
  Open();
  fields_.texts[L::kPassword] = std::string(L::kMaxPasswordBytes + 1, 'p');
  EXPECT_FALSE(logic_.OnBnClickedOk(fields_));
  EXPECT_THAT(prompts_.texts(), ElementsAre("Enter no more than 255 characters."));
  fields_.texts[L::kPassword] = std::string(L::kMaxPasswordBytes, 'p');
  EXPECT_TRUE(logic_.OnBnClickedOk(fields_));
  EXPECT_EQ(config_.GetSMTPPassword(), std::string(255, 'p'));
}

// Show/Hide toggles only the masking: the password stays editable and a typed server text survives
// both presses.
TEST_F(SmtpServerConfigLogicTest, ShowHideShowsThePasswordOnTheFirstPressAndMasksItOnTheSecond) {
  Open();
  fields_.texts[L::kServer] = "typed.example.com";
  logic_.OnShowHidePassword(fields_);
  EXPECT_FALSE(fields_.IsMasked(L::kPassword));
  EXPECT_FALSE(fields_.IsReadOnly(L::kPassword));
  logic_.OnShowHidePassword(fields_);
  EXPECT_TRUE(fields_.IsMasked(L::kPassword));
  EXPECT_EQ(Field(L::kServer), "typed.example.com");

  // Every opening starts masked again.
  logic_.OnShowHidePassword(fields_);
  Open();
  EXPECT_TRUE(fields_.IsMasked(L::kPassword));
  logic_.OnShowHidePassword(fields_);
  EXPECT_FALSE(fields_.IsMasked(L::kPassword));
}

// Records the fields as they stand when a message is shown.
class FieldsAtPrompt : public platform::Prompts {
 public:
  // Installs itself and keeps the prompts it replaced, which the destructor puts back; the fields
  // are held by reference and must outlive this object.
  explicit FieldsAtPrompt(const MemoryExchangeFields& fields)
      : fields_(fields), previous_(platform::InstallPrompts(this)) {}
  ~FieldsAtPrompt() override { platform::InstallPrompts(previous_); }
  platform::PromptAnswer Show(std::string_view text, platform::PromptButtons, platform::PromptIcon,
                              int) override {
    texts.emplace_back(text);
    seen.push_back(fields_);
    return platform::PromptAnswer::kOk;
  }
  std::vector<std::string> texts;
  std::vector<MemoryExchangeFields> seen;

 private:
  const MemoryExchangeFields& fields_;
  platform::Prompts* previous_;
};

// The message is shown before any field changes: at that moment the fields still show the opened
// store. Afterwards the template has cleared SSL, checked Login, set the server, From and user
// name, kept port 587 and the typed password, and made the login fields editable.
TEST_F(SmtpServerConfigLogicTest, SendgridShowsItsMessageFirstThenFillsTheTemplate) {
  // An empty user name opens with Login clear, so the test can see the template turn it on.
  config_.SetSMTPSettings("mail.example.com", "", "", "alarm@example.com", true, 587);
  Open();
  fields_.texts[L::kPassword] = "key-typed-before";
  FieldsAtPrompt prompts(fields_);
  logic_.OnBnClickedSendgrid(fields_);

  ASSERT_EQ(prompts.texts.size(), 1u);
  EXPECT_EQ(prompts.texts[0],
            "Using Sendgrid as your Halvorine\xe2\x84\xa2 alarm notification mail sender you must "
            "provide an apikey that you get from Quillfen Controls as a password. Alarm "
            "notifications will come from notifications@halvorine.example.");
  const MemoryExchangeFields& at_message = prompts.seen[0];
  EXPECT_EQ(at_message.FieldText(L::kServer), "mail.example.com");
  EXPECT_EQ(at_message.FieldText(L::kSsl), "1");
  EXPECT_EQ(at_message.FieldText(L::kLogin), "0");

  EXPECT_EQ(Field(L::kSsl), "0");
  EXPECT_EQ(Field(L::kLogin), "1");
  EXPECT_EQ(Field(L::kServer), "smtp.sendgrid.net");
  EXPECT_EQ(Field(L::kFrom), "notifications@halvorine.example");
  EXPECT_EQ(Field(L::kUserName), "apikey");
  EXPECT_EQ(Field(L::kPassword), "key-typed-before");
  EXPECT_EQ(Field(L::kMailPort), "587");
  EXPECT_FALSE(fields_.IsReadOnly(L::kUserName));
  EXPECT_FALSE(fields_.IsReadOnly(L::kPassword));

  ASSERT_TRUE(logic_.OnBnClickedOk(fields_));
  EXPECT_EQ(Stored(),
            "smtp.sendgrid.net|apikey|key-typed-before|notifications@halvorine.example|plain|587|"
            "8080|05-04 2021");
}

// For all four SSL and Login combinations, the test button copies the fields as they stand into
// CSmtpSettings before running the callback, SSL following the box. Even with Login clear the
// typed user and password are passed. The store is untouched during the run, and afterwards only
// the last-good-test field is refreshed from the store.
TEST_F(SmtpServerConfigLogicTest, TheTestGetsTheFieldsAsTheyStandAndShowsTheNewDate) {
  struct Case {
    const char* ssl;
    const char* login;
    bool use_ssl;
  };
  for (const Case& c :
       {Case{"0", "1", false}, Case{"1", "0", true}, Case{"0", "0", false}, Case{"1", "1", true}}) {
    SCOPED_TRACE(std::string("ssl ") + c.ssl + " login " + c.login);
    // Reset per case because the previous case's callback changed it.
    config_.SetSMTPLastGoodTest("05-04 2021");
    const std::string before = Stored();
    Open();
    fields_.texts[L::kSsl] = c.ssl;
    fields_.texts[L::kLogin] = c.login;
    fields_.texts[L::kServer] = "127.0.0.1";
    fields_.texts[L::kUserName] = "typed-user";
    fields_.texts[L::kPassword] = "typed-password";
    fields_.texts[L::kFrom] = "test@example.com";
    fields_.texts[L::kMailPort] = "2525";
    fields_.texts[L::kAlarmPort] = "81";
    int runs = 0;
    logic_.OnServerSideEmailTest(fields_, [&] {
      ++runs;
      const CSmtpSettings& settings = CSmtpSettings::Instance();
      EXPECT_EQ(settings.GetServer(), "127.0.0.1");
      EXPECT_EQ(settings.GetUsername(), "typed-user");
      EXPECT_EQ(settings.GetPassword(), "typed-password");
      EXPECT_EQ(settings.GetFromEmail(), "test@example.com");
      EXPECT_EQ(settings.GetPort(), 2525);
      EXPECT_EQ(settings.GetUseSSL(), c.use_ssl);
      EXPECT_EQ(Stored(), before);
      config_.SetSMTPLastGoodTest("06-07 2022");  // what a good test stores
    });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(Field(L::kLastGoodTest), "06-07 2022");
    EXPECT_EQ(Field(L::kServer), "127.0.0.1");
    EXPECT_EQ(Field(L::kMailPort), "2525");
  }
  EXPECT_THAT(prompts_.texts(), IsEmpty());
}

}  // namespace
