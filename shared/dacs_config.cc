/*
 * Keeps the configuration utility's device records and server settings in memory and moves them
 * between the store and the folder's profile files. Load reads dacs.cfg's device list, each listed
 * device file and the DACSLIST settings under a load lock, and sets aside listed files that do not
 * parse. Save writes all of it back, either live or as the day's snapshot. Both save modes go
 * through WriteSequence, which numbers devices from 1 and stages every file into one
 * FileSetReplacement so a single commit replaces them together. The change history and
 * access.cfg's administrator password are handled beside that path with direct profile reads and
 * writes.
 */
#include "shared/dacs_config.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <system_error>

#include "platform/clock.h"
#include "platform/file_set_replacement.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/profile_batch.h"
#include "platform/prompts.h"
#include "platform/system_facts.h"
#include "shared/configuration_lock.h"
#include "shared/dacs_list.h"
#include "shared/home_directory.h"
#include "shared/password_hash.h"
#include "shared/password_scrambler.h"

namespace {

// Section of dacs.cfg that holds the device list and the server settings; Load refuses a file
// without it.
constexpr char kDacsList[] = "DACSLIST";
// Size limit handed to the profile reader for every setting read through ReadText.
constexpr size_t kTextBuffer = 512;
// Written as the host's address when it has no IPv4 address; nothing reads it back.
constexpr char kFallbackAddress[] = "192.168.0.1";

// Section name of a day in ChangeHistory.cfg: a zero-padded four-digit year, then two-digit month
// and day, joined by underscores, so month 3 is written 03; the result is 10 characters, the
// length ReadChangeReason cuts to.
std::string DayKey(const platform::Date& date) {
  char key[32];
  std::snprintf(key, sizeof(key), "%04d_%02d_%02d", date.year, date.month, date.day);
  return key;
}

// Reads one value with an empty default, so a missing key and an empty value look the same to
// callers.
std::string ReadText(std::string_view section, std::string_view key, const std::string& path) {
  return platform::GetProfileString(section, key, "", kTextBuffer, path);
}

// Sixteen bytes hold any int in decimal with its sign and the terminator, so the text is never
// cut.
std::string DecimalText(int value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%i", value);
  return text;
}

// Compares ASCII letters without case and every other byte exactly: "Dock7" equals "DOCK7", but
// strings of different length never match.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A reason is one profile line: line breaks (and NUL) become blanks. A reason of blanks only
// says nothing, so it counts as none and never replaces the day's reason.
std::string OneLine(std::string text) {
  // Example: "new", CR LF, "probe" becomes "new  probe"; a reason that is only CR LF becomes two
  // blanks, is found to hold nothing else and comes back empty.
  bool only_blanks = true;
  for (char& c : text) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    if (c != ' ' && c != '\t') only_blanks = false;
  }
  if (only_blanks) text.clear();
  return text;
}

// The utility tells the administrator of a save that it rolled back or could not.
void ShowLine(std::string_view line) { platform::ShowPrompt(line); }

// Commits `files`; a commit that took effect but whose folder flush failed is still a save.
bool CommitWithWarning(platform::FileSetReplacement& files, const std::string& folder) {
  // A refused commit is a failed save; the flush state matters only after a commit, and then it is
  // shown as a warning, not a failure.
  if (!files.Commit()) return false;
  if (!files.Flushed()) {
    platform::ShowPrompt(std::string(kSaveNotFlushedText) + folder, platform::PromptButtons::kOk,
                         platform::PromptIcon::kWarning);
  }
  return true;
}

}  // namespace

// An installation setting that is present but empty also falls back to kDefaultAdminPassword, so a
// new access.cfg never receives an empty password.
std::string InitialAdminPassword() {
  std::string password = ReadInstallationSetting("InitialAdminPassword", kDefaultAdminPassword);
  return password.empty() ? std::string(kDefaultAdminPassword) : password;
}

