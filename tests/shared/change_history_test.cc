/*
 * Tests CDacsConfig's change history, snapshots and administrator password against files in a
 * temporary home, under a fake clock set to a fixed local time. Save(0) writes the live files and
 * records the day's reason in a per-day section of ChangeHistory.cfg. Save(1) copies the
 * configuration into the snapshot folder History/<year>/<day>, and the store afterwards goes on
 * working in the live folder. The password tests run EnsureAdminPassword, StoreAdminPassword,
 * LoadAdminPassword and MatchesAdminPassword against access.cfg. The user-facing messages are
 * caught by ScriptedPrompts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/prompts.h"
#include "platform/system_facts.h"
#include "shared/dacs_config.h"
#include "tests/fixtures/local_seconds.h"
#include "tests/fixtures/temp_home.h"
#include "tests/shared/config_fixture.h"

namespace {

namespace fs = std::filesystem;
using config_fixture::Device;
using config_fixture::FileMode;
using config_fixture::ReadInt;
using config_fixture::ReadText;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

class ChangeHistoryTest : public ::testing::Test {
 protected:
  // clock_ is declared before scoped_clock_, so it is built first and exists when scoped_clock_
  // installs it.
  ChangeHistoryTest() : clock_(LocalSeconds(2022, 6, 13, 10, 0, 0)), scoped_clock_(clock_) {}

  std::string Folder() const { return home_.config(); }
  std::string History() const { return Folder() + "/ChangeHistory.cfg"; }
  // The snapshot folder for the fixed day; its last part is the same day name that heads that
  // day's ChangeHistory.cfg section.
  std::string Snapshot() const { return Folder() + "/History/2022/2022_06_13"; }
  // Reads the Reason key from the section of ChangeHistory.cfg named by `day`.
  std::string Reason(const std::string& day) const { return ReadText(History(), day, "Reason"); }

  testing_support::TempHome home_;
  platform::ScriptedPrompts prompts_;
  platform::FakeClock clock_;
  platform::ScopedClockForTesting scoped_clock_;
};

TEST_F(ChangeHistoryTest, TheDaysReasonIsReplacedButNeverByAnEmptyOne) {
  CDacsConfig store(Folder());
  struct Step {
    const char* reason;
    const char* stored;
  };
  const std::vector<Step> steps = {
      {"A", "A"},
      {"B", "B"},
      {"", "B"},
      {"line one\r\nline two\nend", "line one  line two end"},
      {"  padded  ", "  padded  "},
      // Blanks and line breaks alone say nothing: the day keeps its reason.
      {"\r\n\r\n", "  padded  "},
      {" \t\n ", "  padded  "},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.reason);
    store.SetChangeReason(step.reason);
    ASSERT_TRUE(store.Save(0));
    EXPECT_EQ(Reason("2022_06_13"), step.stored);
  }
  // The next day gets its own section, even an empty one; earlier days stay.
  clock_.Set(LocalSeconds(2022, 6, 14, 0, 0, 5));
  // A reason that is only a line break, on a day with no section yet.
  store.SetChangeReason("\n");
  ASSERT_TRUE(store.Save(0));
  EXPECT_TRUE(platform::ProfileSectionExists("2022_06_14", History()));
  // The new day's section exists even though its reason is empty.
  EXPECT_EQ(Reason("2022_06_14"), "");
  EXPECT_EQ(Reason("2022_06_13"), "  padded  ");
}

TEST_F(ChangeHistoryTest, ASaveJustAfterMidnightBelongsToTheNewDay) {
  // Five seconds into the next day.
  clock_.Set(LocalSeconds(2022, 6, 14, 0, 0, 5));
  CDacsConfig store(Folder());
  store.SetChangeReason("night work");
  ASSERT_TRUE(store.Save(0));
  EXPECT_EQ(Reason("2022_06_14"), "night work");
  // The previous day gets no section.
  EXPECT_FALSE(platform::ProfileSectionExists("2022_06_13", History()));
  // dacs.cfg carries the save's time and the user who saved.
  EXPECT_EQ(ReadText(Folder() + "/dacs.cfg", "General", "UpdatedOn"), "2022/06/14 00:00:05");
  EXPECT_EQ(ReadText(Folder() + "/dacs.cfg", "General", "UpdatedBy"), platform::UserName());
  // The store's own stamp changes only through Load.
  EXPECT_EQ(store.GetUpdatedOn(), "");
  ASSERT_TRUE(store.Load());
  EXPECT_EQ(store.GetUpdatedOn(), "2022/06/14 00:00:05");
}

TEST_F(ChangeHistoryTest, ReadChangeReasonUsesTheFirstTenCharactersOnly) {
  WriteTextFile(History(), "[2022_06_13]\r\nReason=new freezer\r\n");
  CDacsConfig store(Folder());
  store.SetChangeReason("pending");
  // ReadChangeReason takes `day` by reference and cuts it to its first ten characters, which name
  // the section it reads.
  std::string day = "2022_06_13 ChangeHistory.cfg";
  EXPECT_EQ(store.ReadChangeReason(day), "new freezer");
  EXPECT_EQ(day, "2022_06_13");
  std::string other = "2022_06_12";
  // A day with no section gives an empty reason.
  EXPECT_EQ(store.ReadChangeReason(other), "");
  // Reading a day's reason leaves the pending reason as it is.
  EXPECT_EQ(store.GetChangeReason(), "pending");
}

TEST_F(ChangeHistoryTest, SnapshotsOfOneDayShareAFolderAndCarryTheLiveStamp) {
  CDacsConfig store(Folder());
  for (int id = 1; id <= 5; ++id) ASSERT_TRUE(store.AddEntry(Device(id, "D" + std::to_string(id))));
  store.SetChangeReason("five devices");
  ASSERT_TRUE(store.Save(0));
  ASSERT_TRUE(store.Save(1));
  // Two Save(1) calls on one day give a single message naming the snapshot folder.
  EXPECT_EQ(
      prompts_.texts(),
      (std::vector<std::string>{"This configuration will be stored permanently in " + Snapshot()}));

  clock_.Set(LocalSeconds(2022, 6, 13, 15, 30, 0));
  // The later save on the same day keeps only devices 1 and 2.
  for (int id = 3; id <= 5; ++id) ASSERT_TRUE(store.RemoveEntry(id));
  store.SetChangeReason("two devices");
  ASSERT_TRUE(store.Save(0));
  ASSERT_TRUE(store.Save(1));

  for (int i = 1; i <= 5; ++i) {
    // The files of devices 3 to 5 from the first snapshot stay; the later snapshot deletes
    // nothing.
    EXPECT_TRUE(fs::exists(Snapshot() + "/" + std::to_string(i) + ".cfg")) << i;
  }
  const std::string dacs = Snapshot() + "/dacs.cfg";
  // The snapshot's dacs.cfg reflects the later save: two devices and its time.
  EXPECT_EQ(ReadInt(dacs, "DACSLIST", "numberDACS"), 2);
  EXPECT_EQ(ReadText(dacs, "General", "UpdatedOn"), "2022/06/13 15:30:00");
  EXPECT_EQ(ReadText(dacs, "General", "UpdatedBy"), platform::UserName());
  // ChangeHistory.cfg is copied unchanged, so the snapshot holds the day's latest reason.
  EXPECT_EQ(ReadTextFile(Snapshot() + "/ChangeHistory.cfg"), ReadTextFile(History()));
  EXPECT_EQ(ReadText(Snapshot() + "/ChangeHistory.cfg", "2022_06_13", "Reason"), "two devices");
  // The copied dacs.cfg is readable only by its owner, and neither access.cfg nor an ACCESS
  // section goes into a snapshot.
  EXPECT_EQ(FileMode(dacs), 0600);
  EXPECT_FALSE(fs::exists(Snapshot() + "/access.cfg"));
  EXPECT_FALSE(platform::ProfileSectionExists("ACCESS", dacs));
}

TEST_F(ChangeHistoryTest, AfterASnapshotEveryOperationUsesTheLiveFolder) {
  CDacsConfig store(Folder());
  ASSERT_TRUE(store.AddEntry(Device(1, "One")));
  ASSERT_TRUE(store.StoreAdminPassword("admin"));
  ASSERT_TRUE(store.Save(0));
  ASSERT_TRUE(store.Save(1));
  // After a snapshot the store's folder is the live one again.
  EXPECT_EQ(store.GetFolder(), Folder());
  EXPECT_FALSE(fs::exists(Snapshot() + "/access.cfg"));

  // The password, the new device and the next save all go to the live folder, while the snapshot
  // keeps its single device.
  ASSERT_TRUE(store.LoadAdminPassword());
  ASSERT_TRUE(store.AddEntry(Device(2, "Two")));
  store.SetChangeReason("after snapshot");
  ASSERT_TRUE(store.Save(0));
  EXPECT_EQ(ReadInt(Folder() + "/dacs.cfg", "DACSLIST", "numberDACS"), 2);
  EXPECT_EQ(ReadInt(Snapshot() + "/dacs.cfg", "DACSLIST", "numberDACS"), 1);
  EXPECT_EQ(Reason("2022_06_13"), "after snapshot");
  // No History folder is nested inside the snapshot.
  EXPECT_FALSE(fs::exists(Snapshot() + "/History"));
  ASSERT_TRUE(store.Load());
  EXPECT_EQ(store.GetCount(), 2);
}

TEST_F(ChangeHistoryTest, AFailedSnapshotGivesTheLiveFolderBack) {
  CDacsConfig store(Folder());
  ASSERT_TRUE(store.AddEntry(Device(1, "One")));
  ASSERT_TRUE(store.Save(0));
  // A plain file named History blocks the snapshot's folder tree.
  WriteTextFile(Folder() + "/History", "not a folder");
  EXPECT_FALSE(store.Save(1));
  // Even on a failed snapshot the store goes back to the live folder.
  EXPECT_EQ(store.GetFolder(), Folder());
  // The failed snapshot shows one message.
  EXPECT_EQ(prompts_.texts().size(), 1u);

  ASSERT_TRUE(store.AddEntry(Device(2, "Two")));
  ASSERT_TRUE(store.Save(0));
  EXPECT_EQ(ReadInt(Folder() + "/dacs.cfg", "DACSLIST", "numberDACS"), 2);
}

// The day's reason is not worth a lost save: a change history that cannot be read is left as it
// is, one message says so, and the configuration is saved (snapshot included).
TEST_F(ChangeHistoryTest, AnUnreadableChangeHistoryLosesOnlyTheReason) {
  // Each case makes ChangeHistory.cfg unreadable in its own way and says how to tell it is still
  // there.
  struct Case {
    const char* name;
    std::function<void()> make_unreadable;
    std::function<bool()> still_there;
  };
  std::vector<Case> cases = {
      {"a folder", [&] { fs::create_directory(History()); },
       [&] { return fs::is_directory(History()); }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(History().c_str(), 0644), 0); },
       [&] { return fs::is_fifo(History()); }},
  };
  // Root reads a file whatever its mode.
  if (geteuid() != 0) {
    cases.push_back({"no read permission",
                     [&] {
                       WriteTextFile(History(), "[2022_06_13]\r\nReason=kept\r\n");
                       fs::permissions(History(), fs::perms::none);
                     },
                     [&] { return fs::status(History()).permissions() == fs::perms::none; }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder.
    fs::remove_all(Folder());
    fs::create_directories(Folder());
    c.make_unreadable();
    platform::ScriptedPrompts prompts;
    CDacsConfig store(Folder());
    ASSERT_TRUE(store.AddEntry(Device(1, "One")));
    store.SetChangeReason("new freezer");
    EXPECT_TRUE(store.Save(0));
    // One message, and Save(0) still succeeds.
    EXPECT_EQ(prompts.texts(), std::vector<std::string>{kHistoryUnreadableText});
    EXPECT_EQ(ReadInt(Folder() + "/dacs.cfg", "DACSLIST", "numberDACS"), 1);
    EXPECT_EQ(ReadInt(Folder() + "/1.cfg", "DACS", "id"), 1);
    // The unreadable ChangeHistory.cfg is left in place untouched.
    EXPECT_TRUE(c.still_there());

    EXPECT_TRUE(store.Save(1));
    EXPECT_EQ(ReadInt(Snapshot() + "/1.cfg", "DACS", "id"), 1);
    // The snapshot holds the device files but no copy of the unreadable history.
    EXPECT_FALSE(fs::exists(Snapshot() + "/ChangeHistory.cfg"));
    // Gives the owner back full access to whatever the case left at the path before the next case
    // runs.
    fs::permissions(History(), fs::perms::owner_all, fs::perm_options::add);
  }
}

TEST_F(ChangeHistoryTest, AFolderWithBlanksInItsPathIsCopiedToo) {
  // A path with blanks and parentheses in its folder names.
  const std::string folder = home_.root() + "/Program Files (x86)/Halvorine Server/config";
  CDacsConfig store(folder);
  ASSERT_TRUE(store.AddEntry(Device(1, "One")));
  store.SetChangeReason("blanks");
  ASSERT_TRUE(store.Save(0));
  ASSERT_TRUE(store.Save(1));
  const std::string snapshot = folder + "/History/2022/2022_06_13";
  EXPECT_EQ(ReadText(snapshot + "/ChangeHistory.cfg", "2022_06_13", "Reason"), "blanks");
  EXPECT_EQ(ReadInt(snapshot + "/1.cfg", "DACS", "id"), 1);
}

class AdminPasswordTest : public ChangeHistoryTest {
 protected:
  std::string Access() const { return Folder() + "/access.cfg"; }
  // The raw value of adminpassword, as written in access.cfg.
  std::string Stored() const { return ReadText(Access(), "ACCESS", "adminpassword"); }
};

TEST_F(AdminPasswordTest, FirstStartWritesTheConfigurationAndTheDefaultPassword) {
  CDacsConfig store(Folder());
  // On an empty folder, EnsureAdminPassword writes dacs.cfg and access.cfg with the default
  // password.
  store.EnsureAdminPassword();
  EXPECT_TRUE(fs::exists(Folder() + "/dacs.cfg"));
  EXPECT_EQ(prompts_.texts(), (std::vector<std::string>{"Initializing Password File"}));
  EXPECT_EQ(FileMode(Access()), 0600);
  // The default password is not stored as clear text.
  EXPECT_EQ(Stored().find("pinecastle"), std::string::npos);
  ASSERT_TRUE(store.LoadAdminPassword());
  EXPECT_TRUE(store.MatchesAdminPassword("pinecastle"));
  // Matching is exact: a change of case or a trailing blank fails.
  EXPECT_FALSE(store.MatchesAdminPassword("Pinecastle"));
  EXPECT_FALSE(store.MatchesAdminPassword("pinecastle "));

  // A stored password is left alone.
  const std::string stored = Stored();
  // A second call leaves the stored value and shows no further message.
  store.EnsureAdminPassword();
  EXPECT_EQ(Stored(), stored);
  EXPECT_EQ(prompts_.texts().size(), 1u);
}

TEST_F(AdminPasswordTest, AnExistingConfigurationIsNotSavedOver) {
  WriteTextFile(Folder() + "/dacs.cfg", "[DACSLIST]\r\nnumberDACS=0\r\nSMTPServer=keep\r\n");
  WriteTextFile(Access(), "[ACCESS]\r\nadminpassword=\r\n");
  // The InitialAdminPassword setting takes the place of the default password.
  home_.SetInstallationSetting("InitialAdminPassword", "birchwood");
  EXPECT_EQ(InitialAdminPassword(), "birchwood");
  CDacsConfig store(Folder());
  // An empty adminpassword counts as no password.
  EXPECT_FALSE(store.LoadAdminPassword());
  store.EnsureAdminPassword();
  // The existing dacs.cfg is kept byte for byte, and no ChangeHistory.cfg is made.
  EXPECT_EQ(ReadTextFile(Folder() + "/dacs.cfg"),
            "[DACSLIST]\r\nnumberDACS=0\r\nSMTPServer=keep\r\n");
  EXPECT_FALSE(fs::exists(History()));
  ASSERT_TRUE(store.LoadAdminPassword());
  EXPECT_TRUE(store.MatchesAdminPassword("birchwood"));
  EXPECT_FALSE(store.MatchesAdminPassword("pinecastle"));
}

TEST_F(AdminPasswordTest, ALegacyClearTextPasswordIsReplacedByItsHashOnFirstMatch) {
  WriteTextFile(Access(), "[ACCESS]\r\nadminpassword=Secret 1\r\n");
  CDacsConfig store(Folder());
  ASSERT_TRUE(store.LoadAdminPassword());
  // A mismatch leaves the clear text where it is.
  EXPECT_FALSE(store.MatchesAdminPassword("secret 1"));
  EXPECT_EQ(Stored(), "Secret 1");
  EXPECT_TRUE(store.MatchesAdminPassword("Secret 1"));
  // An exact match rewrites the value as a pbkdf2-sha256 hash, and the file stays readable only by
  // its owner.
  EXPECT_EQ(Stored().rfind("pbkdf2-sha256$", 0), 0u);
  EXPECT_EQ(FileMode(Access()), 0600);

  CDacsConfig again(Folder());
  ASSERT_TRUE(again.LoadAdminPassword());
  // A fresh store loads the hash and still matches the same password.
  EXPECT_TRUE(again.MatchesAdminPassword("Secret 1"));
}

TEST_F(AdminPasswordTest, StoreCreatesTheFolderAndKeepsThePasswordReadBefore) {
  const std::string folder = home_.root() + "/new/config";
  CDacsConfig store(folder);
  EXPECT_FALSE(store.LoadAdminPassword());
  // StoreAdminPassword creates the missing folders and keeps the trailing blank.
  ASSERT_TRUE(store.StoreAdminPassword("ends in blank "));
  EXPECT_EQ(FileMode(folder + "/access.cfg"), 0600);
  // The stored value is read anew only by LoadAdminPassword.
  EXPECT_FALSE(store.MatchesAdminPassword("ends in blank "));
  ASSERT_TRUE(store.LoadAdminPassword());
  EXPECT_TRUE(store.MatchesAdminPassword("ends in blank "));
  EXPECT_FALSE(store.MatchesAdminPassword("ends in blank"));
  EXPECT_TRUE(prompts_.texts().empty());
}

TEST_F(AdminPasswordTest, UnwritablePasswordFileIsReported) {
  WriteTextFile(home_.root() + "/plain", "x");
  // The folder would lie under a plain file, so it cannot be made.
  CDacsConfig store(home_.root() + "/plain/config");
  EXPECT_FALSE(store.StoreAdminPassword("x"));
  store.EnsureAdminPassword();
  // StoreAdminPassword reports its failure; EnsureAdminPassword announces the initialization, then
  // reports that it failed.
  EXPECT_EQ(prompts_.texts(),
            (std::vector<std::string>{
                "Password was not stored", "Initializing Password File",
                "The access configuration file was not initialized.  Check that the Halvorine "
                "Server is installed. "}));
}

}  // namespace
