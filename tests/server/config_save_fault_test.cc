// A save of the whole configuration over an existing one, with one file step failing or the
// saving process killed: the utility's store and the server's loader then read exactly the
// previous configuration (or exactly the new one), never a mix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_set_replacement.h"
#include "platform/files.h"
#include "platform/prompts.h"
#include "server/device_manager.h"
#include "server/server_config_loader.h"
#include "shared/configuration_lock.h"
#include "shared/dacs_config.h"
#include "tests/fixtures/temp_home.h"
#include "tests/fixtures/unreadable_file.h"

namespace {

constexpr int kPreviousDevices = 18;
constexpr int kNewDevices = 20;

// Configuration `generation` (0 the previous, 1 the new): every value differs between the two.
void Fill(CDacsConfig& store, int generation, int devices) {
  const std::string tag = std::to_string(generation);
  for (int i = 1; i <= devices; ++i) {
    CDacsEntry entry;
    const int id = i + generation * 100;
    ASSERT_TRUE(entry.SetWithValidation(
        "G" + tag + "D" + std::to_string(i), id, "10.0." + tag + "." + std::to_string(i), 2000 + id,
        300, 900, 600 + generation, 1800, 8 + generation * 30 + i, 2 + generation * 30, 60,
        "Celsius", "Temperature", "T", 2, "HW" + tag, 0.5 + generation, "1", "0", "Probe"));
    ASSERT_TRUE(store.AddEntry(entry));
  }
  store.SetSMTPSettings("mail" + tag + ".example", "user" + tag, "pass" + tag, "from" + tag,
                        generation == 1, 25 + generation);
  store.SetCallKey("key" + tag);
  store.SetServerDescription("Lab " + tag);
  store.SetSMTPLastGoodTest("06-1" + tag + " 2022");
  store.SetChangeReason("reason " + tag);
}

std::string DeviceText(const CDacsEntry& entry) {
  return std::to_string(entry.GetId()) + "|" + entry.GetPseudoName() + "|" + entry.GetIPAddress() +
         "|" + std::to_string(entry.GetIPPort()) + "|" +
         std::to_string(entry.GetStage1CommAlarmInterval()) + "|" +
         std::to_string(entry.GetHighTempAlarm()) + "|" + std::to_string(entry.GetLowTempAlarm()) +
         "|" + std::to_string(entry.GetCalibrationFactor()) + "\n";
}

// What the utility reads: load result, devices, settings and the day's reason.
std::string UtilityView(const std::string& folder) {
  CDacsConfig store(folder);
  std::string view = store.Load() ? "loaded\n" : "failed\n";
  for (auto position = store.GetHeadPosition(); position != nullptr;) {
    const CDacsEntry entry = store.GetNextEntry(position);
    view += DeviceText(entry) + entry.GetHardwareId() + "\n";
  }
  std::string day = platform::FormatLocalTime(platform::NowSeconds(), "%Y_%m_%d");
  return view + store.GetSMTPServer() + "|" + store.GetSMTPPassword() + "|" + store.GetCallKey() +
         "|" + store.GetServerDescription() + "|" + store.GetSMTPLastGoodTest() + "|" +
         std::to_string(store.GetSMTPTCPMailPort()) + "|" + store.ReadChangeReason(day);
}

// What the server reads: load result, devices and its settings.
std::string ServerView(const std::string& folder) {
  CServerConfigLoader loader(folder);
  std::string view = loader.Load() ? "loaded\n" : "failed\n";
  for (auto position = loader.GetHeadPosition(); position != nullptr;) {
    view += DeviceText(loader.GetNextEntry(position));
  }
  return view + loader.GetSMTPServer() + "|" + loader.GetSMTPPassword() + "|" +
         loader.GetCallKey() + "|" + std::to_string(loader.GetSMTPTCPMailPort());
}

void Save(const std::string& folder, int generation, int devices) {
  CDacsConfig store(folder);
  Fill(store, generation, devices);
  ASSERT_TRUE(store.Save(0));
}

// Every name in the folder with the text of its file ("(no regular file)" for anything else).
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    contents[entry.path().filename().string()] =
        entry.is_regular_file() ? testing_support::ReadTextFile(entry.path().string())
                                : "(no regular file)";
  }
  return contents;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The previous configuration and the new one, each saved whole in a folder of its own, and what
