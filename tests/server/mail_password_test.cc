// The mail password as both programs store and read it: every password comes back whole, and
// every password that an earlier version stored keeps its stored text. The stored form is
// checked byte by byte on the pure functions; the passwords that need care go through a real
// save of the utility's store and the loads of both programs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/profile.h"
#include "platform/profile_batch.h"
#include "platform/prompts.h"
#include "server/server_config_loader.h"
#include "shared/dacs_config.h"
#include "shared/password_scrambler.h"
#include "shared/smtp_settings.h"
#include "tests/fixtures/temp_home.h"

namespace {

using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

class MailPasswordTest : public ::testing::Test {
 protected:
  std::string Dacs() const { return home_.config() + "/dacs.cfg"; }
  std::string StoredText() const {
    return platform::GetProfileString("DACSLIST", "SMTPPassword", "<none>", 4096, Dacs());
  }

  // Saves `password` with the utility's store; true when the save succeeded.
  bool Save(const std::string& password) {
    CDacsConfig store(home_.config());
    store.SetSMTPSettings("mail.example", "alerts", password, "a@example", false, 25);
    return store.Save(0);
  }

  // The password as the utility's store and the server's loader read it; both must agree.
  std::string LoadBoth() {
    CDacsConfig store(home_.config());
    EXPECT_TRUE(store.Load());
    CServerConfigLoader loader(home_.config());
    EXPECT_TRUE(loader.Load());
    EXPECT_EQ(loader.GetSMTPPassword(), store.GetSMTPPassword());
    EXPECT_EQ(CSmtpSettings::Instance().GetPassword(), store.GetSMTPPassword());
    return store.GetSMTPPassword();
  }

  testing_support::TempHome home_;
  platform::ScriptedPrompts prompts_;
};

bool LegacyFormIsStorable(const std::string& password) {
  const std::string scrambled = ScramblePassword(password);
  return scrambled.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Every byte at every scrambled position, through the two functions that both programs store
// and read the password with, and through one profile file that holds every stored text.
TEST_F(MailPasswordTest, EveryByteAtEveryScrambledPositionRoundTrips) {
  platform::ProfileBatch file(Dacs(), platform::FileAccess::kOwnerOnly);
  std::vector<std::pair<std::string, std::string>> written;  // key, stored text
  int escaped = 0;
  for (int position = 0; position < 8; ++position) {
    for (int byte = 1; byte <= 255; ++byte) {
      std::string password = std::string("Pass5678").substr(0, position);
      password.push_back(static_cast<char>(byte));
      password += "tail";
      SCOPED_TRACE("byte " + std::to_string(byte) + " at " + std::to_string(position));
      const std::string stored = StoredMailPassword(password);
      ASSERT_EQ(ClearMailPassword(stored), password);
      if (LegacyFormIsStorable(password)) {
        // What every earlier version wrote: the scrambled password itself.
        ASSERT_EQ(stored, ScramblePassword(password));
      } else {
        ASSERT_EQ(stored[0], '\xFF');
        ++escaped;
      }
      const std::string key = "p" + std::to_string(position) + "_" + std::to_string(byte);
      ASSERT_TRUE(file.Write("DACSLIST", key, stored));
      written.emplace_back(key, stored);
    }
  }
  // The pairs that scramble to NUL, CR or LF: three bytes for each of the eight key bytes.
  EXPECT_EQ(escaped, 24);

  // Each stored text reads back whole through the 512-byte buffer of both readers.
  ASSERT_TRUE(file.Commit());
  for (const auto& [key, stored] : written) {
    ASSERT_EQ(platform::GetProfileString("DACSLIST", key, "<none>", 512, Dacs()), stored) << key;
  }
}

TEST_F(MailPasswordTest, PasswordsThatCouldNotBeSavedBeforeNowRoundTrip) {
  const std::vector<std::string> passwords = {
      "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80"
      "2024",                           // "Петр2024": a byte scrambles to LF
      "abcde\xEA\xB0\x80\xEB\x82\x98",  // "abcde가나"
      "line\r\nbreak after the eighth byte",
      std::string("\0leading NUL", 12),
      std::string(kMaxStoredMailPasswordBytes, '\n'),
      std::string(kMaxStoredMailPasswordBytes, '\xFF'),
  };
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    ASSERT_TRUE(Save(password));
    EXPECT_EQ(LoadBoth(), password);
  }
}

TEST_F(MailPasswordTest, LegacyStoredFormsReadAsBeforeAndAreWrittenBackUnchanged) {
  struct Legacy {
    std::string password;
    std::string line;  // the SMTPPassword line as an earlier version wrote it
  };
  const std::vector<Legacy> cases = {
      {"", "SMTPPassword="},
      {"0123456789", "SMTPPassword=" + ScramblePassword("0123456789")},
      // Scrambles to an outer blank: written inside quotes so that it reads back whole.
      {"Secret12 tail end ", "SMTPPassword=\"" + ScramblePassword("Secret12 tail end ") + "\""},
      {"\xDF"
       "bc",
       "SMTPPassword=\"" +
           ScramblePassword("\xDF"
                            "bc") +
           "\""},
      // Scrambles to outer quotes: quoted once more.
      {"\xDD"
       "b\xDE",
       "SMTPPassword=\"" +
           ScramblePassword("\xDD"
                            "b\xDE") +
           "\""},
  };
  for (const Legacy& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string file =
        "[DACSLIST]\r\nnumberDACS=0\r\nSMTPServer=mail.example\r\n" + c.line + "\r\n";
    WriteTextFile(Dacs(), file);
    EXPECT_EQ(LoadBoth(), c.password);
    ASSERT_TRUE(Save(c.password));
    const std::string saved = ReadTextFile(Dacs());
    EXPECT_NE(saved.find("\r\n" + c.line + "\r\n"), std::string::npos) << saved;
  }
}

}  // namespace