CDacsConfig::CDacsConfig(std::string folder) : folder_(std::move(folder)) {}

std::string CDacsConfig::ScramblePassword(std::string_view text) {
  return ::ScramblePassword(text);
}

bool CDacsConfig::Load() {
  // The lock object lives until Load returns, so every read below happens under it.
  const ConfigurationLock lock(folder_, ConfigurationUse::kLoad, ShowLine);
  // Remembered for Save, which refuses modes 0 and 1 while this is set.
  loaded_beside_journal_ = !lock.stuck_journal().empty();
  // The list and the kept files are emptied before the section check, so even an early false
  // return leaves nothing from the previous load; highest_id_ is not reset.
  RemoveAllEntries();
  unreadable_.clear();
  const std::string path = folder_ + "/dacs.cfg";
  // Without the section there is nothing to keep, and the settings stay as they are.
  if (!platform::ProfileSectionExists(kDacsList, path)) return false;
  // -1 stands for a numberDACS that is missing or unusable, which switches to reading every dacs
  // key present.
  const int count = ReadDeviceCount(path);

  // Every listed device is read, past a failed one and without a count, so that a later save
  // loses none of them.
  const std::vector<DacsListKey> keys = ReadDeviceKeys(path, count == -1 ? INT_MAX : count);
  // Example: numberDACS=3 with only dacs1 and dacs3 present yields two keys, so complete starts
  // false; a negative count other than -1 counts as 0 and is complete only with no keys.
  bool complete = count != -1 && keys.size() == static_cast<size_t>(std::max(count, 0));
  for (const DacsListKey& key : keys) {
    // The key's value names the file: a value of 7 reads 7.cfg.
    const std::string name = DecimalText(key.value) + ".cfg";
    CDacsEntry entry;
    const bool read = entry.ReadDeviceFile(folder_ + "/" + name);
    // An id that can still be read is never handed out again, even for a damaged file.
    if (entry.GetId() > highest_id_) highest_id_ = entry.GetId();
    if (read) {
      entries_.push_back(entry);
    } else {
      complete = false;
      // Only files that failed to parse land here; their ids stay reserved against AddEntry.
      KeepUnreadableFile(name, entry.GetId());
    }
  }

  // Read even after a failed device, so that a later save keeps the stored settings.
  SMTPServer = ReadText(kDacsList, "SMTPServer", path);
  SMTPUsername = ReadText(kDacsList, "SMTPUsername", path);
  // dacs.cfg holds the mail password scrambled; the store keeps it in clear text, and
  // WriteSequence scrambles it back with StoredMailPassword.
  SMTPPassword = ClearMailPassword(ReadText(kDacsList, "SMTPPassword", path));
  SMTPUseSSL = ReadText(kDacsList, "SMTPUseSSL", path);
  SMTPFromEmail = ReadText(kDacsList, "SMTPFromEmail", path);
  callKey = ReadText(kDacsList, "callKey", path);
  SMTPLastGoodTest = ReadText(kDacsList, "SMTPLastGoodTest", path);
  serverDescription = ReadText(kDacsList, "serverDescription", path);
  // A missing port and a stored -1 both fall back: 25 for mail, 80 for the alarm port.
  SMTPTCPMailPort = platform::GetProfileInt(kDacsList, "SMTPTCPMailPort", -1, path);
  if (SMTPTCPMailPort == -1) SMTPTCPMailPort = 25;
  MonitorServerAlarmTCPPort =
      platform::GetProfileInt(kDacsList, "MonitorServerAlarmTCPPort", -1, path);
  if (MonitorServerAlarmTCPPort == -1) MonitorServerAlarmTCPPort = 80;
  // The stamp comes from the General section, which Load does not require.
  UpdatedOn = ReadText("General", "UpdatedOn", path);
  UpdatedBy = ReadText("General", "UpdatedBy", path);
  return complete;
}

