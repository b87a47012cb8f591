/*
 * Reads the server's configuration folder into a list of device records plus mail and port
 * settings. Load holds a configuration lock for the whole read and refuses while an unrolled save
 * journal remains. It then reads the device count from dacs.cfg, walks the dacs keys in position
 * order and fills one record per position from <position>.cfg through ReadDeviceFile, which reads
 * the Tune sections through ReadTuneSection. Only after every device file passes are the mail
 * settings read and handed to the process-wide SMTP settings. GetHeadPosition and GetNextEntry
 * walk the stored records by pointer.
 */
#include "server/server_config_loader.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>

#include "platform/profile.h"
#include "shared/configuration_lock.h"
#include "shared/dacs_list.h"
#include "shared/daily_log.h"
#include "shared/password_scrambler.h"
#include "shared/smtp_settings.h"

namespace {

// Section of dacs.cfg that holds the mail settings and the two ports.
constexpr char kDacsList[] = "DACSLIST";
// Section of each device file that holds the device's own keys; limits come from separate Tune
// sections.
constexpr char kSection[] = "DACS";
constexpr size_t kTextBuffer = 512;
// Default for integer reads, so a key stored as -1 counts as absent: a stored IPPort of -1 refuses
// the file, and a stored logInterval of -1 becomes 600.
constexpr int kMissing = -1;
// The server's mark of a limit that no Tune section has set.
constexpr int kUnsetLimit = -999;

// Reads a string key of `path` with an empty default, so an absent key and an empty value give the
// same result.
std::string ReadText(std::string_view section, std::string_view key, const std::string& path) {
  return platform::GetProfileString(section, key, "", kTextBuffer, path);
}

// Records why a file was refused (when asked) and gives the refusal.
bool Refuse(std::string* problem, std::string text) {
  // Always false, so callers can refuse and return in one statement.
  if (problem != nullptr) *problem = std::move(text);
  return false;
}

// "<path>: <problem>", or that the file is not there at all or is no file to read.
std::string DescribeFailure(const std::string& path, const std::string& problem) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return path + ": file not found";
  if (!std::filesystem::is_regular_file(status)) return path + ": not a regular file";
  // Only an existing regular file gets the caller's specific problem in the message.
  return path + ": " + problem;
}

}  // namespace

CServerConfigLoader::CServerConfigLoader(std::string folder) : folder_(std::move(folder)) {}

bool CServerConfigLoader::Load() {
  // The lock is taken before anything is cleared and held until Load returns, covering the device
  // files and the mail keys alike.
  const ConfigurationLock lock(folder_, ConfigurationUse::kLoad, WriteLogLevel1);
  // Cleared first, so a refusal by the lock leaves an empty list and a fresh failure text.
  entries_.clear();
  failure_.clear();
  if (!lock.stuck_journal().empty()) {
    failure_ = lock.stuck_journal() + ": interrupted save not rolled back";
    return false;
  }
  const std::string path = folder_ + "/dacs.cfg";
  const int count = ReadDeviceCount(path);
  if (count == kMissing) {
    failure_ = DescribeFailure(path, "key numberDACS missing");
    return false;
  }

  // The keys only have to exist: the position names the device file. The walk follows the
  // keys the file holds, so a huge count costs nothing and stops at the first gap.
  int position = 1;
  for (const DacsListKey& key : ReadDeviceKeys(path, count)) {
    // Example: count 3 with keys at positions 1, 2 and 4 reads 1.cfg and 2.cfg, stops here with
    // position 3, and the check below reports key dacs3 missing.
    if (key.position != position) break;
    CDacsEntry entry;
    const std::string device_path = folder_ + "/" + std::to_string(position) + ".cfg";
    std::string problem;
    // The first failing device file ends Load; records read before it stay in entries_.
    if (!ReadDeviceFile(device_path, entry, &problem)) {
      failure_ = DescribeFailure(device_path, problem);
      return false;
    }
    entries_.push_back(entry);
    ++position;
  }
  if (position <= count) {
    failure_ = DescribeFailure(path, "key dacs" + std::to_string(position) + " missing");
    return false;
  }

  SMTPServer = ReadText(kDacsList, "SMTPServer", path);
  SMTPUsername = ReadText(kDacsList, "SMTPUsername", path);
  SMTPPassword = ClearMailPassword(ReadText(kDacsList, "SMTPPassword", path));
  SMTPFromEmail = ReadText(kDacsList, "SMTPFromEmail", path);
  SMTPUseSSL = ReadText(kDacsList, "SMTPUseSSL", path);
  callKey = ReadText(kDacsList, "callKey", path);
  MonitorServerAlarmTCPPort =
      platform::GetProfileInt(kDacsList, "MonitorServerAlarmTCPPort", kMissing, path);
  // A stored -1 also falls back to 80, since -1 is the absence marker.
  if (MonitorServerAlarmTCPPort == kMissing) MonitorServerAlarmTCPPort = 80;
  SMTPTCPMailPort = platform::GetProfileInt(kDacsList, "SMTPTCPMailPort", kMissing, path);
  if (SMTPTCPMailPort == kMissing) SMTPTCPMailPort = 25;

  // Only an SMTPUseSSL of exactly "1" turns SSL on; any other text leaves it off.
  CSmtpSettings::Instance().Set(SMTPUsername, SMTPPassword, SMTPServer, SMTPFromEmail,
                                SMTPUseSSL == "1", SMTPTCPMailPort);
  return true;
}

