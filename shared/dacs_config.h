// The configuration utility's in-memory copy of the whole configuration: the device records
// and the server settings of dacs.cfg, with the change history (ChangeHistory.cfg), the dated
// snapshots under History/ and the administrator password file (access.cfg).
//
// Files, all in the configuration folder:
// - dacs.cfg: [General] UpdatedOn, UpdatedBy; [NODELIST] numberControlNodes, Node1;
//   [DACSLIST] IPAddress, the SMTP settings (password scrambled), the two ports, dacs1..dacsN
//   (each naming its device file N.cfg), numberDACS, callKey, serverDescription; and a
//   section named after the computer that mirrors dacs1..dacsN and numberDACS.
// - <n>.cfg: one device file per device (CDacsEntry).
// - ChangeHistory.cfg: one section per day "yyyy_mm_dd" with its `Reason`.
// - History/<yyyy>/<yyyy>_<mm>_<dd>/: the snapshot of a day (dacs.cfg, device files and a
//   copy of ChangeHistory.cfg; never access.cfg).
// - access.cfg: [ACCESS] adminpassword, a salted hash (password_hash.h); an older file may
//   hold the password in clear text, which is replaced by its hash on the first match.
// dacs.cfg and access.cfg, live and in snapshots, are created with mode 0600.
//
// The store belongs to the utility's single thread: no operation takes a lock, none may run
// on two threads at once. Records are copied in and out; the store owns its own copies.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/dacs_entry.h"

namespace platform {
class FileSetReplacement;
class ProfileBatch;
}  // namespace platform

// Shown by a live save that goes on without the day's reason because ChangeHistory.cfg cannot
// be read.
inline constexpr char kHistoryUnreadableText[] =
    "The change history could not be read; the reason for this change was not recorded.";

// Shown (as a warning, the folder after it) by a save whose files are all in place when the
// system could not confirm that the disk holds them yet.
inline constexpr char kSaveNotFlushedText[] =
    "The configuration was saved, but the system could not confirm that it reached the disk: ";

// Shown (the folder after it) by a save from a store whose last load met an interrupted save
// that could not be rolled back: what it holds may mix two saves.
inline constexpr char kLoadedBesideJournalText[] =
    "The configuration shown was read while an interrupted save could not be rolled back; read "
    "it again (File, Revert) before saving: ";

// Default administrator password when the installation names none (InitialAdminPassword).
inline constexpr char kDefaultAdminPassword[] = "pinecastle";

// The administrator password that a new access.cfg receives: the installation setting
// InitialAdminPassword, or kDefaultAdminPassword when it is not set. Messages that name the
// default password name this value.
std::string InitialAdminPassword();

class CDacsConfig {
 public:
  // Opaque position in the device list; null for "no record". Valid until the list changes.
  using Position = const CDacsEntry*;

  // An empty store for `folder` (config under the home). Reads nothing.
  explicit CDacsConfig(std::string folder);

  // Replaces the device list and the settings with the folder's content. False when
  // numberDACS is missing, -1 or no number, a dacs key up to it is missing (or -1) or a listed
  // device file is incomplete (a file that is no regular file or cannot be read fails at
  // once). Every dacs key present up to numberDACS (every one when numberDACS is missing or
  // bad) is read in the order of its number, past a failed device: the list holds the
  // complete records, and each listed file that exists but could not be read is kept byte for
  // byte for the next save (GetUnreadableDeviceFiles); the highest id counts every id that
  // can still be read from them. The settings of dacs.cfg are read whenever it has a DACSLIST
  // section, so a later save never blanks them. Leaves the administrator password and the
  // pending change reason alone. Shows nothing but the notice of a save it rolled back or
  // could not roll back (configuration_lock.h).
  bool Load();

  // mode 0: the live save into the configuration folder (stamp, day's reason, dacs.cfg and
  // device files 1.cfg..N.cfg in list order, then the files kept by the last load); when
  // ChangeHistory.cfg cannot be read, it shows kHistoryUnreadableText and saves the rest. mode 1:
  // the snapshot of the day under History/<yyyy>/<yyyy>_<mm>_<dd>. All or nothing, even
  // when the process dies: under the folder's ConfigurationLock, every file is first written
  // completely to a flushed temporary file, and only then are they renamed into place,
  // dacs.cfg last; a failure on the way puts every file back as it was, and so does the next
  // load after a crash (see FileSetReplacement). True when every write succeeded and every file is
  // in place; messages "2 ".."5 " + dacs path for the staged failures, and for mode 1 the notice
  // "This configuration will be stored permanently in " + snapshot folder. False, writing nothing,
  // when a kept file's bytes could not be read or an interrupted save could not be rolled back
  // (its notice shown, configuration_lock.h), or the last Load met such a save
  // (kLoadedBesideJournalText shown); kSaveNotFlushedText after a save that is in place but not
  // confirmed on the disk. Other modes return false.
  bool Save(int mode);

  // Names ("7.cfg") of the listed device files that the last Load could not read; each is
  // written again, unchanged, after the devices of the list by every save, and its id is not
  // given to another device.
  std::vector<std::string> GetUnreadableDeviceFiles() const;