// Each listed name is kept once, with its bytes when they can be read; a listed file that no
// longer exists is dropped, so the next save does not list it.
void CDacsConfig::KeepUnreadableFile(const std::string& name, int id) {
  for (const UnreadableFile& kept : unreadable_) {
    if (kept.name == name) return;  // listed twice: carried over once
  }
  UnreadableFile kept{name, id, {}, false};
  platform::FileVersion version;
  switch (platform::ReadFileWithVersion(folder_ + "/" + name, kept.bytes, version)) {
    case platform::FileStatus::kMissing:
      return;  // nothing to keep
    case platform::FileStatus::kFound:
      kept.held = true;
      break;
    case platform::FileStatus::kFailed:
      break;  // kept without its bytes: no save may go ahead
  }
  unreadable_.push_back(std::move(kept));
}

// Only names go out; the bytes stay in the store for WriteSequence.
std::vector<std::string> CDacsConfig::GetUnreadableDeviceFiles() const {
  std::vector<std::string> names;
  for (const UnreadableFile& kept : unreadable_) names.push_back(kept.name);
  return names;
}

// The journal check comes first, so neither save mode writes from a store whose content may mix
// two saves; modes other than 0 and 1 reach the final false.
bool CDacsConfig::Save(int mode) {
  if ((mode == 0 || mode == 1) && loaded_beside_journal_) {
    platform::ShowPrompt(std::string(kLoadedBesideJournalText) + folder_);
    return false;
  }
  if (mode == 0) return LiveSave();
  if (mode == 1) return SnapshotSave();
  return false;
}

bool CDacsConfig::LiveSave() {
  const int64_t now = platform::NowSeconds();
  // Every live save on the same local day writes into the same ChangeHistory section.
  const std::string day_key = DayKey(platform::LocalDate(now));
  const std::string history_path = folder_ + "/ChangeHistory.cfg";
  // Created before the lock is taken on the folder, since a first save may find no folder yet.
  platform::CreateFolderChain(folder_);
  const ConfigurationLock lock(folder_, ConfigurationUse::kSave, ShowLine);
  // A journal that could not be rolled back stops the save before anything is written.
  if (!lock.stuck_journal().empty()) return false;

  platform::ProfileBatch dacs(folder_ + "/dacs.cfg", platform::FileAccess::kOwnerOnly);
  // The stamp is remembered here, so a later snapshot save in this session carries it instead of
  // the loaded one.
  last_saved_on_ = platform::FormatLocalTime(platform::NowSeconds(), "%Y/%m/%d %H:%M:%S");
  last_saved_by_ = platform::UserName();
  if (!dacs.Write("General", "UpdatedOn", last_saved_on_) ||
      !dacs.Write("General", "UpdatedBy", last_saved_by_)) {
    return false;
  }

  // An empty pending reason (a save from the menu, a test mail) keeps the day's reason. A
  // change history that cannot be read is left as it is: the reason is lost, not the save.
  platform::ProfileBatch history(history_path);
  const std::string reason = OneLine(change_reason_);
  // Worked case: the first save of a day from the menu writes an empty Reason, a later save with
  // "replaced probe" overwrites it, and a still later empty one leaves "replaced probe" in place.
  if (!history.readable()) {
    platform::ShowPrompt(kHistoryUnreadableText);
  } else if ((!reason.empty() || ReadText(day_key, "Reason", history_path).empty()) &&
             !history.Write(day_key, "Reason", reason)) {
    return false;
  }
  // Both live until the commit; device_files is a deque, so emplace_back never moves batches that
  // are already staged.
  platform::FileSetReplacement files;
  std::deque<platform::ProfileBatch> device_files;
  // Staging order is device files, then history, then dacs.cfg last; the first failure
  // short-circuits, so the commit never runs.
  return WriteSequence(dacs, files, device_files) &&
         (!history.readable() || history.StageInto(files)) && dacs.StageInto(files) &&
         CommitWithWarning(files, folder_);
}

