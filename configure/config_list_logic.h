// What the device list window does, apart from its widgets: the rows and their sorting, the
// device commands with the administrator check, the saved flag, the fields of the server
// description, the voice-call key and the typed administrator password, and the roads of
// Save and Exit. CConfigListDlg turns widget events into calls on this class; tests drive it
// through MemoryExchangeFields and a scripted window.
//
// Every row refers to a record of the store by its position at the time of the last fill
// (the row's item data); the logic keeps no copy of the records.
//
// Used on the user-interface thread only. Not copyable: the exchange list points at the
// members.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configure/admin_password_logic.h"
#include "configure/data_exchange.h"
#include "configure/show_hide_field.h"
#include "shared/dacs_entry.h"

class CDacsConfig;

namespace platform {
class ServiceManager;
}

// The texts of the window's messages.
inline constexpr char kInsertRefusedText[] =
    "Unable to add new entry. ID or Name is already in use.";
inline constexpr char kAddRefusedText[] = "Unable to add new entry. ID or name is already in use.";
inline constexpr char kNoDuplicateRowText[] = "You must click on the device you wish to duplicate.";
inline constexpr char kNoEditRowText[] = "You must click on the device you wish to edit.";
inline constexpr char kNoRemoveRowText[] = "Cannot remove. No item is selected.";
// The question of Remove is head + pseudoName + tail.
inline constexpr char kRemoveQuestionHead[] = "Are you sure you want to remove device '";
inline constexpr char kRemoveQuestionTail[] = "'?";
inline constexpr char kUnreadableConfigText[] = "Unable to read conifguration.";
inline constexpr char kUnableToSaveText[] = "Unable to save configuration.";
inline constexpr char kSaveBeforeExitText[] = "Do you want to save before exiting?";
inline constexpr char kRestartQuestionText[] =
    "If you have made changes to the Halvorine configuration, you must restart the Halvorine "
    "Server before these changes will take effect. Would you like to restart the Halvorine "
    "server application, now?";
inline constexpr char kRestartNoticeText[] =
    "It may take a minute or two before monitored devices show up in the Halvorine Monitor";
inline constexpr char kUnableToRestartText[] = "Unable to restart the Halvorine server";
inline constexpr char kServerServiceName[] = "HalvorineServer";

// The message after a load that failed: kUnreadableConfigText, followed by the names of the
// device files that could not be read and are kept as they are, when there are any.
std::string UnreadableConfigMessage(const CDacsConfig& config);

// An interval of whole seconds as the list shows it: "h:mm:ss", hours not padded.
std::string FormatAlarmInterval(int seconds);

// How long the restart waits for the service to stop, and how it waits. Tests replace the
// clock and the sleep so that no test waits in real time.
struct RestartTiming {
  // The service's stop ends within 10 s, relays in progress included; a minute leaves ample
  // room. A stop that has still not ended is reported (kUnableToRestartText), so monitoring
  // is never left off without a word.
  std::chrono::milliseconds stop_deadline{60000};
  std::chrono::milliseconds poll_interval{250};
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: std::this_thread::sleep_for
};

// Restarts the server's service: opens the manager, shows the notice that devices take a
// while to appear, opens the service, stops it, waits until it shows stopped (at most
// `timing.stop_deadline`), then starts it. Any failure shows kUnableToRestartText. True when
// the start was accepted.
bool RestartServerService(platform::ServiceManager& services, const RestartTiming& timing);

// One row of the list: the record's position in the store and the ten cell texts.
struct DeviceRow {
  int item_data = 0;
  std::array<std::string, 10> cells;
};

// The device editor as the window runs it. One object is one editor: running it again shows
// what was entered before.
class DeviceEditor {
 public:
  virtual ~DeviceEditor() = default;
  // Loads a record to edit; called before the first Run.
  virtual void SetEntry(const CDacsEntry& entry) = 0;
  // Runs the editor modally; true when it ended with OK.
  virtual bool Run() = 0;
  // The edited record; meaningful after a Run that returned true.
  virtual CDacsEntry Entry() const = 0;
};

// What the logic needs of the window and of the dialogs it runs.
class ConfigListWindow {
 public:
  virtual ~ConfigListWindow() = default;
  // Shows `rows` in this order; the row whose item data is `marked_item` (-1: none) holds the
  // selection.
  virtual void ShowRows(const std::vector<DeviceRow>& rows, int marked_item) = 0;
  virtual int VerticalScrollPosition() const = 0;
  virtual void SetVerticalScrollPosition(int position) = 0;
  // A device editor for a new device (its defaults read the store's highest id).
  virtual std::unique_ptr<DeviceEditor> MakeDeviceEditor() = 0;
  // The e-mail settings dialog; true when it ended with OK.
  virtual bool RunEmailSettings() = 0;
  // The Set Administrator Password dialog; its result is not needed.
  virtual void RunAdminPassword() = 0;
  // The Describe Changes dialog; true when it ended with OK (the reason is then pending in
  // the store).
  virtual bool RunExplainChange() = 0;
};