// both readers read of them: every interrupted save must leave one of the two.
class ConfigSaveFaultTest : public testing::Test {
 protected:
  void SetUp() override {
    Save(previous_folder, 0, kPreviousDevices);
    Save(new_folder, 1, kNewDevices);
    previous_utility = UtilityView(previous_folder);
    previous_server = ServerView(previous_folder);
    new_utility = UtilityView(new_folder);
    new_server = ServerView(new_folder);
    ASSERT_NE(previous_utility, new_utility);
    ASSERT_EQ(previous_utility.rfind("loaded", 0), 0u);
    ASSERT_EQ(new_server.rfind("loaded", 0), 0u);
  }

  // The prompts shown after the first `before` ones.
  std::vector<std::string> ShownSince(size_t before) const {
    const std::vector<std::string> texts = prompts.texts();
    return std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(before),
                                    texts.end());
  }

  testing_support::TempHome home;
  platform::ScriptedPrompts prompts;
  platform::FakeClock clock{1655114400};  // one day for every save
  platform::ScopedClockForTesting use_clock{clock};
  const std::string previous_folder = home.root() + "/previous";
  const std::string new_folder = home.root() + "/new";
  std::string previous_utility;
  std::string previous_server;
  std::string new_utility;
  std::string new_server;
};

TEST_F(ConfigSaveFaultTest, EveryFailingStepLeavesThePreviousOrTheNewConfigurationForBothReaders) {
  // Per file: a write, a backup name (previous files only) and a rename; 20 device files, the
  // change history and dacs.cfg; one flush of all new files; the journal's write, flush,
  // rename and folder flush; the folder flush after the renames and the one after the
  // journal's removal.
  constexpr int kStepsOfASave = 2 * (kNewDevices + 2) + (kPreviousDevices + 2) + 1 + 4 + 2;
  const std::string folder = home.config();
  for (int k = 1; k <= kStepsOfASave + 1; ++k) {
    SCOPED_TRACE("failing step " + std::to_string(k));
    std::filesystem::remove_all(folder);
    std::filesystem::copy(previous_folder, folder);
    const std::vector<std::string> previous_names = Names(folder);

    const size_t shown_before = prompts.texts().size();
    bool saved = false;
    int steps = 0;
    {
      platform::FaultInjectingFileOperations faults(k);
      CDacsConfig store(folder);
      Fill(store, 1, kNewDevices);
      saved = store.Save(0);
      steps = faults.steps();
    }
    if (k >= kStepsOfASave) {
      // Every step done, or only the flush after the journal's removal failed: the journal is
      // gone, so the save has taken effect, and the backups go as after any save.
      EXPECT_EQ(steps, kStepsOfASave);
      EXPECT_TRUE(saved);
      const std::vector<std::string> warnings = {std::string(kSaveNotFlushedText) + folder};
      const std::vector<std::string> texts = prompts.texts();
      EXPECT_EQ(std::vector<std::string>(texts.begin() + shown_before, texts.end()),
                k == kStepsOfASave ? warnings : std::vector<std::string>{});
      EXPECT_EQ(UtilityView(folder), new_utility);
      EXPECT_EQ(ServerView(folder), new_server);
      EXPECT_EQ(Names(folder), Names(new_folder));
      continue;
    }
    EXPECT_FALSE(saved);
    const std::string utility = UtilityView(folder);
    const std::string server = ServerView(folder);
    const bool previous = utility == previous_utility && server == previous_server;
    const bool replaced = utility == new_utility && server == new_server;
    EXPECT_TRUE(previous || replaced) << "utility read:\n"
                                      << utility << "\nserver read:\n"
                                      << server;
    if (previous) {
      // No temporary or backup file stays behind.
      EXPECT_EQ(Names(folder), previous_names);
    }
  }
}

