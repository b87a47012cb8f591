/*
 * Reads, validates and writes one device record as a profile file with a DACS section and two Tune
 * sections for the temperature limits. ReadDeviceFile fills the record field by field, with
 * defaults for older files, and accepts it only when both limits were read and are in order.
 * SetWithValidation checks values from the editor, sets validationFlags bits and stores nothing
 * when any check fails. WriteDeviceFile writes only a valid record, in the layout ReadDeviceFile
 * reads back, and removes leftover Tune sections numbered 3 and up.
 */
#include "shared/dacs_entry.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/profile_batch.h"

using platform::IsOneLineText;

namespace {

// The one section that holds every device setting apart from the limits.
constexpr char kSection[] = "DACS";
// Both the default of every integer read and the mark of a missing value, so a stored -1 reads as
// missing wherever it is not read twice.
constexpr int kMissing = -1;

// True for a section name "Tune <k>" (any case) with k >= 3.
bool IsHighTuneSection(std::string_view name) {
  // Examples: "Tune 3" and "TUNE 12" match; "Tune 2", "Tune " and "Tune 3a" do not.
  constexpr std::string_view kPrefix = "tune ";
  if (name.size() <= kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  std::string_view digits = name.substr(kPrefix.size());
  unsigned long long number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    // The number stops growing at a million, so a huge digit string cannot overflow and still
    // matches.
    if (number < 1000000) number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number >= 3;
}

}  // namespace

// Example: " -2.5" gives -2.5, "--3" and "abc" give 0, and "1.5kg" gives 1.5 because text after
// the number is ignored.
double ParseDecimalNumber(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  bool negative = false;
  if (start < text.size() && (text[start] == '+' || text[start] == '-')) {
    negative = text[start] == '-';
    ++start;
  }
  // from_chars takes no sign of its own here and, in the general format, no hexadecimal.
  if (start >= text.size() || text[start] == '-' || text[start] == '+') return 0.0;
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value,
                                      std::chars_format::general);
  // Infinities, NaN and out-of-range values all read as 0.
  if (error != std::errc() || end == text.data() + start || !std::isfinite(value)) return 0.0;
  if (value == 0.0) return 0.0;  // no "-0" on writing back
  return negative ? -value : value;
}