class ConfigListLogic {
 public:
  // Control ids of the window, in the order of its template (which is the tab order).
  enum Control : int {
    kDeviceList = 1015,
    kInsert = 1011,
    kRemove = 1012,
    kEdit = 1016,
    kDuplicate = 1031,
    kBanner = 1032,
    kCloseRestart = 1033,
    kServerDescription = 1041,
    kConfigureEmail = 1047,
    kVoiceKey = 1056,
    kAdminPassword = 1057,
    kShowHide = 1063,
    // Not in the template: the voice-call key's own Show/Hide.
    kShowHideVoiceKey = 1064,
  };
  static constexpr int kColumnCount = 10;

  // `config`, `fields`, `window` and `services` are not owned and must outlive the logic.
  ConfigListLogic(CDacsConfig& config, ExchangeFields& fields, ConfigListWindow& window,
                  platform::ServiceManager& services);
  ConfigListLogic(const ConfigListLogic&) = delete;
  ConfigListLogic& operator=(const ConfigListLogic&) = delete;

  // The opening steps: fill, both Show/Hide masked, the administrator password made sure of.
  void OnInitDialog();

  // Rebuilds the rows from the store, pushes the description, key and typed password into
  // their fields and sorts by Device ID. The selection mark is lost.
  void FillDeviceList();
  // Compares the records at store positions `item1` and `item2` by `column`: negative, zero
  // or positive. Numbers compare by value, names and hosts byte by byte (unsigned,
  // case-sensitive); unknown columns and unreadable records compare equal.
  int CompareEntries(int item1, int item2, int column) const;
  // Sorts the rows ascending by `column` (always ascending; no memory of the last column).
  void SortRows(int column);

  // Events of the list.
  void OnDeviceListColumnClick(int column) { SortRows(column); }
  // The user selected the row with `item_data`; deselecting does not clear the mark.
  void SetSelectionMark(int item_data) { selection_mark_ = item_data; }
  int SelectionMark() const { return selection_mark_; }
  // A double click on the row with `item_data`.
  void OnDeviceListDblClk(int item_data);

  // Guarded device commands.
  void OnInsert();
  void OnDuplicate();
  void OnEdit();
  void OnRemove();
  void OnConfigureEmail();
  void OnSetAdministratorPassword();

  // Field events and buttons that need no password. A description or key that the exchange
  // refuses (a line break, say) stays in its field and does not reach the store; Save then
  // saves nothing. The administrator password and the voice-call key each have a Show/Hide:
  // it takes the fields, then shows or masks its own field only.
  void OnShowHidePassword();
  void OnShowHideVoiceKey();
  void OnChangeServerDescription();
  void OnChangeVoiceAlarmPassword();
  void OnChangeAdminPassword();
  // Enter pressed while `focused_id` (0: a control without an id) has the focus.
  void OnOK(int focused_id);

  // Menu commands.
  void OnRevert();
  void OnClearAllEntries();
  void OnSave();
  // Exit and "Close/restart server". Ends the program through platform::EndProgram except
  // where it returns to the window (Cancel in Describe Changes, a failed save, Cancel at the
  // save question); returns right after EndProgram when a test hook intercepts it.
  void ExitAndRestartServer();
  // Escape, the close box and Alt+F4. With unsaved changes asks the save question of Exit;
  // true when the window may close (nothing unsaved, saved, or not to be saved), false to
  // stay (Cancel at the question or in Describe Changes, a failed save). Asks no restart.
  bool OnClose();

  // True when the typed password (field kAdminPassword, taken now) matches the stored one,
  // read again from access.cfg. Shows nothing.
  bool CheckAdminPassword();

  bool saved() const { return saved_; }
  bool password_shown() const { return password_show_hide_.shown(); }
  const std::vector<DeviceRow>& rows() const { return rows_; }
  int row_count() const { return row_count_; }

  // Replaces how the restart waits (tests).
  void SetRestartTimingForTesting(RestartTiming timing) { restart_timing_ = std::move(timing); }

 private:
  enum class Leaving { kNothingUnsaved, kSaved, kDiscarded, kStay };
  // The save question of the roads out, when something is unsaved: Yes runs Describe Changes
  // and saves with a snapshot, No leaves the changes unsaved, Cancel stays.
  Leaving AskToSaveBeforeLeaving();
  // Takes the three fields into the members; false after a refused field (its prompt shown).
  bool TakeFields();
  void ShowFields();
  void ShowRows();
  // The check with the command's message; false when the command must stop.
  bool PassesAdminCheck(GuardedCommand command);
  // The Edit steps after the check; `with_message` for the button.
  void EditMarkedRow(bool from_button);
  bool ReadMarkedEntry(CDacsEntry& entry) const;

  CDacsConfig& config_;
  ExchangeFields& fields_;
  ConfigListWindow& window_;
  platform::ServiceManager& services_;
  RestartTiming restart_timing_;

  std::string server_description_;
  std::string call_key_;
  std::string admin_password_;
  DataExchange exchange_;

  std::vector<DeviceRow> rows_;
  int row_count_ = 0;
  int selection_mark_ = -1;
  bool saved_ = true;
  ShowHideField password_show_hide_{kAdminPassword};
  ShowHideField key_show_hide_{kVoiceKey};
  // True while the logic pushes its texts into the fields: their change events are ignored.
  bool pushing_fields_ = false;
};