bool CDacsConfig::SnapshotSave() {
  const platform::Date date = platform::LocalDate(platform::NowSeconds());
  const std::string live_history = folder_ + "/ChangeHistory.cfg";
  char part[64];
  // Example: a save on day 9 of month 4 of year Y goes to History/Y/Y_04_09 under the
  // configuration folder.
  std::snprintf(part, sizeof(part), "%s/%04d/%04d_%02d_%02d", "History", date.year, date.year,
                date.month, date.day);
  const std::string snapshot = folder_ + "/" + part;
  platform::CreateFolderChain(snapshot);
  // The snapshot folder gets its own lock, separate from the live folder's.
  const ConfigurationLock lock(snapshot, ConfigurationUse::kSave, ShowLine);
  if (!lock.stuck_journal().empty()) return false;

  // The snapshot folder is the configuration folder only while this save runs.
  struct FolderRestorer {
    std::string& folder;
    std::string saved;
    ~FolderRestorer() { folder = saved; }
  } restorer{folder_, folder_};
  // restorer is declared after lock, so on every return folder_ is set back before the snapshot
  // lock is released; in between, WriteSequence's device paths land in the snapshot.
  folder_ = snapshot;

  platform::ShowPrompt("This configuration will be stored permanently in " + snapshot);
  platform::ProfileBatch dacs(snapshot + "/dacs.cfg", platform::FileAccess::kOwnerOnly);
  // A snapshot carries the stamp of this session's last live save; without one, it carries the
  // stamp read by Load.
  const bool saved_before = !last_saved_on_.empty() || !last_saved_by_.empty();
  if (!dacs.Write("General", "UpdatedOn", saved_before ? last_saved_on_ : UpdatedOn) ||
      !dacs.Write("General", "UpdatedBy", saved_before ? last_saved_by_ : UpdatedBy)) {
    return false;
  }
  platform::FileSetReplacement files;
  std::deque<platform::ProfileBatch> device_files;
  if (!WriteSequence(dacs, files, device_files)) return false;
  // The copy of the change history goes with the snapshot; a live file that cannot be read
  // is not copied, as before.
  std::string history;
  // A live history that cannot be read is left out; only a refused staging fails the save.
  if (platform::ReadWholeFile(live_history, history) &&
      !files.Stage(snapshot + "/ChangeHistory.cfg", history)) {
    return false;
  }
  // dacs.cfg is staged last here as well.
  return dacs.StageInto(files) && CommitWithWarning(files, snapshot);
}

