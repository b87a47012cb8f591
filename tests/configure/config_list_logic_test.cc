/*
 * Tests ConfigListLogic, the logic behind the device-list configuration window. Each test drives
 * it through its command handlers against a real CDacsConfig stored under a temporary home.
 * FakeWindow stands in for the window and its editor dialogs, MemoryExchangeFields holds the text
 * fields, ScriptedPrompts records message boxes and queues their answers, and
 * ServiceManagerRecorder records service-control calls and scripts their results. The fixture
 * replaces the process exit with a hook that records exit codes, and replaces the restart timing
 * with a fake clock, so restart waiting finishes at once. A test sets up the state (stored
 * devices, typed password, selection, scripted editor steps and answers), calls one handler, and
 * then compares the prompts, rows, store order, saved flag and files on disk.
 */
#include "configure/config_list_logic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/program_exit.h"
#include "platform/prompts.h"
#include "platform/service_manager_recorder.h"
#include "shared/dacs_config.h"
#include "tests/fixtures/temp_home.h"
#include "tests/shared/config_fixture.h"

namespace {

using platform::PromptAnswer;
using platform::ServiceManagerRecorder;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using L = ConfigListLogic;

// One device as the tests describe it. Apart from name and id being swapped, the fields follow the
// list's columns 0 to 9, so a brace initializer reads almost like a shown row. The four stage
// fields are seconds, shown through FormatAlarmInterval.
struct Device {
  std::string name;
  int id;
  std::string host;
  int port;
  int high;
  int low;
  int stage1_value;
  int stage2_value;
  int stage1_comm;
  int stage2_comm;
};

// Builds a stored entry through SetWithValidation and fills every argument the Device lacks with a
// fixed value. The Device fields are passed in a different order from their declaration, stage
// values first and the high and low limits after. A rejected device fails the test with its name
// but still returns the entry.
CDacsEntry MakeEntry(const Device& d) {
  CDacsEntry entry;
  EXPECT_TRUE(entry.SetWithValidation(d.name, d.id, d.host, d.port, d.stage1_value, d.stage2_value,
                                      d.stage1_comm, d.stage2_comm, d.high, d.low, 60, "C", "Temp",
                                      "R", 1, "", 0.0, "", "", ""))
      << d.name;
  return entry;
}

// Only the name and id vary, so tests that need other columns to differ build a Device directly.
// Its stage values show as 2:00:00, 12:00:00, 1:00:00 and 2:00:00.
Device Simple(const std::string& name, int id) {
  return Device{name, id, "10.1.1.1", 8088, 8, 2, 7200, 43200, 3600, 7200};
}

// What one editor object does when run: each Run takes the next step.
struct EditorStep {
  // Returned by Run: true acts as OK, false as Cancel. A default EditorStep{} is an OK that
  // changes nothing.
  bool ok = true;
  // Applied to the entry the editor holds before it is handed back.
  std::function<void(CDacsEntry&)> change;
};

// Records what the logic shows and scripts every dialog it opens: editors, e-mail settings,
// password setting and Describe Changes.
class FakeWindow : public ConfigListWindow {
 public:
  // One record is made for each MakeDeviceEditor call, so a test can tell a reopened editor (one
  // record, several runs) from a new one.
  struct EditorRecord {
    std::optional<CDacsEntry> loaded;  // what SetEntry gave it
    int runs = 0;
  };

  class FakeEditor : public DeviceEditor {
   public:
    // The editor starts out holding a copy of the window's new_device as it was at creation, so an
    // Insert with no SetEntry edits that record.
    FakeEditor(FakeWindow& window, EditorRecord& record, CDacsEntry fresh)
        : window_(window), record_(record), entry_(std::move(fresh)) {}
    void SetEntry(const CDacsEntry& entry) override {
      record_.loaded = entry;
      entry_ = entry;
    }
    // All editors share the window's step queue and consume it in order. Once it is empty, Run
    // answers Cancel, which ends any reopen loop that a refused entry would otherwise repeat.
    bool Run() override {
      ++record_.runs;
      if (window_.steps.empty()) return false;
      EditorStep step = window_.steps.front();
      window_.steps.pop_front();
      if (step.change) step.change(entry_);
      return step.ok;
    }
    CDacsEntry Entry() const override { return entry_; }

   private:
    // record_ points into the window's deque of records. push_back on a deque keeps existing
    // elements where they are, which keeps this reference valid while later editors are made.
    FakeWindow& window_;
    EditorRecord& record_;
    CDacsEntry entry_;
  };

  void ShowRows(const std::vector<DeviceRow>& shown, int marked) override {
    rows = shown;
    marked_item = marked;
  }
  int VerticalScrollPosition() const override { return scroll; }
  void SetVerticalScrollPosition(int position) override { scroll = position; }
  // The record is appended first and its place handed to the editor, so runs and loaded land in
  // the record the test reads back.
  std::unique_ptr<DeviceEditor> MakeDeviceEditor() override {
    editors.push_back(EditorRecord{});
    return std::make_unique<FakeEditor>(*this, editors.back(), new_device);
  }
  bool RunEmailSettings() override {
    ++email_runs;
    return email_ok;
  }
  void RunAdminPassword() override { ++admin_password_runs; }
  // Acts as the Describe Changes dialog. A reason is stored into config and counts as OK; nullopt
  // leaves config untouched and counts as Cancel. config must be set before this runs, and the
  // fixtures set it.
  bool RunExplainChange() override {
    ++explain_runs;
    if (explain_reason) config->SetChangeReason(*explain_reason);
    return explain_reason.has_value();
  }

  CDacsConfig* config = nullptr;
  std::vector<DeviceRow> rows;
  // Stays -1 until the logic first shows rows.
  int marked_item = -1;
  int scroll = 0;
  std::deque<EditorStep> steps;
  std::deque<EditorRecord> editors;  // deque: records stay where they are
  CDacsEntry new_device;
  int email_runs = 0;
  bool email_ok = true;
  int admin_password_runs = 0;
  int explain_runs = 0;
  // An empty string is still OK, with an empty reason.
  std::optional<std::string> explain_reason;  // nullopt: Cancel
};

// Members are built in declaration order, so home_ exists before config_ reads its path, and
// logic_ comes after every member it is handed.
class ConfigListLogicTest : public ::testing::Test {
 protected:
  // The exit hook collects codes in exits_ instead of ending the process. The previous hook is
  // restored in the destructor, so later tests see the hook they had before.
  ConfigListLogicTest() {
    window_.config = &config_;
    previous_hook_ = platform::SetExitHookForTesting([this](int code) { exits_.push_back(code); });
    logic_.SetRestartTimingForTesting(FakeTiming());
  }
  ~ConfigListLogicTest() override { platform::SetExitHookForTesting(previous_hook_); }