// Forwards every file step to the system's operations; the process kills itself (as a power
// cut would stop it) just before its `fatal_rename`-th rename, or just after it when `after`.
class KillAtRename : public platform::FileOperations {
 public:
  KillAtRename(int fatal_rename, bool after)
      : fatal_rename_(fatal_rename), after_(after), next_(&platform::CurrentFileOperations()) {
    platform::InstallFileOperations(this);
  }
  std::string WriteTemporaryFile(const std::string& target, std::string_view content,
                                 platform::FileAccess access) override {
    return next_->WriteTemporaryFile(target, content, access);
  }
  bool SyncFiles(const std::vector<std::string>& paths) override { return next_->SyncFiles(paths); }
  std::string LinkBackup(const std::string& target) override { return next_->LinkBackup(target); }
  bool Rename(const std::string& from, const std::string& to) override {
    const bool fatal = ++renames_ == fatal_rename_;
    if (fatal && !after_) raise(SIGKILL);
    const bool renamed = next_->Rename(from, to);
    if (fatal) raise(SIGKILL);
    return renamed;
  }
  bool Remove(const std::string& path) override { return next_->Remove(path); }
  bool SyncFolder(const std::string& folder) override { return next_->SyncFolder(folder); }
  bool ReadFile(const std::string& path, std::string& content) override {
    return next_->ReadFile(path, content);
  }

 private:
  const int fatal_rename_;
  const bool after_;
  int renames_ = 0;
  platform::FileOperations* next_;
};