bool CDacsConfig::WriteSequence(platform::ProfileBatch& dacs, platform::FileSetReplacement& files,
                                std::deque<platform::ProfileBatch>& device_files) {
  // Every write goes into batches; nothing reaches the disk until the caller commits files.
  const std::string& dacs_path = dacs.path();
  // The node list always names exactly one node: this computer.
  if (!dacs.Write("NODELIST", "numberControlNodes", "1")) return false;
  const std::string computer = platform::ComputerName();
  if (computer.empty()) {
    // Numbered prompts name the step that failed, followed by the dacs.cfg path.
    platform::ShowPrompt("2 " + dacs_path);
    return false;
  }
  if (!dacs.Write("NODELIST", "Node1", computer)) {
    platform::ShowPrompt("3 " + dacs_path);
    return false;
  }
  std::string address = platform::FirstIPv4Address();
  if (address.empty()) address = kFallbackAddress;
  if (!dacs.Write(kDacsList, "IPAddress", address)) {
    platform::ShowPrompt("4 " + dacs_path);
    return false;
  }
  if (!dacs.Write(kDacsList, "SMTPServer", SMTPServer)) {
    platform::ShowPrompt("5 " + dacs_path);
    return false;
  }
  if (!dacs.Write(kDacsList, "SMTPUsername", SMTPUsername) ||
      !dacs.Write(kDacsList, "SMTPPassword", StoredMailPassword(SMTPPassword)) ||
      !dacs.Write(kDacsList, "SMTPFromEmail", SMTPFromEmail) ||
      !dacs.Write(kDacsList, "SMTPUseSSL", SMTPUseSSL) ||
      !dacs.Write(kDacsList, "SMTPLastGoodTest", SMTPLastGoodTest) ||
      !dacs.Write(kDacsList, "SMTPTCPMailPort", DecimalText(SMTPTCPMailPort)) ||
      !dacs.Write(kDacsList, "MonitorServerAlarmTCPPort", DecimalText(MonitorServerAlarmTCPPort))) {
    return false;
  }

  // Devices of the list first, then the files the last load could not read, byte for byte.
  int written = 0;
  // Numbers devices from 1, both in DACSLIST and in the section named after the computer, with
  // each dacsN pointing at N.cfg; written holds the last number used.
  auto list_next = [&] {
    const int i = ++written;
    const std::string key = "dacs" + DecimalText(i);
    return dacs.Write(kDacsList, key, DecimalText(i)) && dacs.Write(computer, key, DecimalText(i));
  };
  // Reads written after list_next has raised it, so it names the file just listed.
  auto device_path = [&] { return folder_ + "/" + DecimalText(written) + ".cfg"; };
  // Files are numbered by list position, not by id: with three records and a kept 7.cfg, the
  // records go to 1.cfg through 3.cfg, the kept bytes go to 4.cfg, and numberDACS becomes 4.
  for (CDacsEntry& entry : entries_) {
    if (!list_next()) return false;
    platform::ProfileBatch& file = device_files.emplace_back(device_path());
    if (!entry.WriteDeviceFile(file) || !file.StageInto(files)) return false;
  }
  for (const UnreadableFile& kept : unreadable_) {
    // A kept file without bytes fails the save before its number is listed, so nothing is
    // committed.
    if (!kept.held || !list_next() || !files.Stage(device_path(), kept.bytes)) return false;
  }
  // Written after both loops, so numberDACS counts records and kept files together.
  return dacs.Write(kDacsList, "numberDACS", DecimalText(written)) &&
         dacs.Write(computer, "numberDACS", DecimalText(written)) &&
         dacs.Write(kDacsList, "callKey", callKey) &&
         dacs.Write(kDacsList, "serverDescription", serverDescription);
}

// Kept files whose id could not be read (-1) reserve nothing. Example: with a record named
// "Dock7", adding "dock7" under a new id fails.
bool CDacsConfig::AddEntry(const CDacsEntry& entry) {
  for (const UnreadableFile& kept : unreadable_) {
    if (kept.id != -1 && kept.id == entry.GetId()) return false;
  }
  for (const CDacsEntry& existing : entries_) {
    if (existing.GetId() == entry.GetId()) return false;
    if (EqualNoCase(existing.GetPseudoName(), entry.GetPseudoName())) return false;
  }
  // highest_id_ only rises, even when ids are added out of order.
  if (entry.GetId() > highest_id_) highest_id_ = entry.GetId();
  entries_.push_back(entry);
  return true;
}

bool CDacsConfig::RemoveEntry(int id) {
  // Only the first match is removed; erasing invalidates any Position taken before.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->GetId() == id) {
      entries_.erase(it);
      // An emptied list also gives back its storage.
      if (entries_.empty()) entries_.shrink_to_fit();
      return true;
    }
  }
  return false;
}

bool CDacsConfig::RemoveAllEntries() {
  entries_.clear();
  entries_.shrink_to_fit();
  return true;
}

bool CDacsConfig::GetEntryAt(int index, CDacsEntry& entry) const {
  // Negative and too-large indexes both fail without touching entry.
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return false;
  entry = entries_[static_cast<size_t>(index)];
  return true;
}

CDacsConfig::Position CDacsConfig::GetHeadPosition() const {
  // A Position points into the vector's storage, so any add or remove can leave it dangling; an
  // empty list starts at null.
  return entries_.empty() ? nullptr : entries_.data();
}