CServerConfigLoader::Position CServerConfigLoader::GetHeadPosition() const {
  // Null for an empty list, so callers loop while the position is non-null.
  return entries_.empty() ? nullptr : entries_.data();
}

CDacsEntry CServerConfigLoader::GetNextEntry(Position& position) const {
  CDacsEntry entry(*position);
  ++position;
  // Turns the one-past-end pointer into null, the end marker callers test for.
  if (position == entries_.data() + entries_.size()) position = nullptr;
  return entry;
}

bool CServerConfigLoader::ReadDeviceFile(const std::string& path, CDacsEntry& entry,
                                         std::string* problem) {
  // Cleared first so a refused file never leaves a record marked valid; only ReadTuneSection sets
  // it.
  entry.valid = false;
  entry.id = platform::GetProfileInt(kSection, "id", kMissing, path);
  if (entry.id == kMissing) return Refuse(problem, "key id missing");
  entry.pseudoName = platform::GetProfileString(kSection, "pseudoName", "", 10, path);
  if (entry.pseudoName.empty()) return Refuse(problem, "key pseudoName missing");
  entry.IPAddress = platform::GetProfileString(kSection, "IPAddress", "", 40, path);
  if (entry.IPAddress.empty()) return Refuse(problem, "key IPAddress missing");
  entry.IPPort = platform::GetProfileInt(kSection, "IPPort", kMissing, path);
  if (entry.IPPort == kMissing) return Refuse(problem, "key IPPort missing");
  entry.logInterval = platform::GetProfileInt(kSection, "logInterval", kMissing, path);
  if (entry.logInterval == kMissing) entry.logInterval = 600;

  // On failure, MissingStageKey names the first of the four stage intervals still at -1.
  if (!entry.ReadStageIntervals(path)) return Refuse(problem, MissingStageKey(entry));

  entry.Units = platform::GetProfileString(kSection, "Units", "", 1000, path);
  if (entry.Units.empty()) entry.Units = "Celsius";
  entry.MeasurementType = platform::GetProfileString(kSection, "MeasurementType", "", 1000, path);
  if (entry.MeasurementType.empty()) entry.MeasurementType = "Temperature";
  entry.MeroControlString =
      platform::GetProfileString(kSection, "MeroControlString", "", 1000, path);
  if (entry.MeroControlString.empty()) entry.MeroControlString = "T";
  // Only a missing key gives 2; a stored -1 stays.
  entry.precision = platform::GetProfileInt(kSection, "precision", 2, path);
  const std::string calibration =
      platform::GetProfileString(kSection, "CalibrationFactor", "0", 512, path);
  // A value beyond the float range would add infinity to every reading.
  const double factor = ParseDecimalNumber(calibration);
  entry.CalibrationFactor =
      std::fabs(factor) <= std::numeric_limits<float>::max() ? static_cast<float>(factor) : 0.0f;

  // Preset to the unset mark so that a limit no Tune section names is caught below.
  entry.high_temp_alarm = kUnsetLimit;
  entry.low_temp_alarm = kUnsetLimit;
  // Sections are read from Tune 1 upward until the first that ReadTuneSection rejects; a later
  // section naming the same limit overwrites the earlier value.
  for (int k = 1; ReadTuneSection(path, k, entry); ++k) {
  }
  for (const auto& [name, limit] : {std::pair{"high_temp_alarm", entry.high_temp_alarm},
                                    std::pair{"low_temp_alarm", entry.low_temp_alarm}}) {
    if (limit == kUnsetLimit) {
      return Refuse(problem, std::string("key ") + name + " missing (no Tune section sets it)");
    }
  }
  // Equal limits pass. Example: high 30 and low 10 pass; high 5 and low 10 are refused.
  if (entry.high_temp_alarm < entry.low_temp_alarm) {
    return Refuse(problem, "key high_temp_alarm below key low_temp_alarm");
  }
  return true;
}

std::string CServerConfigLoader::MissingStageKey(const CDacsEntry& entry) {
  // Checked in this order, so with several unset intervals the message names the earliest in this
  // list.
  const std::pair<const char*, int> stages[] = {
      {"Stage1CommAlarmInterval", entry.Stage1CommAlarmInterval},
      {"Stage2CommAlarmInterval", entry.Stage2CommAlarmInterval},
      {"Stage1TempAlarmInterval", entry.Stage1TempAlarmInterval},
      {"Stage2TempAlarmInterval", entry.Stage2TempAlarmInterval}};
  for (const auto& [key, value] : stages) {
    if (value == kMissing) return std::string("key ") + key + " missing";
  }
  // Empty only when all four intervals are set.
  return "";
}

bool CServerConfigLoader::ReadTuneSection(const std::string& path, int k, CDacsEntry& entry) {
  // Example: k = 2 reads section "Tune 2".
  const std::string section = "Tune " + std::to_string(k);
  const std::string name = platform::GetProfileString(section, "name", "", 40, path);
  int* limit = nullptr;
  // The name is compared exactly, case included; any other name, or an absent section giving an
  // empty name, ends the caller's walk.
  if (name == "low_temp_alarm") {
    limit = &entry.low_temp_alarm;
  } else if (name == "high_temp_alarm") {
    limit = &entry.high_temp_alarm;
  } else {
    return false;
  }
  *limit = platform::GetProfileInt(section, "value", kMissing, path);
  // A value of -999 leaves the limit at the unset mark and ends the walk, so the caller reports
  // that limit missing.
  if (*limit == kUnsetLimit) return false;
  // The record becomes valid once any one limit is read.
  entry.valid = true;
  return true;
}