// Saves the new configuration in a child process killed before (or `after`) its
// `fatal_rename`-th rename; true when the child was killed, false when the save finished first.
bool SaveKilledAtRename(const std::string& folder, int fatal_rename, bool after) {
  const pid_t child = fork();
  if (child == 0) {
    KillAtRename kill(fatal_rename, after);
    CDacsConfig store(folder);
    Fill(store, 1, kNewDevices);
    _exit(store.Save(0) ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save failed";
    return false;
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  return true;
}

bool SaveKilledBeforeRename(const std::string& folder, int fatal_rename) {
  return SaveKilledAtRename(folder, fatal_rename, false);
}

TEST_F(ConfigSaveFaultTest, ASaveKilledBeforeAnyRenameIsRolledBackByWhicheverReaderComesFirst) {
  const std::string folder = home.config();
  int renames_of_a_save = 0;
  for (int k = 1; renames_of_a_save == 0; ++k) {
    const bool utility_first = k % 2 == 1;
    SCOPED_TRACE("killed before rename " + std::to_string(k) +
                 (utility_first ? ", utility loads first" : ", server loads first"));
    std::filesystem::remove_all(folder);
    std::filesystem::copy(previous_folder, folder);
    const std::vector<std::string> previous_names = Names(folder);
    if (!SaveKilledBeforeRename(folder, k)) {
      renames_of_a_save = k - 1;
      EXPECT_EQ(UtilityView(folder), new_utility);
      EXPECT_EQ(ServerView(folder), new_server);
      break;
    }
    EXPECT_NE(Names(folder), previous_names) << "the killed save left nothing to roll back";

    const size_t prompts_before = prompts.texts().size();
    const size_t logged_before = home.ReadAllLogs().size();
    std::string utility;
    std::string server;
    if (utility_first) {
      utility = UtilityView(folder);
      server = ServerView(folder);
    } else {
      server = ServerView(folder);
      utility = UtilityView(folder);
    }
    const bool previous = utility == previous_utility && server == previous_server;
    const bool replaced = utility == new_utility && server == new_server;
    EXPECT_TRUE(previous || replaced) << "utility read:\n"
                                      << utility << "\nserver read:\n"
                                      << server;
    // Every name the save made is gone again after the first load.
    EXPECT_EQ(Names(folder), previous ? previous_names : Names(new_folder));

    // The reader that rolled back says so in one line; the other has nothing to say.
    const std::vector<std::string> texts = prompts.texts();
    const std::vector<std::string> shown(texts.begin() + prompts_before, texts.end());
    const std::string logged = home.ReadAllLogs().substr(logged_before);
    const std::string line = std::string(kRolledBackLine) + folder;
    if (utility_first) {
      EXPECT_EQ(shown, std::vector<std::string>{line});
      EXPECT_EQ(logged.find("rolled back"), std::string::npos);
    } else {
      EXPECT_TRUE(shown.empty());
      EXPECT_NE(logged.find(line), std::string::npos) << logged;
    }
  }
  // The journal's rename, then one per file: 20 device files, the change history, dacs.cfg.
  EXPECT_EQ(renames_of_a_save, 1 + kNewDevices + 2);
}

// The lines of a journal: target, backup (empty for a new file) and temporary name.
std::vector<std::vector<std::string>> JournalLines(const std::string& journal) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream text(testing_support::ReadTextFile(journal));
  for (std::string line; std::getline(text, line);) {
    std::vector<std::string> names(1);
    for (char c : line) {
      if (c == '\t') {
        names.emplace_back();
      } else {
        names.back() += c;
      }
    }
    lines.push_back(names);
  }
  return lines;
}

// A save killed during its renames, then rollbacks whose first rename back fails (as for a file
// made immutable or a disk remounted read-only): the journal stays and every previous content
// with it, neither program reports a rollback or goes on with the mix (a save fails, the server
// refuses to start), and the first load without the fault reads the previous configuration
// whole.
TEST_F(ConfigSaveFaultTest, ARollbackThatCannotPutAFileBackKeepsItsJournalAndNoOneUsesTheMix) {
  const std::string folder = home.config();
  std::filesystem::remove_all(folder);
  std::filesystem::copy(previous_folder, folder);
  const std::vector<std::string> previous_names = Names(folder);
  ASSERT_TRUE(SaveKilledBeforeRename(folder, 4));  // after the journal, 1.cfg and 2.cfg
  const std::string journal = folder + "/.replacement-journal";
  const std::string journal_text = testing_support::ReadTextFile(journal);
  const auto lines = JournalLines(journal);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kNewDevices + 2));

  // Each previous content is still in its target or in the backup that the journal names.
  auto expect_journal_and_previous_contents_kept = [&] {
    EXPECT_EQ(testing_support::ReadTextFile(journal), journal_text);
    for (const std::vector<std::string>& line : lines) {
      ASSERT_EQ(line.size(), 3u);
      if (line[1].empty()) continue;
      const std::string previous = testing_support::ReadTextFile(previous_folder + "/" + line[0]);
      const std::string target = folder + "/" + line[0];
      const std::string backup = folder + "/" + line[1];
      EXPECT_TRUE(
          testing_support::ReadTextFile(target) == previous ||
          (std::filesystem::exists(backup) && testing_support::ReadTextFile(backup) == previous))
          << line[0];
    }
  };
  const std::string rolled_back = std::string(kRolledBackLine) + folder;

  // A save of a third configuration.
  size_t shown_before = prompts.texts().size();
  {
    platform::FaultInjectingFileOperations faults(1);
    CDacsConfig store(folder);
    Fill(store, 2, kNewDevices);
    EXPECT_FALSE(store.Save(0));
  }
  const std::string not_rolled_back = std::string(kNotRolledBackLine) + journal;
  EXPECT_EQ(ShownSince(shown_before), std::vector<std::string>{not_rolled_back});
  expect_journal_and_previous_contents_kept();
  for (const std::string& name : Names(folder)) {
    if (name.starts_with(".")) continue;
    EXPECT_EQ(testing_support::ReadTextFile(folder + "/" + name).find("Lab 2"), std::string::npos)
        << name;
  }

  // The server.
  const size_t logged_before = home.ReadAllLogs().size();
  {
    platform::FaultInjectingFileOperations faults(1);
    DeviceManager devices;
    EXPECT_FALSE(devices.Init());
    EXPECT_NE(devices.GetInitFailure().find(journal), std::string::npos)
        << devices.GetInitFailure();
  }
  const std::string logged = home.ReadAllLogs().substr(logged_before);
  EXPECT_NE(logged.find(" level 1:" + not_rolled_back), std::string::npos) << logged;
  EXPECT_EQ(logged.find(kRolledBackLine), std::string::npos) << logged;
  expect_journal_and_previous_contents_kept();

  // The utility's load, and a save from it once the fault is gone: what it read may mix the
  // two saves, so it is not written back.
  shown_before = prompts.texts().size();
  CDacsConfig loaded(folder);
  {
    platform::FaultInjectingFileOperations faults(1);
    loaded.Load();
  }
  EXPECT_EQ(ShownSince(shown_before), std::vector<std::string>{not_rolled_back});
  expect_journal_and_previous_contents_kept();

  shown_before = prompts.texts().size();
  EXPECT_FALSE(loaded.Save(0));
  EXPECT_FALSE(loaded.Save(1));
  const std::string refused = std::string(kLoadedBesideJournalText) + folder;
  EXPECT_EQ(ShownSince(shown_before), (std::vector<std::string>{refused, refused}));
  EXPECT_TRUE(std::filesystem::exists(journal));

  // A later fault-free load rolls back, and the store it filled saves again.
  shown_before = prompts.texts().size();
  EXPECT_EQ(UtilityView(folder), previous_utility);
  EXPECT_EQ(ShownSince(shown_before), std::vector<std::string>{rolled_back});
  EXPECT_EQ(ServerView(folder), previous_server);
  EXPECT_EQ(Names(folder), previous_names);
  EXPECT_TRUE(loaded.Load());
  EXPECT_TRUE(loaded.Save(0));
  EXPECT_EQ(ServerView(folder), previous_server);
}