CDacsEntry CDacsConfig::GetNextEntry(Position& position) const {
  // With two records, the first call returns record 0 and moves to record 1; the second returns
  // record 1 and sets position to null.
  CDacsEntry entry(*position);
  ++position;
  if (position == entries_.data() + entries_.size()) position = nullptr;
  return entry;
}

void CDacsConfig::SetSMTPSettings(std::string server, std::string user, std::string password,
                                  std::string from, bool use_ssl, int32_t port) {
  SMTPServer = std::move(server);
  SMTPUsername = std::move(user);
  SMTPPassword = std::move(password);
  SMTPFromEmail = std::move(from);
  SMTPUseSSL = use_ssl ? "1" : "0";
  SMTPTCPMailPort = port;
}

std::string CDacsConfig::ReadChangeReason(std::string& day) const {
  // Ten characters make a day key as DayKey writes it; a longer argument is cut in place, so the
  // caller sees the key that was used.
  if (day.size() > 10) day.resize(10);
  return ReadText(day, "Reason", folder_ + "/ChangeHistory.cfg");
}

std::string CDacsConfig::AccessPath() const { return folder_ + "/access.cfg"; }

void CDacsConfig::EnsureAdminPassword() {
  // A stored value ends the work; nothing is re-hashed here.
  if (LoadAdminPassword()) return;
  // Over an existing configuration only the password file is made.
  std::error_code error;
  // A missing dacs.cfg leads to a live save, which creates the folder and a complete configuration
  // beside the password file; an error from exists also counts as missing.
  if (!std::filesystem::exists(folder_ + "/dacs.cfg", error)) {
    Save(0);
  } else {
    platform::CreateFolderChain(folder_);
  }
  platform::ShowPrompt("Initializing Password File");
  // An empty hash counts as a failure, like a refused write.
  const std::string hash = HashPassword(InitialAdminPassword());
  if (hash.empty() || !platform::WriteProfileString("ACCESS", "adminpassword", hash, AccessPath(),
                                                    platform::FileAccess::kOwnerOnly)) {
    platform::ShowPrompt(
        "The access configuration file was not initialized.  Check that the Halvorine Server "
        "is installed. ");
  }
  // The new hash is not kept in memory; LoadAdminPassword must run before MatchesAdminPassword can
  // check against it.
  admin_password_.clear();
}

bool CDacsConfig::LoadAdminPassword() {
  admin_password_ = ReadText("ACCESS", "adminpassword", AccessPath());
  return !admin_password_.empty();
}

bool CDacsConfig::MatchesAdminPassword(std::string_view candidate) {
  // A stored hash is only verified, never rewritten.
  if (IsPasswordHash(admin_password_)) return VerifyPasswordHash(candidate, admin_password_);
  // Otherwise the stored text is compared byte for byte; an empty stored value matches only an
  // empty candidate and is not rewritten.
  if (candidate != admin_password_) return false;
  if (!admin_password_.empty()) {
    // A clear-text password from an older file: keep only its hash from now on.
    const std::string hash = HashPassword(candidate);
    if (!hash.empty() && platform::WriteProfileString("ACCESS", "adminpassword", hash, AccessPath(),
                                                      platform::FileAccess::kOwnerOnly)) {
      // Memory switches to the hash only after the write succeeds, so a failed rewrite leaves the
      // clear text in place and is tried again at the next match.
      admin_password_ = hash;
    }
  }
  return true;
}

bool CDacsConfig::StoreAdminPassword(std::string_view password) {
  // The folder is created first so the write can land on a fresh installation; admin_password_
  // keeps its old value.
  platform::CreateFolderChain(folder_);
  const std::string hash = HashPassword(password);
  if (hash.empty() || !platform::WriteProfileString("ACCESS", "adminpassword", hash, AccessPath(),
                                                    platform::FileAccess::kOwnerOnly)) {
    platform::ShowPrompt("Password was not stored");
    return false;
  }
  return true;
}