std::string FormatCalibrationFactor(double value) {
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

// Copies every field except validationFlags, which stays with the object assigned to, so an entry
// filled through GetEntryAt keeps its own last validation result.
CDacsEntry& CDacsEntry::operator=(const CDacsEntry& other) {
  if (this == &other) return *this;
  const int kept_flags = validationFlags;
  CalibrationFactor = other.CalibrationFactor;
  valid = other.valid;
  QCProduct = other.QCProduct;
  ScalarFactor = other.ScalarFactor;
  ScalarOffset = other.ScalarOffset;
  Units = other.Units;
  MeasurementType = other.MeasurementType;
  MeroControlString = other.MeroControlString;
  precision = other.precision;
  pseudoName = other.pseudoName;
  IPAddress = other.IPAddress;
  HardwareId = other.HardwareId;
  id = other.id;
  Stage1CommAlarmInterval = other.Stage1CommAlarmInterval;
  Stage2CommAlarmInterval = other.Stage2CommAlarmInterval;
  Stage1TempAlarmInterval = other.Stage1TempAlarmInterval;
  Stage2TempAlarmInterval = other.Stage2TempAlarmInterval;
  high_temp_alarm = other.high_temp_alarm;
  low_temp_alarm = other.low_temp_alarm;
  logInterval = other.logInterval;
  IPPort = other.IPPort;
  validationFlags = kept_flags;
  return *this;
}

// out is always replaced, with default_value when the key is missing; size is the limit handed to
// the profile reader.
void CDacsEntry::ReadProfileString(std::string_view section, std::string_view key,
                                   std::string_view default_value, std::string& out, size_t size,
                                   const std::string& path) {
  out = platform::GetProfileString(section, key, default_value, size, path);
}

bool CDacsEntry::WriteProfileInt(platform::ProfileBatch& file, std::string_view section,
                                 std::string_view key, int value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%d", value);
  return file.Write(section, key, text);
}

bool CDacsEntry::ReadDeviceFile(std::string path) {
  // valid is cleared first, so a record that fails to read cannot be written.
  valid = false;
  id = platform::GetProfileInt(kSection, "id", kMissing, path);
  // A stored id of -1 fails like a missing one.
  if (id == kMissing) return false;

  // Ten bytes for the name, the 9 characters that SetWithValidation allows.
  ReadProfileString(kSection, "pseudoName", "", pseudoName, 10, path);
  ReadProfileString(kSection, "IPAddress", "", IPAddress, 40, path);
  IPPort = platform::GetProfileInt(kSection, "IPPort", kMissing, path);

  logInterval = platform::GetProfileInt(kSection, "logInterval", kMissing, path);
  // Older files without logInterval get 600; a missing precision below defaults to 2.
  if (logInterval == kMissing) logInterval = 600;

  // precision is read before the stage result is acted on, so a record that fails here still
  // carries it.
  const bool stages_read = ReadStageIntervals(path);
  precision = platform::GetProfileInt(kSection, "precision", kMissing, path);
  if (precision == kMissing) precision = 2;
  if (!stages_read) return false;

  ReadProfileString(kSection, "ScalarFactor", "", ScalarFactor, 1000, path);
  ReadProfileString(kSection, "ScalarOffset", "", ScalarOffset, 1000, path);
  ReadProfileString(kSection, "QCProduct", "", QCProduct, 1000, path);
  ReadProfileString(kSection, "Units", "", Units, 1000, path);
  // Empty units, measurement type and control string fall back to defaults; factor, offset,
  // product and hardware id stay empty.
  if (Units.empty()) Units = "Celsius";
  ReadProfileString(kSection, "MeasurementType", "", MeasurementType, 1000, path);
  if (MeasurementType.empty()) MeasurementType = "Temperature";
  ReadProfileString(kSection, "MeroControlString", "", MeroControlString, 1000, path);
  if (MeroControlString.empty()) MeroControlString = "T";
  ReadProfileString(kSection, "HardwareId", "", HardwareId, 1000, path);

  std::string calibration;
  // A missing calibration reads as "0" and parses to 0.
  ReadProfileString(kSection, "CalibrationFactor", "0", calibration, 512, path);
  CalibrationFactor = ParseDecimalNumber(calibration);

  // Both limits start at -1, so a limit that never appears is -1 in the record.
  high_temp_alarm = kMissing;
  low_temp_alarm = kMissing;
  TuneState state;
  // Sections are read from Tune 1 upward until one names neither limit or lacks its value, and a
  // later section with the same name overrides an earlier one; a file as WriteDeviceFile leaves it
  // stops at Tune 3.
  for (int k = 1; ReadTuneSection(path, k, state); ++k) {
  }
  // Equal limits load, although SetWithValidation refuses them; valid may already be true from
  // ReadTuneSection, so only this result says whether the record is complete.
  return state.low_read && state.high_read && high_temp_alarm >= low_temp_alarm;
}

bool CDacsEntry::ReadStageIntervals(const std::string& path) {
  // Stage1AlarmInterval and Stage2AlarmInterval are older keys that fill in any of the four newer
  // ones that are missing: a file with only Stage1AlarmInterval=300 and Stage2AlarmInterval=900
  // gets 300 for both stage 1 intervals and 900 for both stage 2 intervals.
  const int stage1 = platform::GetProfileInt(kSection, "Stage1AlarmInterval", kMissing, path);
  const int stage2 = platform::GetProfileInt(kSection, "Stage2AlarmInterval", kMissing, path);
  auto read_stage = [&](const char* key, int fallback) {
    const int value = platform::GetProfileInt(kSection, key, kMissing, path);
    return value == kMissing ? fallback : value;
  };
  Stage1CommAlarmInterval = read_stage("Stage1CommAlarmInterval", stage1);
  Stage2CommAlarmInterval = read_stage("Stage2CommAlarmInterval", stage2);
  Stage1TempAlarmInterval = read_stage("Stage1TempAlarmInterval", stage1);
  Stage2TempAlarmInterval = read_stage("Stage2TempAlarmInterval", stage2);
  // Only the missing mark fails: a negative value-alarm interval from an older file loads, and
  // the alarm takes it like 0.
  return Stage1CommAlarmInterval != kMissing && Stage2CommAlarmInterval != kMissing &&
         Stage1TempAlarmInterval != kMissing && Stage2TempAlarmInterval != kMissing;
}

bool CDacsEntry::ReadTuneSection(const std::string& path, int k, TuneState& state) {
  const std::string section = "Tune " + std::to_string(k);
  std::string name;
  ReadProfileString(section, "name", "", name, 40, path);
  int* limit = nullptr;
  bool* read = nullptr;
  // Any other name, including the empty one of a missing section, ends the loop in ReadDeviceFile.
  if (name == "low_temp_alarm") {
    limit = &low_temp_alarm;
    read = &state.low_read;
  } else if (name == "high_temp_alarm") {
    limit = &high_temp_alarm;
    read = &state.high_read;
  } else {
    return false;
  }
  // A stored -1 is a real limit; only a missing key leaves the limit unset.
  const int value = platform::GetProfileInt(section, "value", kMissing, path);
  // The key is read a second time only when the first read gave -1, now with -2 as the default: -1
  // again means the file holds -1, and -2 means the key is missing.
  const bool present = value != kMissing || platform::GetProfileInt(section, "value", kMissing - 1,
                                                                    path) != kMissing - 1;
  *limit = value;
  *read = present;
  // A missing value leaves the limit at -1 and its read flag false, which fails the record.
  if (!present) return false;
  valid = true;
  return true;
}

bool CDacsEntry::WriteDeviceFile(const std::string& path) {
  // This overload owns its batch and commits it at once; the other leaves the commit to the
  // caller, as WriteSequence does.
  if (!valid) return false;
  platform::ProfileBatch file(path);
  return WriteDeviceFile(file) && file.Commit();
}

bool CDacsEntry::WriteDeviceFile(platform::ProfileBatch& file) {
  if (!valid) return false;
  // Scalar factor and offset are always saved as 1 and 0, and the record's own values are
  // overwritten to match.
  ScalarFactor = "1";
  ScalarOffset = "0";
  const std::string calibration = FormatCalibrationFactor(CalibrationFactor);

  auto text = [&](const char* key, const std::string& value) {
    return file.Write(kSection, key, value);
  };
  auto number = [&](const char* key, int value) {
    return WriteProfileInt(file, kSection, key, value);
  };
  // Tune 1 gets the high limit and Tune 2 the low one, the pair ReadDeviceFile reads;
  // numberTuneParameters is 2 to match.
  const bool written =
      number("id", id) && number("currentConfigID", id) && text("pseudoName", pseudoName) &&
      number("active", 1) && number("enabled", 1) && number("configType", 2) &&
      number("configTypeType", 1) && number("logInterval", logInterval) &&
      text("IPAddress", IPAddress) && number("IPPort", IPPort) && number("Telnet", 0) &&
      number("numberAnalogInputs", 1) && number("numberTuneParameters", 2) &&
      number("Stage1TempAlarmInterval", Stage1TempAlarmInterval) &&
      number("Stage2TempAlarmInterval", Stage2TempAlarmInterval) &&
      number("Stage1CommAlarmInterval", Stage1CommAlarmInterval) &&
      number("Stage2CommAlarmInterval", Stage2CommAlarmInterval) && text("QCProduct", QCProduct) &&
      text("ScalarFactor", ScalarFactor) && text("ScalarOffset", ScalarOffset) &&
      text("Units", Units) && text("MeasurementType", MeasurementType) &&
      text("MeroControlString", MeroControlString) && number("precision", precision) &&
      text("HardwareId", HardwareId) && text("CalibrationFactor", calibration) &&
      file.Write("Tune 1", "name", "high_temp_alarm") &&
      WriteProfileInt(file, "Tune 1", "value", high_temp_alarm) &&
      file.Write("Tune 2", "name", "low_temp_alarm") &&
      WriteProfileInt(file, "Tune 2", "value", low_temp_alarm);
  // The && chain stops at the first refused write, and no later key is written.
  if (!written) return false;

  // A stale third section would override the limits just written.
  for (const std::string& section : file.SectionNames()) {
    if (IsHighTuneSection(section)) file.DeleteSection(section);
  }
  return true;
}

// validationFlags collects every failed check, not just the first, so a caller can see each
// rejected group at once.
bool CDacsEntry::SetWithValidation(const std::string& pseudoName, int id,
                                   const std::string& IPAddress, int IPPort,
                                   int Stage1TempAlarmInterval, int Stage2TempAlarmInterval,
                                   int Stage1CommAlarmInterval, int Stage2CommAlarmInterval,
                                   int high_temp_alarm, int low_temp_alarm, int logInterval,
                                   const std::string& Units, const std::string& MeasurementType,
                                   const std::string& MeroControlString, int precision,
                                   const std::string& HardwareId, double CalibrationFactor,
                                   const std::string& ScalarFactor, const std::string& ScalarOffset,
                                   const std::string& QCProduct) {
  // Cleared first: a record that fails validation stays invalid and cannot be written, even if it
  // was valid before.
  valid = false;
  validationFlags = 0;

  // Limits that reading gives back: the device file holds 9 name and 39 address characters.
  if (pseudoName.size() > 9 || !IsOneLineText(pseudoName)) validationFlags |= kValidationName;
  const size_t dot_zero = IPAddress.find(".0");
  if (IPAddress.empty() || IPAddress.size() > 39 || !IsOneLineText(IPAddress) ||
      (dot_zero != std::string::npos && dot_zero == IPAddress.size() - 2)) {
    validationFlags |= kValidationAddress;
  }
  // Only ports 1 through 65535 pass.
  if (IPPort < 1 || IPPort > 65535) validationFlags |= kValidationPort;
  // The editor offers no negative interval: -1 would read back as a missing key.
  if (Stage1TempAlarmInterval > Stage2TempAlarmInterval ||
      Stage1CommAlarmInterval > Stage2CommAlarmInterval || Stage1CommAlarmInterval < 120 ||
      Stage1TempAlarmInterval < 0 || Stage2TempAlarmInterval < 0 || Stage2CommAlarmInterval < 0) {
    // Example: comm intervals 60 and 300 are refused because stage 1 is below 120; 300 and 200 are
    // refused because stage 1 exceeds stage 2.
    validationFlags |= kValidationAlarm;
  }
  // -999 is the server's mark of an unset limit: such a device would stop the service.
  if (low_temp_alarm >= high_temp_alarm || low_temp_alarm == -999 || high_temp_alarm == -999) {
    // Limits must differ: a low of 2 with a high of 2 is refused, although ReadDeviceFile would
    // load it.
    validationFlags |= kValidationLimits;
  }
  // A log interval of 0 passes; only negative values are flagged.
  if (logInterval < 0) validationFlags |= kValidationInterval;
  if (Units.empty() || MeasurementType.empty() || MeroControlString.empty() ||
      !IsOneLineText(Units) || !IsOneLineText(MeasurementType) ||
      !IsOneLineText(MeroControlString)) {
    validationFlags |= kValidationUnits;
  }
  if (!IsOneLineText(HardwareId)) validationFlags |= kValidationHardwareId;
  if (!IsOneLineText(QCProduct) || !IsOneLineText(ScalarFactor) || !IsOneLineText(ScalarOffset)) {
    validationFlags |= kValidationProduct;
  }
  // With any flag set, nothing is stored, so the record keeps its old values while valid stays
  // false.
  if (validationFlags != 0) return false;

  // id, precision and the calibration factor are stored without any check.
  this->pseudoName = pseudoName;
  this->id = id;
  this->IPAddress = IPAddress;
  this->IPPort = IPPort;
  this->Stage1TempAlarmInterval = Stage1TempAlarmInterval;
  this->Stage2TempAlarmInterval = Stage2TempAlarmInterval;
  this->Stage1CommAlarmInterval = Stage1CommAlarmInterval;
  this->Stage2CommAlarmInterval = Stage2CommAlarmInterval;
  this->high_temp_alarm = high_temp_alarm;
  this->low_temp_alarm = low_temp_alarm;
  this->logInterval = logInterval;
  this->Units = Units;
  this->MeasurementType = MeasurementType;
  this->MeroControlString = MeroControlString;
  this->precision = precision;
  this->HardwareId = HardwareId;
  this->CalibrationFactor = CalibrationFactor;
  this->ScalarFactor = ScalarFactor;
  this->ScalarOffset = ScalarOffset;
  this->QCProduct = QCProduct;
  valid = true;
  return true;
}