  // now reads fake_now_ and sleep only adds its step to it. Any waiting loop therefore advances
  // fake time by exactly what it sleeps, with no real delay; the one-minute stop test checks the
  // total.
  RestartTiming FakeTiming() {
    RestartTiming timing;
    timing.now = [this] { return std::chrono::steady_clock::time_point(fake_now_); };
    timing.sleep = [this](std::chrono::milliseconds step) { fake_now_ += step; };
    return timing;
  }

  // Stores `devices`, saves them with a known password, and opens the window on them.
  void StartWith(const std::vector<Device>& devices) {
    // AddEntry appends, so devices get store positions 0, 1 and onward in list order. An ASSERT
    // here ends only this helper, not the calling test.
    for (const Device& device : devices) ASSERT_TRUE(config_.AddEntry(MakeEntry(device)));
    ASSERT_TRUE(config_.StoreAdminPassword(kPassword));
    // Opening the dialog after storing is what makes the rows show these devices.
    logic_.OnInitDialog();
  }

  // Sets the field and then fires its change handler, in the same order as typing would.
  void TypePassword(const std::string& text) {
    fields_.SetFieldText(L::kAdminPassword, text);
    logic_.OnChangeAdminPassword();
  }

  // Selects the row showing `name`, as a click on it would.
  void Select(const std::string& name) {
    // cells[1] is the name column. The mark is set from the row's item data, which the tests check
    // against store positions.
    for (const DeviceRow& row : logic_.rows()) {
      if (row.cells[1] == name) {
        logic_.SetSelectionMark(row.item_data);
        return;
      }
    }
    FAIL() << "no row " << name;
  }

  std::vector<std::string> ShownNames() const {
    std::vector<std::string> names;
    for (const DeviceRow& row : window_.rows) names.push_back(row.cells[1]);
    return names;
  }

  // GetNextEntry returns the entry at position and advances it, and the loop stops once position
  // is null. Names therefore come out in store order, not shown order.
  std::vector<std::string> StoreNames() const {
    std::vector<std::string> names;
    for (auto position = config_.GetHeadPosition(); position != nullptr;) {
      names.push_back(config_.GetNextEntry(position).GetPseudoName());
    }
    return names;
  }

  // The Insert message differs in wording from the one shared by Duplicate, Edit, double click,
  // Remove and E-mail.
  static constexpr char kWrongInsert[] =
      "The administrator password in the administrator password field is not correct. Please "
      "reenter (case sensitive) and try this function again.  The default password is the word "
      "pinecastle in lower case";
  static constexpr char kWrongOther[] =
      "The administrator password in the administrator password field is not correct. Please "
      "enter the password and try this function again.  The default password is the word "
      "pinecastle in lower case";
  // Only Set password uses this message, and it leaves the focus where it was.
  static constexpr char kWrongSet[] =
      "Before you can save a new password, you must enter the correct current administrator "
      "password in the administrator password field  ";

  // StartWith stores this as the admin password, so typing it passes the check.
  static constexpr char kPassword[] = "Secret-42";