// A save killed while its journal was still empty leaves every temporary and backup file
// unnamed; the load that rolls back that journal removes them all, whichever reader comes first.
TEST_F(ConfigSaveFaultTest, ALoadThatFindsAJournalCutShortLeavesNothingOfTheSave) {
  const std::string folder = home.config();
  for (const bool utility_first : {true, false}) {
    SCOPED_TRACE(utility_first ? "utility loads first" : "server loads first");
    std::filesystem::remove_all(folder);
    std::filesystem::copy(previous_folder, folder);
    const std::vector<std::string> previous_names = Names(folder);
    for (const char* stray : {"3.cfg.tmp-a1B2c3", "3.cfg.old-4242-7", "dacs.cfg.old-4242-8",
                              "ChangeHistory.cfg.tmp-Zz9yX8"}) {
      std::filesystem::copy_file(folder + "/1.cfg", folder + "/" + stray);
    }
    std::ofstream(folder + "/.replacement-journal.tmp-q1w2e3").close();

    if (utility_first) {
      EXPECT_EQ(UtilityView(folder), previous_utility);
    } else {
      EXPECT_EQ(ServerView(folder), previous_server);
    }
    EXPECT_EQ(Names(folder), previous_names);
  }
}

TEST_F(ConfigSaveFaultTest, TheNextSaveRemovesWhatAKilledSaveLeftWithoutAJournal) {
  const std::string folder = home.config();
  Save(folder, 0, kPreviousDevices);
  const std::vector<std::string> saved_names = Names(folder);
  // Temporary and backup names as a save killed before its journal leaves them.
  for (const char* stray : {"3.cfg.tmp-a1B2c3", "dacs.cfg.old-4242-7", "dacs.cfg.tmp-Zz9yX8",
                            ".replacement-journal.tmp-q1w2e3"}) {
    std::filesystem::copy_file(folder + "/1.cfg", folder + "/" + stray);
  }
  // Look-alikes that are no such names stay.
  for (const char* other : {"notes.tmp-1", "dacs.cfg.old-x-1", "keep.old-"}) {
    std::filesystem::copy_file(folder + "/1.cfg", folder + "/" + other);
  }
  const std::string loaded = UtilityView(folder);
  Save(folder, 0, kPreviousDevices);
  EXPECT_EQ(UtilityView(folder), loaded);
  std::vector<std::string> expected = saved_names;
  for (const char* other : {"notes.tmp-1", "dacs.cfg.old-x-1", "keep.old-"}) {
    expected.push_back(other);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(folder), expected);
}