  // Appends a copy unless the id, or the pseudoName without regard to case, is taken (ids of
  // the files kept by the last load count as taken).
  bool AddEntry(const CDacsEntry& entry);
  // Removes the first record with `id`; false when there is none.
  bool RemoveEntry(int id);
  // Empties the list (the highest id and the files kept by the last load stay); always true.
  bool RemoveAllEntries();
  // Copies the record at the 0-based `index` into `entry`; false when out of range.
  bool GetEntryAt(int index, CDacsEntry& entry) const;
  Position GetHeadPosition() const;
  // A copy of the record at `position`; moves `position` to the next record (null after the
  // last). `position` must be a non-null position of this store's current list.
  CDacsEntry GetNextEntry(Position& position) const;
  // The highest id ever added or loaded; never lowered.
  int32_t GetMaxId() const { return highest_id_; }
  // The number of records in the list.
  int GetCount() const { return static_cast<int>(entries_.size()); }

  std::string GetSMTPServer() const { return SMTPServer; }
  std::string GetSMTPUsername() const { return SMTPUsername; }
  // The mail password in clear text.
  std::string GetSMTPPassword() const { return SMTPPassword; }
  std::string GetSMTPFromEmail() const { return SMTPFromEmail; }
  // True only when SMTPUseSSL is exactly "1".
  bool IsSMTPUseSSL() const { return SMTPUseSSL == "1"; }
  int32_t GetSMTPTCPMailPort() const { return SMTPTCPMailPort; }
  int32_t GetMonitorServerAlarmTCPPort() const { return MonitorServerAlarmTCPPort; }
  std::string GetCallKey() const { return callKey; }
  void SetCallKey(std::string key) { callKey = std::move(key); }
  std::string GetServerDescription() const { return serverDescription; }
  void SetServerDescription(std::string text) { serverDescription = std::move(text); }
  std::string GetSMTPLastGoodTest() const { return SMTPLastGoodTest; }
  void SetSMTPLastGoodTest(std::string text) { SMTPLastGoodTest = std::move(text); }
  void SetMonitorServerAlarmTCPPort(int32_t port) { MonitorServerAlarmTCPPort = port; }
  // SMTPUseSSL becomes "1" or "0". Memory only, like every setter.
  void SetSMTPSettings(std::string server, std::string user, std::string password, std::string from,
                       bool use_ssl, int32_t port);
  // The stamp read by the last Load.
  std::string GetUpdatedOn() const { return UpdatedOn; }
  std::string GetUpdatedBy() const { return UpdatedBy; }
  // The configuration folder (the live one except while a snapshot save runs).
  const std::string& GetFolder() const { return folder_; }

  // Scrambles or unscrambles a mail password (see password_scrambler.h).
  static std::string ScramblePassword(std::string_view text);

  // Change history.
  // Sets what the next live saves write as the day's Reason (CR and LF stored as blanks).
  void SetChangeReason(std::string reason) { change_reason_ = std::move(reason); }
  std::string GetChangeReason() const { return change_reason_; }
  // The Reason of the day named by the first 10 characters of `day`, which is cut to those
  // 10 characters; empty when the day has none. The pending change reason is not changed.
  std::string ReadChangeReason(std::string& day) const;

  // Administrator password.
  // Makes sure that access.cfg holds a password. When it holds none: runs the live save if
  // dacs.cfg does not exist yet (otherwise only creates the folder), shows "Initializing
  // Password File" and stores InitialAdminPassword(); shows "The access configuration file
  // was not initialized.  Check that the Halvorine Server is installed. " when that fails.
  void EnsureAdminPassword();
  // Reads the stored password (hash or legacy text) into the store; true when one is stored.
  bool LoadAdminPassword();
  // True when `candidate` is the password read by the last LoadAdminPassword (exact bytes,
  // case-sensitive, no trimming). A legacy clear-text password that matches is replaced in
  // access.cfg by its hash.
  bool MatchesAdminPassword(std::string_view candidate);
  // Stores the hash of `password` in access.cfg (creating the folder). On failure shows
  // "Password was not stored" and returns false. The password read before is not changed.
  bool StoreAdminPassword(std::string_view password);

 private:
  bool LiveSave();
  bool SnapshotSave();
  // Writes the settings and the device list into `dacs` and stages every device file into
  // `files`, keeping the device files' batches (and their locks) in `device_files` for the
  // commit; false at the first refused write or failed staging.
  bool WriteSequence(platform::ProfileBatch& dacs, platform::FileSetReplacement& files,
                     std::deque<platform::ProfileBatch>& device_files);
  // Remembers the listed file `name` that could not be read as a device (id as far as read).
  void KeepUnreadableFile(const std::string& name, int id);
  std::string AccessPath() const;

  // A listed device file that the last load could not read.
  struct UnreadableFile {
    std::string name;   // "7.cfg"
    int id;             // -1 when not even the id could be read
    std::string bytes;  // the whole file
    bool held;          // false when its bytes could not be read either
  };

  std::vector<CDacsEntry> entries_;
  std::vector<UnreadableFile> unreadable_;
  std::string folder_;
  // The last Load read the folder beside a journal that stayed: its content may mix two saves.
  bool loaded_beside_journal_ = false;
  int32_t highest_id_ = 0;
  std::string SMTPServer;
  std::string SMTPUsername;
  std::string SMTPPassword;
  std::string SMTPUseSSL;
  std::string SMTPFromEmail;
  std::string callKey;
  std::string SMTPLastGoodTest;
  std::string serverDescription;
  std::string UpdatedOn;
  std::string UpdatedBy;
  // As stored in access.cfg: a hash, or a legacy clear-text password.
  std::string admin_password_;
  std::string change_reason_;
  int32_t SMTPTCPMailPort = 25;
  int32_t MonitorServerAlarmTCPPort = 80;
  // The stamp that the last live save wrote; a snapshot save carries it.
  std::string last_saved_on_;
  std::string last_saved_by_;
};