  testing_support::TempHome home_;
  CDacsConfig config_{home_.config()};
  MemoryExchangeFields fields_;
  FakeWindow window_;
  ServiceManagerRecorder services_;
  platform::ScriptedPrompts prompts_;
  ConfigListLogic logic_{config_, fields_, window_, services_};
  std::vector<int> exits_;
  // Starts at zero, so after a restart attempt it equals the total time slept.
  std::chrono::milliseconds fake_now_{0};
  std::function<void(int)> previous_hook_;
};

// Hours have no padding and no upper bound, while minutes and seconds keep two digits: 360000 s is
// 100 h and shows as 100:00:00.
TEST(FormatAlarmIntervalTest, HoursUnpaddedMinutesAndSecondsTwoDigits) {
  const struct {
    int seconds;
    const char* text;
  } cases[] = {{7200, "2:00:00"}, {43200, "12:00:00"}, {90, "0:01:30"},
               {0, "0:00:00"},    {7230, "2:00:30"},   {360000, "100:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(FormatAlarmInterval(c.seconds), c.text) << c.seconds;
}

TEST_F(ConfigListLogicTest, FillShowsOneRowPerRecordWithItsStorePositionAndCells) {
  // beta is stored first (position 0), but alpha's id 2 is lower than beta's 7.
  StartWith(
      {Device{"beta", 7, "probe.local", 9001, 40, -3, 90, 43200, 3600, 7200}, Simple("alpha", 2)});
  fields_.SetFieldText(L::kAdminPassword, "typed");
  config_.SetServerDescription("Cold room");
  config_.SetCallKey("k3y");
  logic_.FillDeviceList();

  ASSERT_EQ(window_.rows.size(), 2u);
  EXPECT_EQ(logic_.row_count(), 2);
  // Sorted by id: alpha (store position 1) first.
  EXPECT_EQ(window_.rows[0].item_data, 1);
  EXPECT_EQ(window_.rows[1].item_data, 0);
  // 90 s gives 0:01:30, 43200 s gives 12:00:00, and the comm values give 1:00:00 and 2:00:00.
  EXPECT_THAT(window_.rows[1].cells, ElementsAre("7", "beta", "probe.local", "9001", "40", "-3",
                                                 "0:01:30", "12:00:00", "1:00:00", "2:00:00"));
  EXPECT_EQ(fields_.FieldText(L::kServerDescription), "Cold room");
  EXPECT_EQ(fields_.FieldText(L::kVoiceKey), "k3y");
  // Pushing the texts is not a change by the user.
  EXPECT_TRUE(logic_.saved());
}

// Each column is checked against its expected ascending order. For example, port (column 3) gives
// 80, 8088, 9000, which is alpha, mike, Zulu, and low (column 5) gives -20, 2, 5, which is mike,
// alpha, Zulu.
TEST_F(ConfigListLogicTest, ColumnClickSortsAscendingByEveryColumn) {
  StartWith({
      Device{"Zulu", 2, "10.0.0.9", 9000, 50, 5, 7200, 43200, 600, 7200},
      Device{"alpha", 3, "10.0.0.10", 80, 8, 2, 60, 100000, 3600, 3600},
      Device{"mike", 1, "host-b", 8088, 30, -20, 3000, 3000, 120, 90000},
  });
  const struct {
    int column;
    std::vector<std::string> order;
  } cases[] = {
      {0, {"mike", "Zulu", "alpha"}}, {1, {"Zulu", "alpha", "mike"}},  // bytes: capitals first
      {2, {"alpha", "Zulu", "mike"}},                                  // "10.0.0.10" < "10.0.0.9"
      {3, {"alpha", "mike", "Zulu"}}, {4, {"alpha", "mike", "Zulu"}},
      {5, {"mike", "alpha", "Zulu"}}, {6, {"alpha", "mike", "Zulu"}},
      {7, {"mike", "Zulu", "alpha"}}, {8, {"mike", "Zulu", "alpha"}},
      {9, {"alpha", "Zulu", "mike"}},
  };
  for (const auto& c : cases) {
    // The columns are clicked in sequence without reopening, so every order must come from the
    // clicked column alone and not from the previous sort.
    logic_.OnDeviceListColumnClick(c.column);
    EXPECT_THAT(ShownNames(), ElementsAreArray(c.order)) << "column " << c.column;
    // A second click on the same column sorts ascending again.
    logic_.OnDeviceListColumnClick(c.column);
    EXPECT_THAT(ShownNames(), ElementsAreArray(c.order)) << "second click, column " << c.column;
  }
}

// The high and low limits reach INT_MAX and INT_MIN, where the difference of two values does not
// fit in an int. The order must still come out tiny before huge.
TEST_F(ConfigListLogicTest, SortingByLimitsDoesNotOverflow) {
  StartWith({Device{"huge", 1, "10.1.1.1", 1, INT_MAX, 0, 7200, 43200, 3600, 7200},
             Device{"tiny", 2, "10.1.1.2", 1, -5, INT_MIN, 7200, 43200, 3600, 7200}});
  logic_.OnDeviceListColumnClick(4);
  EXPECT_THAT(ShownNames(), ElementsAre("tiny", "huge"));
  logic_.OnDeviceListColumnClick(5);
  EXPECT_THAT(ShownNames(), ElementsAre("tiny", "huge"));
  // The arguments are store positions (0 is huge, 1 is tiny) and a column. Column 10 is past the
  // last column and compares equal.
  EXPECT_LT(logic_.CompareEntries(1, 0, 4), 0);
  EXPECT_GT(logic_.CompareEntries(0, 1, 4), 0);
  EXPECT_EQ(logic_.CompareEntries(0, 1, 10), 0);
}

// Each guarded command is tried with an empty field, wrong letter case, a trailing space and all
// capitals. Every attempt must show exactly one message, so the check is exact and case sensitive.
// It also must open nothing, remove nothing and leave the configuration saved.
TEST_F(ConfigListLogicTest, WrongPasswordMessagesAndFocus) {
  StartWith({Simple("alpha", 1)});
  Select("alpha");
  const struct {
    const char* command;
    std::function<void()> run;
    std::string message;
    int focus;
  } cases[] = {
      {"Insert", [&] { logic_.OnInsert(); }, kWrongInsert, L::kAdminPassword},
      {"Duplicate", [&] { logic_.OnDuplicate(); }, kWrongOther, L::kAdminPassword},
      {"Edit", [&] { logic_.OnEdit(); }, kWrongOther, L::kAdminPassword},
      {"double click", [&] { logic_.OnDeviceListDblClk(0); }, kWrongOther, L::kAdminPassword},
      {"Remove", [&] { logic_.OnRemove(); }, kWrongOther, L::kAdminPassword},
      {"E-mail", [&] { logic_.OnConfigureEmail(); }, kWrongOther, L::kAdminPassword},
      {"Set password", [&] { logic_.OnSetAdministratorPassword(); }, kWrongSet, 0},
  };
  for (const auto& c : cases) {
    for (const std::string typed : {"", "secret-42", "Secret-42 ", "SECRET-42"}) {
      TypePassword(typed);
      // Clearing the focus first shows where each handler moved it; Set password is expected to
      // leave it at 0.
      fields_.focused = 0;
      // Counting before the call catches a handler that shows no message or more than one.
      const size_t shown = prompts_.texts().size();
      c.run();
      ASSERT_EQ(prompts_.texts().size(), shown + 1) << c.command << " with '" << typed << "'";
      EXPECT_EQ(prompts_.texts().back(), c.message) << c.command;
      EXPECT_EQ(fields_.focused, c.focus) << c.command;
    }
  }
  // Most cases create no editor at all, and any that was created must never have run.
  for (const auto& editor : window_.editors) EXPECT_EQ(editor.runs, 0);
  EXPECT_EQ(window_.email_runs, 0);
  EXPECT_EQ(window_.admin_password_runs, 0);
  EXPECT_EQ(config_.GetCount(), 1);
  EXPECT_TRUE(logic_.saved());
}

TEST_F(ConfigListLogicTest, MessagesNameTheInstallationsInitialPassword) {
  // The installation's initial password setting replaces the default word named at the end of the
  // wrong-password messages.
  home_.SetInstallationSetting("InitialAdminPassword", "frostline");
  StartWith({});
  logic_.OnInsert();
  ASSERT_FALSE(prompts_.texts().empty());
  EXPECT_THAT(prompts_.texts().back(),
              ::testing::EndsWith("The default password is the word frostline in lower case"));
}

// With the configuration folder gone, opening the dialog writes both access.cfg and dacs.cfg,
// shows one notice and lists no rows. The default password then passes only in lower case.
TEST_F(ConfigListLogicTest, FirstStartWritesTheDefaultPasswordWhichThenPasses) {
  std::filesystem::remove_all(home_.config());
  logic_.OnInitDialog();
  EXPECT_THAT(prompts_.texts(), ElementsAre("Initializing Password File"));
  EXPECT_TRUE(window_.rows.empty());
  EXPECT_TRUE(std::filesystem::exists(home_.config() + "/access.cfg"));
  EXPECT_TRUE(std::filesystem::exists(home_.config() + "/dacs.cfg"));
  TypePassword("PINECASTLE");
  EXPECT_FALSE(logic_.CheckAdminPassword());
  TypePassword("pinecastle");
  EXPECT_TRUE(logic_.CheckAdminPassword());
}

// With the right password, the dialog runs once, no message is shown and the typed text stays in
// the field.
TEST_F(ConfigListLogicTest, SetAdministratorPasswordRunsTheDialogOnlyAfterTheCheck) {
  StartWith({});
  TypePassword(kPassword);
  logic_.OnSetAdministratorPassword();
  EXPECT_EQ(window_.admin_password_runs, 1);
  EXPECT_TRUE(prompts_.texts().empty());
  EXPECT_EQ(fields_.FieldText(L::kAdminPassword), kPassword);
}

// One OK step adds the editor's record at the end of the store. Its id 5 sorts after alpha's 4,
// and the configuration becomes unsaved.
TEST_F(ConfigListLogicTest, InsertAddsTheEditorsRecord) {
  StartWith({Simple("alpha", 4)});
  TypePassword(kPassword);
  window_.new_device = MakeEntry(Simple("beta", 5));
  window_.steps = {EditorStep{}};
  logic_.OnInsert();
  EXPECT_TRUE(prompts_.texts().empty());
  EXPECT_THAT(StoreNames(), ElementsAre("alpha", "beta"));
  EXPECT_THAT(ShownNames(), ElementsAre("alpha", "beta"));
  EXPECT_FALSE(logic_.saved());
}

// The first OK is refused, and the same editor runs again rather than a new one. The second run
// cancels, so nothing is added, yet the configuration stays marked unsaved after the refusal.
TEST_F(ConfigListLogicTest, RefusedInsertReopensTheSameEditorAndCancelAddsNothing) {
  StartWith({Simple("alpha", 4)});
  TypePassword(kPassword);
  // The name is taken in other letter case.
  window_.new_device = MakeEntry(Simple("ALPHA", 5));
  window_.steps = {EditorStep{true, nullptr}, EditorStep{false, nullptr}};
  logic_.OnInsert();
  EXPECT_THAT(prompts_.texts(), ElementsAre(kInsertRefusedText));
  ASSERT_EQ(window_.editors.size(), 1u);
  EXPECT_EQ(window_.editors.front().runs, 2);
  EXPECT_THAT(StoreNames(), ElementsAre("alpha"));
  EXPECT_FALSE(logic_.saved());
}

// The editor keeps its entry between runs, so the second step renames the refused record and that
// record is added.
TEST_F(ConfigListLogicTest, RefusedInsertThenCorrectedNameIsAdded) {
  StartWith({Simple("alpha", 4)});
  TypePassword(kPassword);
  window_.new_device = MakeEntry(Simple("alpha", 5));
  window_.steps = {EditorStep{},
                   EditorStep{true, [](CDacsEntry& e) { e = MakeEntry(Simple("gamma", 5)); }}};
  logic_.OnInsert();
  EXPECT_THAT(prompts_.texts(), ElementsAre(kInsertRefusedText));
  EXPECT_THAT(StoreNames(), ElementsAre("alpha", "gamma"));
}

TEST_F(ConfigListLogicTest, CancelledInsertLeavesTheConfigurationSaved) {
  StartWith({Simple("alpha", 4)});
  TypePassword(kPassword);
  window_.steps = {EditorStep{false, nullptr}};
  logic_.OnInsert();
  EXPECT_TRUE(logic_.saved());
  EXPECT_EQ(config_.GetCount(), 1);
}

// Without a selection, Duplicate only shows a message. With alpha selected, the editor gets a copy
// carrying the next free id (the highest id 9, plus one). Its unchanged name is refused, and the
// step queue then runs out, which cancels the reopened editor.
TEST_F(ConfigListLogicTest, DuplicateWithoutSelectionOrWithTheSameNameIsRefused) {
  StartWith({Simple("alpha", 4), Simple("beta", 9)});
  TypePassword(kPassword);
  logic_.OnDuplicate();
  EXPECT_THAT(prompts_.texts(), ElementsAre(kNoDuplicateRowText));
  EXPECT_TRUE(logic_.saved());

  Select("alpha");
  window_.steps = {EditorStep{}};
  logic_.OnDuplicate();
  ASSERT_EQ(window_.editors.size(), 1u);
  ASSERT_TRUE(window_.editors.front().loaded.has_value());
  // The copy gets the next free id and keeps the name.
  EXPECT_EQ(window_.editors.front().loaded->GetId(), 10);
  EXPECT_EQ(window_.editors.front().loaded->GetPseudoName(), "alpha");
  EXPECT_THAT(prompts_.texts(), ElementsAre(kNoDuplicateRowText, kAddRefusedText));
  EXPECT_THAT(StoreNames(), ElementsAre("alpha", "beta"));
  EXPECT_FALSE(logic_.saved());
}

TEST_F(ConfigListLogicTest, DuplicateWithANewNameAddsTheCopy) {
  StartWith({Simple("alpha", 4)});
  TypePassword(kPassword);
  Select("alpha");
  // The change keeps the id the copy was given (4 + 1 = 5) and only renames it, so the copy is
  // accepted at store position 1.
  window_.steps = {EditorStep{true, [](CDacsEntry& e) {
                                CDacsEntry renamed = MakeEntry(Simple("alpha2", e.GetId()));
                                e = renamed;
                              }}};
  logic_.OnDuplicate();
  EXPECT_TRUE(prompts_.texts().empty());
  ASSERT_EQ(config_.GetCount(), 2);
  CDacsEntry copy;
  ASSERT_TRUE(config_.GetEntryAt(1, copy));
  EXPECT_EQ(copy.GetId(), 5);
  EXPECT_EQ(copy.GetPseudoName(), "alpha2");
}

// An accepted edit removes the record and appends it to the store. Its row stays first because
// rows sort by id 1, its item data becomes the new store position 2, and the scroll position of 17
// survives the refill.
TEST_F(ConfigListLogicTest, EditMovesTheRecordToTheEndAndKeepsItsRowPlace) {
  StartWith({Simple("alpha", 1), Simple("beta", 2), Simple("gamma", 3)});
  TypePassword(kPassword);
  Select("alpha");
  window_.scroll = 17;
  window_.steps = {EditorStep{true, [](CDacsEntry& e) {
                                Device changed = Simple("alpha", e.GetId());
                                changed.port = 1234;
                                e = MakeEntry(changed);
                              }}};
  logic_.OnEdit();
  EXPECT_TRUE(prompts_.texts().empty());
  EXPECT_THAT(StoreNames(), ElementsAre("beta", "gamma", "alpha"));
  EXPECT_THAT(ShownNames(), ElementsAre("alpha", "beta", "gamma"));
  EXPECT_EQ(window_.rows[0].item_data, 2);
  EXPECT_EQ(window_.rows[0].cells[3], "1234");
  EXPECT_EQ(window_.scroll, 17);
  EXPECT_FALSE(logic_.saved());
}

// The new name matches beta apart from case and is refused. alpha has still moved to the end of
// the store, with its old port 8088 and id 1. The reopened editor then cancels on the empty step
// queue.
TEST_F(ConfigListLogicTest, EditRenamedToAnotherDeviceInOtherCaseKeepsTheOldValues) {
  StartWith({Simple("alpha", 1), Simple("beta", 2)});
  TypePassword(kPassword);
  Select("alpha");
  window_.steps = {EditorStep{true, [](CDacsEntry& e) {
                                Device changed = Simple("BETA", e.GetId());
                                changed.port = 1234;
                                e = MakeEntry(changed);
                              }}};
  logic_.OnEdit();
  EXPECT_THAT(prompts_.texts(), ElementsAre(kAddRefusedText));
  EXPECT_THAT(StoreNames(), ElementsAre("beta", "alpha"));
  CDacsEntry kept;
  ASSERT_TRUE(config_.GetEntryAt(1, kept));
  EXPECT_EQ(kept.GetIPPort(), 8088);
  EXPECT_EQ(kept.GetId(), 1);
}

// Edit shows a message when no row is marked, while double clicks stay silent. No editor is
// created in either case.
TEST_F(ConfigListLogicTest, EditWithoutSelection) {
  StartWith({Simple("alpha", 1)});
  TypePassword(kPassword);
  logic_.OnEdit();
  EXPECT_THAT(prompts_.texts(), ElementsAre(kNoEditRowText));
  // The double click says nothing; a click outside the rows does nothing at all.
  logic_.OnDeviceListDblClk(0);
  logic_.OnDeviceListDblClk(1);
  EXPECT_THAT(prompts_.texts(), ElementsAre(kNoEditRowText));
  EXPECT_TRUE(window_.editors.empty());
}

// The double click opens the marked row, beta, and the editor's Cancel leaves the configuration
// saved.
TEST_F(ConfigListLogicTest, DoubleClickEditsTheMarkedRow) {
  StartWith({Simple("alpha", 1), Simple("beta", 2)});
  TypePassword(kPassword);
  Select("beta");
  window_.steps = {EditorStep{false, nullptr}};
  logic_.OnDeviceListDblClk(1);
  ASSERT_EQ(window_.editors.size(), 1u);
  EXPECT_EQ(window_.editors.front().loaded->GetPseudoName(), "beta");
  EXPECT_TRUE(logic_.saved());
}

// Without a selection, Remove only shows a message. With a selection, it asks Yes/No and marks the
// configuration unsaved even when the answer is No. Only Yes removes the device from the store and
// the rows.
TEST_F(ConfigListLogicTest, RemoveAsksAndCountsAsAChangeEvenOnNo) {
  StartWith({Simple("alpha", 1), Simple("beta", 2)});
  TypePassword(kPassword);
  logic_.OnRemove();
  EXPECT_THAT(prompts_.texts(), ElementsAre(kNoRemoveRowText));
  EXPECT_TRUE(logic_.saved());

  Select("beta");
  // Answer queues the reply for the next question shown.
  prompts_.Answer(PromptAnswer::kNo);
  logic_.OnRemove();
  EXPECT_EQ(prompts_.texts().back(), "Are you sure you want to remove device 'beta'?");
  EXPECT_EQ(prompts_.shown().back().buttons, platform::PromptButtons::kYesNo);
  EXPECT_EQ(config_.GetCount(), 2);
  EXPECT_FALSE(logic_.saved());

  prompts_.Answer(PromptAnswer::kYes);
  logic_.OnRemove();
  EXPECT_THAT(StoreNames(), ElementsAre("alpha"));
  EXPECT_THAT(ShownNames(), ElementsAre("alpha"));
}

// The e-mail dialog runs both times, but only its OK marks the configuration unsaved.
TEST_F(ConfigListLogicTest, EmailSettingsMarkUnsavedOnlyOnOk) {
  StartWith({});
  TypePassword(kPassword);
  window_.email_ok = false;
  logic_.OnConfigureEmail();
  EXPECT_TRUE(logic_.saved());
  window_.email_ok = true;
  logic_.OnConfigureEmail();
  EXPECT_EQ(window_.email_runs, 2);
  EXPECT_FALSE(logic_.saved());
}

// Enter cycles password, voice key, description and back to password. From any other control, the
// focus stays at the 0 set before each call.
TEST_F(ConfigListLogicTest, EnterMovesTheFocusAroundTheThreeFields) {
  StartWith({});
  const struct {
    int from;
    int to;
  } cases[] = {{L::kAdminPassword, L::kVoiceKey},
               {L::kVoiceKey, L::kServerDescription},
               {L::kServerDescription, L::kAdminPassword},
               {L::kDeviceList, 0},
               {L::kInsert, 0},
               {0, 0}};
  for (const auto& c : cases) {
    fields_.focused = 0;
    logic_.OnOK(c.from);
    EXPECT_EQ(fields_.focused, c.to) << c.from;
  }
}

// The description and voice-key handlers write into the store at once and mark it unsaved, and
// OnRevert marks it saved again. Typing in the admin password field is not a configuration change.
TEST_F(ConfigListLogicTest, TypingInTheFieldsChangesTheStoreAtOnce) {
  StartWith({});
  fields_.SetFieldText(L::kServerDescription, "Lab 3");
  logic_.OnChangeServerDescription();
  EXPECT_EQ(config_.GetServerDescription(), "Lab 3");
  EXPECT_FALSE(logic_.saved());

  logic_.OnRevert();
  EXPECT_TRUE(logic_.saved());
  fields_.SetFieldText(L::kVoiceKey, "abc");
  logic_.OnChangeVoiceAlarmPassword();
  EXPECT_EQ(config_.GetCallKey(), "abc");
  EXPECT_FALSE(logic_.saved());

  logic_.OnRevert();
  TypePassword("not stored");
  EXPECT_TRUE(logic_.saved());
  TypePassword(kPassword);
  EXPECT_TRUE(logic_.CheckAdminPassword());
}

// A text that is not one line is refused twice, once by its change handler and once by the save.
// The store keeps its saved values, dacs.cfg stays byte for byte the same and no History folder
// appears.
TEST_F(ConfigListLogicTest, ADescriptionOrKeyThatIsNotOneLineStaysInItsField) {
  StartWith({});
  config_.SetServerDescription("Lab 3");
  config_.SetCallKey("abc");
  ASSERT_TRUE(config_.Save(0));
  logic_.OnRevert();
  const std::string saved = testing_support::ReadTextFile(home_.config() + "/dacs.cfg");
  struct Case {
    int field;
    void (ConfigListLogic::*on_change)();
    const char* name;
  };
  const Case fields[] = {
      {L::kServerDescription, &ConfigListLogic::OnChangeServerDescription,
       "Halvorine Server Description"},
      {L::kVoiceKey, &ConfigListLogic::OnChangeVoiceAlarmPassword,
       "Voice Alarm Notification Password"},
  };
  for (const Case& c : fields) {
    for (const auto& [kind, text] : config_fixture::NotOneLineTexts()) {
      SCOPED_TRACE(std::string(c.name) + ", " + kind);
      // The expectations read the prompts from this recorder made inside the loop, so they rely on
      // it receiving the prompts while it lives.
      platform::ScriptedPrompts prompts;
      fields_.SetFieldText(c.field, text);
      (logic_.*c.on_change)();
      logic_.OnSave();
      const std::string prompt = "Enter one line of text for " + std::string(c.name) + ".";
      EXPECT_THAT(prompts.texts(), ElementsAre(prompt, prompt));
      EXPECT_EQ(config_.GetServerDescription(), "Lab 3");
      EXPECT_EQ(config_.GetCallKey(), "abc");
      EXPECT_EQ(testing_support::ReadTextFile(home_.config() + "/dacs.cfg"), saved);
      EXPECT_FALSE(std::filesystem::exists(home_.config() + "/History"));
      logic_.OnRevert();
    }
  }
}

// The administrator password and the voice-call key each have a Show/Hide of their own: both
// open masked, the first press shows the field's text in clear, and neither touches the other.
TEST_F(ConfigListLogicTest, EachShowHideShowsItsOwnFieldOnTheFirstPress) {
  // Each case presses one field's button and checks that only that field changes masking, that it
  // stays editable, and that nothing stored changes.
  const struct {
    int field;
    int other;
    void (ConfigListLogic::*press)();
  } cases[] = {
      {L::kAdminPassword, L::kVoiceKey, &ConfigListLogic::OnShowHidePassword},
      {L::kVoiceKey, L::kAdminPassword, &ConfigListLogic::OnShowHideVoiceKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // StartWith adds no devices here, so it can repeat for each case, reopening the dialog with
    // the stored key.
    config_.SetCallKey("K3y-typed");
    StartWith({});
    EXPECT_TRUE(fields_.IsMasked(L::kAdminPassword));
    EXPECT_TRUE(fields_.IsMasked(L::kVoiceKey));
    (logic_.*c.press)();
    EXPECT_FALSE(fields_.IsMasked(c.field));
    EXPECT_FALSE(fields_.IsReadOnly(c.field));
    EXPECT_TRUE(fields_.IsMasked(c.other));
    (logic_.*c.press)();
    EXPECT_TRUE(fields_.IsMasked(c.field));
    EXPECT_TRUE(fields_.IsMasked(c.other));
    // Showing never changes what is stored.
    EXPECT_EQ(config_.GetCallKey(), "K3y-typed");
    EXPECT_TRUE(logic_.saved());
    (logic_.*c.press)();
    // A new opening of the window starts masked again.
    logic_.OnInitDialog();
    EXPECT_TRUE(fields_.IsMasked(c.field));
  }
}

TEST_F(ConfigListLogicTest, ClearAllThenRevertBringsTheSavedDevicesBack) {
  // Clearing and reverting need no typed password. Clearing empties the store but keeps its
  // highest id of 6, and reverting reloads the saved devices with no message.
  StartWith({Simple("alpha", 1), Simple("beta", 6)});
  ASSERT_TRUE(config_.Save(0));
  // No password typed: neither command needs one.
  logic_.OnClearAllEntries();
  EXPECT_TRUE(window_.rows.empty());
  EXPECT_EQ(config_.GetCount(), 0);
  EXPECT_FALSE(logic_.saved());
  EXPECT_EQ(config_.GetMaxId(), 6);

  logic_.OnRevert();
  EXPECT_TRUE(prompts_.texts().empty());
  EXPECT_THAT(ShownNames(), ElementsAre("alpha", "beta"));
  EXPECT_TRUE(logic_.saved());
}

// A missing device file leaves nothing to keep; a damaged one is named as kept.
TEST_F(ConfigListLogicTest, RevertOfAnUnreadableConfigurationSaysSo) {
  // Removing beta's file (id 2) makes the revert show the unreadable notice and list the rest. On
  // the second revert, a file holding only an id and a damaged file are both named as kept, and
  // only alpha remains.
  StartWith({Simple("alpha", 1), Simple("beta", 2), Simple("gamma", 3)});
  ASSERT_TRUE(config_.Save(0));
  std::filesystem::remove(home_.config() + "/2.cfg");
  logic_.OnClearAllEntries();
  logic_.OnRevert();
  EXPECT_THAT(prompts_.texts(), ElementsAre(kUnreadableConfigText));
  EXPECT_THAT(ShownNames(), ElementsAre("alpha", "gamma"));
  EXPECT_TRUE(logic_.saved());

  testing_support::WriteTextFile(home_.config() + "/2.cfg", "[DACS]\r\nid=2\r\n");
  testing_support::WriteTextFile(home_.config() + "/3.cfg", "damaged");
  logic_.OnRevert();
  EXPECT_EQ(prompts_.texts().back(),
            "Unable to read conifguration. These device files could not be read and are kept as "
            "they are: 2.cfg, 3.cfg.");
  EXPECT_THAT(ShownNames(), ElementsAre("alpha"));
}

// After clearing, the save writes dacs.cfg and marks the configuration saved, showing only the
// notice that starts with the snapshot text.
TEST_F(ConfigListLogicTest, SaveWritesTheConfigurationAndMarksItSaved) {
  StartWith({Simple("alpha", 1)});
  logic_.OnClearAllEntries();
  logic_.OnSave();
  EXPECT_TRUE(logic_.saved());
  EXPECT_TRUE(std::filesystem::exists(home_.config() + "/dacs.cfg"));
  // Only the snapshot's notice.
  ASSERT_EQ(prompts_.texts().size(), 1u);
  EXPECT_THAT(prompts_.texts()[0], ::testing::StartsWith("This configuration will be stored"));
}

// A configuration folder that cannot be created: its parent is a plain file.
class UnwritableConfigTest : public ConfigListLogicTest {
 protected:
  // The members are built before this body runs, and the file is written before any test body uses
  // blocked_. Its path then lies under a plain file, so the folder cannot be created.
  UnwritableConfigTest() { testing_support::WriteTextFile(home_.home() + "/blocked", "x"); }
  CDacsConfig blocked_{home_.home() + "/blocked/config"};
  ConfigListLogic blocked_logic_{blocked_, fields_, window_, services_};
};

TEST_F(UnwritableConfigTest, FailedSaveSaysSoAndLeavesTheChangesUnsaved) {
  // The reason from Describe Changes is written into the store whose save fails.
  window_.config = &blocked_;
  blocked_logic_.OnClearAllEntries();
  blocked_logic_.OnSave();
  ASSERT_FALSE(prompts_.texts().empty());
  EXPECT_THAT(prompts_.texts(), ::testing::Contains(kUnableToSaveText));
  EXPECT_FALSE(blocked_logic_.saved());
}

// The answer Yes and a reason lead to a save that fails. The failure message appears, the restart
// question never does, nothing exits and no service call is made.
TEST_F(UnwritableConfigTest, FailedSaveOnExitReturnsToTheWindow) {
  window_.config = &blocked_;
  blocked_logic_.OnClearAllEntries();
  prompts_.Answer(PromptAnswer::kYes);
  window_.explain_reason = "why";
  blocked_logic_.ExitAndRestartServer();
  EXPECT_THAT(prompts_.texts(), ::testing::Contains(kUnableToSaveText));
  EXPECT_THAT(prompts_.texts(), ::testing::Not(::testing::Contains(kRestartQuestionText)));
  EXPECT_TRUE(exits_.empty());
  EXPECT_TRUE(services_.calls().empty());
}

// One road through Exit: the answers given and what must follow.
struct ExitCase {
  const char* name;
  bool changed;                       // the configuration holds an unsaved change
  std::vector<PromptAnswer> answers;  // save question, notices, restart question
  std::optional<std::string> reason;  // Describe Changes: OK with it, or Cancel
  std::function<void(ServiceManagerRecorder&)> script;
  std::vector<std::string> texts;  // prompts shown, in order
  std::vector<std::string> calls;  // service manager calls
  std::vector<int> exits;
  bool saved_to_disk;
};

platform::ServiceStatus State(uint32_t state) {
  platform::ServiceStatus status;
  status.current_state = state;
  return status;
}

const std::string kSnapshotNotice = "This configuration will be stored permanently in ";
const char kName[] = "HalvorineServer";
// The calls of a restart whose stop reports stopped on the second status query and whose start
// succeeds.
const std::vector<std::string> kRestartCalls = {"OpenManager",
                                                "OpenService HalvorineServer",
                                                "ControlService HalvorineServer 1",
                                                "QueryServiceStatus HalvorineServer",
                                                "QueryServiceStatus HalvorineServer",
                                                "StartService HalvorineServer"};

class ExitTreeTest : public ConfigListLogicTest, public ::testing::WithParamInterface<ExitCase> {};

// changed clears all entries first, so the exit finds an unsaved change. dacs.cfg exists
// afterwards only if the exit itself saved, because StartWith never saves.
TEST_P(ExitTreeTest, FollowsTheAnswers) {
  const ExitCase& c = GetParam();
  StartWith({Simple("alpha", 1)});
  if (c.changed) logic_.OnClearAllEntries();
  for (PromptAnswer answer : c.answers) prompts_.Answer(answer);
  window_.explain_reason = c.reason;
  if (c.script) c.script(services_);

  logic_.ExitAndRestartServer();

  std::vector<::testing::Matcher<std::string>> texts;
  for (const std::string& text : c.texts) {
    if (text == "*snapshot*") {
      texts.push_back(::testing::StartsWith(kSnapshotNotice));
    } else {
      texts.push_back(::testing::Eq(text));
    }
  }
  EXPECT_THAT(prompts_.texts(), ElementsAreArray(texts));
  EXPECT_THAT(services_.calls(), ElementsAreArray(c.calls));
  EXPECT_THAT(exits_, ElementsAreArray(c.exits));
  EXPECT_EQ(std::filesystem::exists(home_.config() + "/dacs.cfg"), c.saved_to_disk);
}

// The first status answers the stop request itself, and the two queries then report pending and
// stopped, giving the two QueryServiceStatus calls in kRestartCalls.
void StopsAfterOnePoll(ServiceManagerRecorder& services) {
  services.ScriptStatus(State(platform::kServiceStopPending));  // the stop's answer
  services.ScriptStatus(State(platform::kServiceStopPending));
  services.ScriptStatus(State(platform::kServiceStopped));
}

// Saved with No exits 0 at the restart question. Unsaved with No exits 0 without saving. Cancel to
// the save question, or Yes followed by Cancel in Describe Changes, returns without exiting. Yes,
// OK and No saves, shows the snapshot notice and exits 0.
INSTANTIATE_TEST_SUITE_P(
    Roads, ExitTreeTest,
    ::testing::Values(
        ExitCase{"SavedGoesStraightToTheRestartQuestion",
                 false,
                 {PromptAnswer::kNo},
                 std::nullopt,
                 nullptr,
                 {kRestartQuestionText},
                 {},
                 {0},
                 false},
        ExitCase{"NoToSaveEndsAtOnce",
                 true,
                 {PromptAnswer::kNo},
                 std::nullopt,
                 nullptr,
                 {kSaveBeforeExitText},
                 {},
                 {0},
                 false},
        ExitCase{"CancelToSaveReturnsToTheWindow",
                 true,
                 {PromptAnswer::kCancel},
                 std::nullopt,
                 nullptr,
                 {kSaveBeforeExitText},
                 {},
                 {},
                 false},
        ExitCase{"CancelInDescribeChangesReturnsToTheWindow",
                 true,
                 {PromptAnswer::kYes},
                 std::nullopt,
                 nullptr,
                 {kSaveBeforeExitText},
                 {},
                 {},
                 false},
        ExitCase{"SaveThenNoRestart",
                 true,
                 {PromptAnswer::kYes, PromptAnswer::kOk, PromptAnswer::kNo},
                 "new probes",
                 nullptr,
                 {kSaveBeforeExitText, "*snapshot*", kRestartQuestionText},
                 {},
                 {0},
                 true},
        ExitCase{"RestartStopsWaitsAndStarts",
                 false,
                 {PromptAnswer::kYes, PromptAnswer::kOk},
                 std::nullopt,
                 StopsAfterOnePoll,
                 {kRestartQuestionText, kRestartNoticeText},
                 kRestartCalls,
                 {0},
                 false},
        ExitCase{"RestartOfAStoppedServiceStartsIt",
                 false,
                 {PromptAnswer::kYes, PromptAnswer::kOk},
                 std::nullopt,
                 [](ServiceManagerRecorder& s) {
                   // When the stop reports the service not active, one status query follows and
                   // the start comes at once, with no wait for pending states.
                   s.ScriptResult(ServiceManagerRecorder::Operation::kControlService,
                                  platform::kErrorServiceNotActive);
                 },
                 {kRestartQuestionText, kRestartNoticeText},
                 {"OpenManager", "OpenService HalvorineServer", "ControlService HalvorineServer 1",
                  "QueryServiceStatus HalvorineServer", "StartService HalvorineServer"},
                 {0},
                 false},
        ExitCase{"ManagerCannotBeOpened",
                 false,
                 {PromptAnswer::kYes},
                 std::nullopt,
                 [](ServiceManagerRecorder& s) {
                   // If the manager cannot be opened, nothing else is called and no restart notice
                   // is shown, but the program still exits 0.
                   s.ScriptResult(ServiceManagerRecorder::Operation::kOpenManager,
                                  platform::kErrorAccessDenied);
                 },
                 {kRestartQuestionText, kUnableToRestartText},
                 {"OpenManager"},
                 {0},
                 false},
        ExitCase{"ServiceNotInstalled",
                 false,
                 {PromptAnswer::kYes},
                 std::nullopt,
                 [](ServiceManagerRecorder& s) {
                   // If the service is missing, the notice is shown before the failure message,
                   // and the exit code is still 0.
                   s.ScriptResult(ServiceManagerRecorder::Operation::kOpenService,
                                  platform::kErrorServiceDoesNotExist);
                 },
                 {kRestartQuestionText, kRestartNoticeText, kUnableToRestartText},
                 {"OpenManager", "OpenService HalvorineServer"},
                 {0},
                 false},
        ExitCase{"StartRefused",
                 false,
                 {PromptAnswer::kYes},
                 std::nullopt,
                 [](ServiceManagerRecorder& s) {
                   // The stop completes as in a normal restart, but the refused start adds the
                   // failure message.
                   StopsAfterOnePoll(s);
                   s.ScriptResult(ServiceManagerRecorder::Operation::kStartService,
                                  platform::kErrorServiceDisabled);
                 },
                 {kRestartQuestionText, kRestartNoticeText, kUnableToRestartText},
                 kRestartCalls,
                 {0},
                 false}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// The status stays pending, so the wait gives up after at least 60000 ms of fake time and before
// 61000 ms. No start is attempted, and the program still exits 0.
TEST_F(ConfigListLogicTest, ExitRestartGivesUpWhenTheStopDoesNotEndWithinAMinute) {
  StartWith({});
  prompts_.Answer(PromptAnswer::kYes);
  services_.ScriptStatus(State(platform::kServiceStopPending));  // repeated from now on
  logic_.ExitAndRestartServer();
  EXPECT_THAT(prompts_.texts(),
              ElementsAre(kRestartQuestionText, kRestartNoticeText, kUnableToRestartText));
  EXPECT_THAT(services_.calls(),
              ::testing::Not(::testing::Contains(std::string("StartService ") + kName)));
  EXPECT_GE(fake_now_, std::chrono::milliseconds(60000));
  EXPECT_LT(fake_now_, std::chrono::milliseconds(61000));
  EXPECT_THAT(exits_, ElementsAre(0));
}

// An empty reason still counts as OK. Saving on exit then writes ChangeHistory.cfg and the History
// folder before exiting 0.
TEST_F(ConfigListLogicTest, ExitSavesTheDescriptionAsTheDaysReason) {
  StartWith({Simple("alpha", 1)});
  logic_.OnClearAllEntries();
  prompts_.Answer(PromptAnswer::kYes);
  window_.explain_reason = "";
  logic_.ExitAndRestartServer();
  EXPECT_EQ(window_.explain_runs, 1);
  EXPECT_TRUE(std::filesystem::exists(home_.config() + "/ChangeHistory.cfg"));
  EXPECT_TRUE(std::filesystem::exists(home_.config() + "/History"));
  EXPECT_THAT(exits_, ElementsAre(0));
}

// With the configuration path made a plain file, the menu save fails and the change stays unsaved.
// Exit therefore still asks the save question, and Cancel returns to the window.
TEST_F(ConfigListLogicTest, ExitAfterAFailedMenuSaveStillAsksToSave) {
  StartWith({Simple("alpha", 1)});
  std::filesystem::remove_all(home_.config());
  testing_support::WriteTextFile(home_.config(), "not a folder");
  logic_.OnClearAllEntries();
  logic_.OnSave();
  prompts_.Answer(PromptAnswer::kCancel);
  logic_.ExitAndRestartServer();
  EXPECT_EQ(prompts_.texts().back(), kSaveBeforeExitText);
}

}  // namespace