// A save killed after its first, a middle or its last rename, then loads and saves that find
// its journal there but unreadable: the journal may name any file, so it stays with everything
// in the folder, no one reports a rollback or goes on with the mix (a save fails, the server's
// loader refuses), and the first load that can read the journal restores the previous
// configuration whole.
TEST_F(ConfigSaveFaultTest, AJournalThatCannotBeReadStaysAndNoOneUsesTheMix) {
  using testing_support::Unreadable;
  const std::string folder = home.config();
  const std::string journal = folder + "/.replacement-journal";
  const std::string not_rolled_back = std::string(kNotRolledBackLine) + journal;
  // The renames of the 22 files follow the journal's own.
  for (const int files_renamed : {1, kNewDevices / 2, kNewDevices + 2}) {
    for (const Unreadable how : {Unreadable::kReadError, Unreadable::kNoPermission,
                                 Unreadable::kFifo, Unreadable::kFolder}) {
      SCOPED_TRACE(std::to_string(files_renamed) + " files renamed, " +
                   testing_support::Describe(how));
      std::filesystem::remove_all(folder);
      std::filesystem::copy(previous_folder, folder);
      const std::vector<std::string> previous_names = Names(folder);
      ASSERT_TRUE(SaveKilledAtRename(folder, 1 + files_renamed, true));
      ASSERT_TRUE(std::filesystem::exists(journal));
      {
        testing_support::UnreadableFile unreadable(journal, how);
        const std::map<std::string, std::string> left = Contents(folder);

        size_t shown_before = prompts.texts().size();
        CDacsConfig store(folder);
        Fill(store, 2, kNewDevices);
        EXPECT_FALSE(store.Save(0));
        EXPECT_EQ(ShownSince(shown_before), std::vector<std::string>{not_rolled_back});
        EXPECT_EQ(Contents(folder), left);

        const size_t logged_before = home.ReadAllLogs().size();
        CServerConfigLoader loader(folder);
        EXPECT_FALSE(loader.Load());
        EXPECT_EQ(loader.GetFailure(), journal + ": interrupted save not rolled back");
        const std::string logged = home.ReadAllLogs().substr(logged_before);
        EXPECT_NE(logged.find(" level 1:" + not_rolled_back), std::string::npos) << logged;
        EXPECT_EQ(logged.find(kRolledBackLine), std::string::npos) << logged;
        EXPECT_EQ(Contents(folder), left);
      }
      const size_t shown_before = prompts.texts().size();
      EXPECT_EQ(UtilityView(folder), previous_utility);
      EXPECT_EQ(ShownSince(shown_before),
                std::vector<std::string>{std::string(kRolledBackLine) + folder});
      EXPECT_EQ(ServerView(folder), previous_server);
      EXPECT_EQ(Names(folder), previous_names);
    }
  }
}

// A save that changes dacs.cfg alone replaces one file, which needs no journal. When the folder
// flush after its rename fails and so does the rename back, nothing can roll it back: the save
// has taken effect, says so with a warning, and its backup goes with it, leaving nothing for a
// later save to sweep up. When only the flush fails, the rename is undone and the save fails.
TEST_F(ConfigSaveFaultTest, AOneFileSaveSaysWhatIsInEffect) {
  const std::string folder = home.config();
  const std::string expected_folder = home.root() + "/expected";
  auto change_call_key = [](const std::string& in, bool* saved) {
    CDacsConfig store(in);
    ASSERT_TRUE(store.Load());
    store.SetCallKey("key 3");
    *saved = store.Save(0);
  };
  std::filesystem::copy(previous_folder, expected_folder);
  bool saved = false;
  change_call_key(expected_folder, &saved);
  ASSERT_TRUE(saved);
  ASSERT_NE(UtilityView(expected_folder), previous_utility);

  for (const bool undo_fails : {false, true}) {
    SCOPED_TRACE(undo_fails ? "the folder flush and the rename back fail"
                            : "the folder flush fails");
    std::filesystem::remove_all(folder);
    std::filesystem::copy(previous_folder, folder);
    const size_t shown_before = prompts.texts().size();
    {
      // dacs.cfg's write, flush, backup name and rename, then the folder flush (step 5) fails.
      // The operations made first see every step but that one: their fifth is the rename back.
      platform::FaultInjectingFileOperations rename_back(undo_fails ? 5 : 0);
      platform::FaultInjectingFileOperations folder_flush(5);
      change_call_key(folder, &saved);
      EXPECT_GE(folder_flush.steps(), 6);  // the rename back was tried
    }
    EXPECT_EQ(saved, undo_fails);
    EXPECT_EQ(ShownSince(shown_before),
              undo_fails ? std::vector<std::string>{std::string(kSaveNotFlushedText) + folder}
                         : std::vector<std::string>{});
    const std::string& in_effect = undo_fails ? expected_folder : previous_folder;
    EXPECT_EQ(UtilityView(folder), UtilityView(in_effect));
    EXPECT_EQ(ServerView(folder), ServerView(in_effect));
    EXPECT_EQ(Names(folder), Names(in_effect));
  }
}

}  // namespace
