/*
 * Carries out the device list window's behaviour without its widgets. It builds the row texts from
 * the store and sorts them. It puts the device commands behind the typed administrator password
 * and keeps the saved flag that the change commands clear. Save, Revert, Exit and Close go through
 * one shared save question. Each row holds its record's store position as item data, and sorting
 * reads the records again through that position, so FillDeviceList must follow any change to the
 * store before the rows are sorted again. The three field texts pass through a DataExchange bound
 * in the constructor, and pushing_fields_ keeps the change events caused by ShowFields from
 * counting as edits.
 */
#include "configure/config_list_logic.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/program_exit.h"
#include "platform/prompts.h"
#include "platform/service_manager.h"
#include "shared/dacs_config.h"

using platform::PromptAnswer;
using platform::PromptButtons;
using platform::ShowPrompt;

namespace {

// Compares instead of subtracting, so large ids or ports cannot overflow the result.
int ThreeWay(long long a, long long b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Bytes compare as unsigned, so bytes at or above 0x80 sort after ASCII; when one string is a
// prefix of the other, the shorter sorts first ("ab" before "abc").
int CompareBytes(const std::string& a, const std::string& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return ThreeWay(static_cast<long long>(a.size()), static_cast<long long>(b.size()));
}

// The number a numeric column sorts by.
long long ColumnNumber(const CDacsEntry& entry, int column) {
  // Columns 1 and 2 are text and are compared by CompareBytes instead; any other column gives 0.
  switch (column) {
    case 0:
      return entry.GetId();
    case 3:
      return entry.GetIPPort();
    case 4:
      return entry.GetHighTempAlarm();
    case 5:
      return entry.GetLowTempAlarm();
    case 6:
      return entry.GetStage1TempAlarmInterval();
    case 7:
      return entry.GetStage2TempAlarmInterval();
    case 8:
      return entry.GetStage1CommAlarmInterval();
    case 9:
      return entry.GetStage2CommAlarmInterval();
  }
  return 0;
}

}  // namespace

std::string UnreadableConfigMessage(const CDacsConfig& config) {
  std::string message = kUnreadableConfigText;
  const std::vector<std::string> kept = config.GetUnreadableDeviceFiles();
  // With no kept files the message is the plain text; with kept files "a.cfg" and "b.cfg" it ends
  // "...kept as they are: a.cfg, b.cfg."
  if (kept.empty()) return message;
  message += " These device files could not be read and are kept as they are: ";
  for (size_t i = 0; i < kept.size(); ++i) message += (i == 0 ? "" : ", ") + kept[i];
  return message + ".";
}

std::string FormatAlarmInterval(int seconds) {
  char text[48];
  // 3725 seconds gives 3725/3600 = 1, (3725/60)%60 = 2 and 3725%60 = 5, so "1:02:05"; hours above
  // 99 still fit the buffer.
  std::snprintf(text, sizeof text, "%d:%02d:%02d", seconds / 3600, (seconds / 60) % 60,
                seconds % 60);
  return text;
}

bool RestartServerService(platform::ServiceManager& services, const RestartTiming& timing) {
  if (services.OpenManager() != platform::kNoError) {
    ShowPrompt(kUnableToRestartText);
    return false;
  }
  // The notice comes only after the manager has opened, before the service itself is opened.
  ShowPrompt(kRestartNoticeText);
  if (services.OpenService(kServerServiceName) != platform::kNoError) {
    ShowPrompt(kUnableToRestartText);
    return false;
  }
  uint32_t handler_answer = 0;
  platform::ServiceStatus status;
  // A refused stop (not running, or already stopping) is settled by the wait below.
  services.ControlService(kServerServiceName, platform::kControlStop, &handler_answer, &status);

  // Starting before the stop has ended would be refused, so wait for it.
  const auto deadline = timing.now() + timing.stop_deadline;
  bool stopped = false;
  while (true) {
    // A failed status query ends the wait with stopped still false, which is then reported as a
    // failed restart.
    if (services.QueryServiceStatus(kServerServiceName, &status) != platform::kNoError) break;
    if (status.current_state == platform::kServiceStopped) {
      stopped = true;
      break;
    }
    // The deadline is checked after the status query, so the state is read at least once even with
    // a zero deadline.
    if (timing.now() >= deadline) break;
    if (timing.sleep) {
      timing.sleep(timing.poll_interval);
    } else {
      std::this_thread::sleep_for(timing.poll_interval);
    }
  }
  // The start is tried only after a stop that was seen; a timeout or a query failure skips it.
  if (!stopped || services.StartService(kServerServiceName) != platform::kNoError) {
    ShowPrompt(kUnableToRestartText);
    return false;
  }
  return true;
}

ConfigListLogic::ConfigListLogic(CDacsConfig& config, ExchangeFields& fields,
                                 ConfigListWindow& window, platform::ServiceManager& services)
    : config_(config), fields_(fields), window_(window), services_(services) {
  // Take and Show move the three texts between these control ids and the members.
  exchange_.BindText(kServerDescription, &server_description_, "Halvorine Server Description");
  exchange_.BindText(kVoiceKey, &call_key_, "Voice Alarm Notification Password");
  exchange_.BindText(kAdminPassword, &admin_password_, "Administrator Password");
}

void ConfigListLogic::OnInitDialog() {
  // The fill pushes the texts into the fields before both Show/Hide controls mask them.
  FillDeviceList();
  password_show_hide_.Mask(fields_);
  key_show_hide_.Mask(fields_);
  config_.EnsureAdminPassword();
}

bool ConfigListLogic::TakeFields() { return exchange_.Take(fields_).ok; }

void ConfigListLogic::ShowFields() {
  // Change events raised while the texts are written see this flag and return without taking the
  // fields.
  pushing_fields_ = true;
  exchange_.Show(fields_);
  pushing_fields_ = false;
}

void ConfigListLogic::ShowRows() { window_.ShowRows(rows_, selection_mark_); }

void ConfigListLogic::FillDeviceList() {
  rows_.clear();
  int index = 0;
  // GetNextEntry advances the position, and index counts the records, so each row's item data
  // equals the store position that GetEntryAt reads.
  for (CDacsConfig::Position position = config_.GetHeadPosition(); position != nullptr; ++index) {
    const CDacsEntry entry = config_.GetNextEntry(position);
    DeviceRow row;
    row.item_data = index;
    row.cells = {std::to_string(entry.GetId()),
                 entry.GetPseudoName(),
                 entry.GetIPAddress(),
                 std::to_string(entry.GetIPPort()),
                 std::to_string(entry.GetHighTempAlarm()),
                 std::to_string(entry.GetLowTempAlarm()),
                 FormatAlarmInterval(entry.GetStage1TempAlarmInterval()),
                 FormatAlarmInterval(entry.GetStage2TempAlarmInterval()),
                 FormatAlarmInterval(entry.GetStage1CommAlarmInterval()),
                 FormatAlarmInterval(entry.GetStage2CommAlarmInterval())};
    rows_.push_back(std::move(row));
  }
  // The key and description are reloaded from the store, replacing any text the fields held; the
  // typed password is shown again as it was last taken.
  call_key_ = config_.GetCallKey();
  server_description_ = config_.GetServerDescription();
  ShowFields();
  // Double clicks on item data at or beyond this count are ignored.
  row_count_ = index;
  // Every row was rebuilt, the marked one included.
  selection_mark_ = -1;
  SortRows(0);
}

int ConfigListLogic::CompareEntries(int item1, int item2, int column) const {
  CDacsEntry first;
  CDacsEntry second;
  // Each comparison reads both records from the store again, so rows whose positions are stale
  // compare by whatever records now sit there.
  if (!config_.GetEntryAt(item1, first) || !config_.GetEntryAt(item2, second)) return 0;
  switch (column) {
    case 1:
      return CompareBytes(first.GetPseudoName(), second.GetPseudoName());
    case 2:
      return CompareBytes(first.GetIPAddress(), second.GetIPAddress());
    case 0:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
      return ThreeWay(ColumnNumber(first, column), ColumnNumber(second, column));
  }
  return 0;
}

void ConfigListLogic::SortRows(int column) {
  // A stable sort keeps rows that compare equal in their previous order, so an unknown column
  // leaves the order unchanged.
  std::stable_sort(rows_.begin(), rows_.end(), [&](const DeviceRow& a, const DeviceRow& b) {
    return CompareEntries(a.item_data, b.item_data, column) < 0;
  });
  ShowRows();
}

bool ConfigListLogic::CheckAdminPassword() {
  // The result of TakeFields is not checked; the check uses whatever admin_password_ holds
  // afterwards.
  TakeFields();
  return CheckTypedAdminPassword(config_, admin_password_);
}

bool ConfigListLogic::PassesAdminCheck(GuardedCommand command) {
  if (CheckAdminPassword()) return true;
  ShowPrompt(AdminPasswordRefusal(command));
  // Focus moves to the password field for every guarded command except Set Administrator Password.
  if (command != GuardedCommand::kSetAdministratorPassword) fields_.FocusField(kAdminPassword);
  return false;
}

bool ConfigListLogic::ReadMarkedEntry(CDacsEntry& entry) const {
  return selection_mark_ >= 0 && config_.GetEntryAt(selection_mark_, entry);
}

void ConfigListLogic::OnInsert() {
  std::unique_ptr<DeviceEditor> editor = window_.MakeDeviceEditor();
  if (!PassesAdminCheck(GuardedCommand::kInsert)) return;
  // A refused add shows its prompt and runs the same editor again, which still shows what was
  // entered; Cancel ends the loop and re-sorts without a refill.
  while (editor->Run()) {
    saved_ = false;
    if (config_.AddEntry(editor->Entry())) {
      FillDeviceList();
      return;
    }
    ShowPrompt(kInsertRefusedText);
  }
  SortRows(0);
}

void ConfigListLogic::OnDuplicate() {
  if (!PassesAdminCheck(GuardedCommand::kDeviceCommand)) return;
  CDacsEntry entry;
  if (!ReadMarkedEntry(entry)) {
    ShowPrompt(kNoDuplicateRowText);
    return;
  }
  saved_ = false;
  // The copy gets the highest id plus one, so only a name already in use can make the add fail;
  // the saved flag is cleared even if the editor is then cancelled.
  entry.SetId(config_.GetMaxId() + 1);
  std::unique_ptr<DeviceEditor> editor = window_.MakeDeviceEditor();
  editor->SetEntry(entry);
  if (!editor->Run()) return;
  if (config_.AddEntry(editor->Entry())) {
    FillDeviceList();
  } else {
    ShowPrompt(kAddRefusedText);
  }
}

void ConfigListLogic::OnEdit() {
  if (!PassesAdminCheck(GuardedCommand::kDeviceCommand)) return;
  EditMarkedRow(true);
}

void ConfigListLogic::OnDeviceListDblClk(int item_data) {
  // The item data only gates the command; EditMarkedRow edits the marked row, not this one.
  if (item_data < 0 || item_data >= row_count_) return;
  if (!PassesAdminCheck(GuardedCommand::kDeviceCommand)) return;
  EditMarkedRow(false);
}

void ConfigListLogic::EditMarkedRow(bool from_button) {
  CDacsEntry old_entry;
  if (!ReadMarkedEntry(old_entry)) {
    if (from_button) ShowPrompt(kNoEditRowText);
    return;
  }
  std::unique_ptr<DeviceEditor> editor = window_.MakeDeviceEditor();
  editor->SetEntry(old_entry);
  if (!editor->Run()) return;
  // The scroll position is read before the refill rebuilds the rows, and it is set again after
  // them.
  const int scroll = window_.VerticalScrollPosition();
  config_.RemoveEntry(old_entry.GetId());
  // A refused edit puts the old record back, so the store loses nothing; the refill still runs
  // because positions may have moved.
  if (!config_.AddEntry(editor->Entry())) {
    config_.AddEntry(old_entry);
    ShowPrompt(kAddRefusedText);
  }
  FillDeviceList();
  if (from_button) SortRows(0);
  window_.SetVerticalScrollPosition(scroll);
  saved_ = false;
  // Only the double-click path takes the fields after the edit.
  if (!from_button) TakeFields();
}

void ConfigListLogic::OnRemove() {
  if (!PassesAdminCheck(GuardedCommand::kDeviceCommand)) return;
  CDacsEntry entry;
  if (!ReadMarkedEntry(entry)) {
    ShowPrompt(kNoRemoveRowText);
    return;
  }
  saved_ = false;
  // For a device named "Pump" the question reads "Are you sure you want to remove device 'Pump'?".
  const std::string question = kRemoveQuestionHead + entry.GetPseudoName() + kRemoveQuestionTail;
  if (ShowPrompt(question, PromptButtons::kYesNo) != PromptAnswer::kYes) return;
  config_.RemoveEntry(entry.GetId());
  FillDeviceList();
  saved_ = false;
}

void ConfigListLogic::OnConfigureEmail() {
  if (!PassesAdminCheck(GuardedCommand::kDeviceCommand)) return;
  if (window_.RunEmailSettings()) saved_ = false;
}

void ConfigListLogic::OnSetAdministratorPassword() {
  TakeFields();
  if (!PassesAdminCheck(GuardedCommand::kSetAdministratorPassword)) return;
  window_.RunAdminPassword();
}

void ConfigListLogic::OnShowHidePassword() {
  TakeFields();
  password_show_hide_.Toggle(fields_);
}

void ConfigListLogic::OnShowHideVoiceKey() {
  TakeFields();
  key_show_hide_.Toggle(fields_);
}

void ConfigListLogic::OnChangeServerDescription() {
  // Returns for texts the logic pushed itself and for refused text, so neither reaches the store
  // nor clears the saved flag.
  if (pushing_fields_ || !TakeFields()) return;
  config_.SetServerDescription(server_description_);
  saved_ = false;
}

void ConfigListLogic::OnChangeVoiceAlarmPassword() {
  if (pushing_fields_ || !TakeFields()) return;
  config_.SetCallKey(call_key_);
  saved_ = false;
}

void ConfigListLogic::OnChangeAdminPassword() {
  if (pushing_fields_) return;
  TakeFields();
}

void ConfigListLogic::OnOK(int focused_id) {
  // Enter moves the focus in a cycle, admin password to voice key to description and back, and
  // does nothing on any other control.
  switch (focused_id) {
    case kAdminPassword:
      fields_.FocusField(kVoiceKey);
      break;
    case kVoiceKey:
      fields_.FocusField(kServerDescription);
      break;
    case kServerDescription:
      fields_.FocusField(kAdminPassword);
      break;
    default:
      break;
  }
}

void ConfigListLogic::OnRevert() {
  // The list is refilled and counted as saved even when the load fails, after the message.
  if (!config_.Load()) ShowPrompt(UnreadableConfigMessage(config_));
  FillDeviceList();
  saved_ = true;
}

void ConfigListLogic::OnClearAllEntries() {
  config_.RemoveAllEntries();
  FillDeviceList();
  saved_ = false;
}

void ConfigListLogic::OnSave() {
  // A refused field has shown its prompt; nothing is saved until it is corrected.
  if (!TakeFields()) return;
  const bool live_saved = config_.Save(0);
  if (!live_saved) ShowPrompt(kUnableToSaveText);
  // Save(1) runs even after a failed Save(0).
  config_.Save(1);
  // A failed live save leaves the changes counted as unsaved, so Exit still asks.
  if (live_saved) saved_ = true;
}

ConfigListLogic::Leaving ConfigListLogic::AskToSaveBeforeLeaving() {
  if (saved_) return Leaving::kNothingUnsaved;
  switch (ShowPrompt(kSaveBeforeExitText, PromptButtons::kYesNoCancel)) {
    case PromptAnswer::kYes:
      // Cancel in Describe Changes keeps the window open without saving.
      if (!window_.RunExplainChange()) return Leaving::kStay;
      if (!config_.Save(0)) {
        ShowPrompt(kUnableToSaveText);
        return Leaving::kStay;
      }
      config_.Save(1);
      saved_ = true;
      return Leaving::kSaved;
    case PromptAnswer::kNo:
      return Leaving::kDiscarded;
    default:
      return Leaving::kStay;
  }
}

void ConfigListLogic::ExitAndRestartServer() {
  switch (AskToSaveBeforeLeaving()) {
    case Leaving::kStay:
      return;
    case Leaving::kDiscarded:
      // Discarding ends the program without asking about the restart.
      platform::EndProgram(0);
      return;
    case Leaving::kNothingUnsaved:
    case Leaving::kSaved:
      break;
  }
  // The restart is offered only when nothing is left unsaved, and the program ends whatever the
  // restart returns.
  if (ShowPrompt(kRestartQuestionText, PromptButtons::kYesNo) == PromptAnswer::kYes) {
    RestartServerService(services_, restart_timing_);
  }
  platform::EndProgram(0);
}

// Only kStay keeps the window open; the other outcomes let it close without the restart question.
bool ConfigListLogic::OnClose() { return AskToSaveBeforeLeaving() != Leaving::kStay; }
