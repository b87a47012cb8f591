// One monitored device as configured, and its device file <n>.cfg.
//
// The device file is an INI file: section DACS with the identity, intervals and measurement
// keys, and sections "Tune 1", "Tune 2" holding the high and the low limit (told apart by
// their `name` key, not by their number). Integer keys use -1 as the mark of a missing
// value, except the `value` of a Tune section, where a stored -1 is a real limit. Both readers
// take any stage interval but the missing mark (after the fallback to the older key of its
// stage), a negative one included; only SetWithValidation, the editor's check, refuses
// negative intervals.
//
// CDacsEntry is a plain value class: copyable, no locking; a record belongs to whoever holds
// it. The utility reads and writes device files through ReadDeviceFile / WriteDeviceFile;
// the server reads them with its own, stricter rules (CServerConfigLoader, a friend of this
// class), which leave QCProduct, ScalarFactor, ScalarOffset and HardwareId empty and round
// CalibrationFactor to single precision (see GetCalibrationFactor).
#pragma once

#include <string>
#include <string_view>

class CServerConfigLoader;

namespace platform {
class ProfileBatch;
}

// Bits of CDacsEntry::validationFlags: the checks that the last SetWithValidation failed. A
// text holding CR, LF or NUL (which no device file line can hold) fails the check of its field.
inline constexpr int kValidationName = 0x02;         // pseudoName longer than 9 characters
inline constexpr int kValidationAddress = 0x04;      // IPAddress empty, too long or ending ".0"
inline constexpr int kValidationPort = 0x08;         // IPPort outside 1..65535
inline constexpr int kValidationAlarm = 0x10;        // stage intervals negative, out of order or
                                                     // too short
inline constexpr int kValidationLimits = 0x20;       // low >= high, or a limit of -999
inline constexpr int kValidationInterval = 0x40;     // logInterval negative
inline constexpr int kValidationUnits = 0x80;        // Units, MeasurementType or request empty
inline constexpr int kValidationHardwareId = 0x100;  // HardwareId not one line of text
inline constexpr int kValidationProduct = 0x200;     // QCProduct, ScalarFactor or ScalarOffset
                                                     // not one line of text

// The leading decimal number of `text` (blanks and tabs before it skipped), or 0 when the
// text does not start with one or its value is not finite. Hexadecimal, "inf" and "nan" read
// as 0.
double ParseDecimalNumber(std::string_view text);

// `value` in the general format with 6 significant digits ("0", "0.5", "12.3457",
// "1.23457e+06"), independent of the process's locale.
std::string FormatCalibrationFactor(double value);

class CDacsEntry {
 public:
  // Texts empty, every number 0, not valid, no flags.
  CDacsEntry() = default;
  // Copies every field, validationFlags included.
  CDacsEntry(const CDacsEntry&) = default;
  // Copies every field except validationFlags, which keeps this record's value.
  CDacsEntry& operator=(const CDacsEntry& other);

  // Fills the record from the device file at `path` (utility rules). True for a complete
  // record: an id, all four stage intervals, both limits found and high >= low. Whatever the
  // result, the fields read so far stay in the record. A missing file fails (no id).
  bool ReadDeviceFile(std::string path);

  // Writes the record to the device file at `path` with one replacement of the file, keeping
  // every other line of an existing file, and removes Tune sections numbered 3 and above so
  // that no stale section can override the limits written. False, with the file unchanged,
  // when the record is not valid, a value cannot be stored or the replacement fails.
  bool WriteDeviceFile(const std::string& path);
  // The same edits applied to `file`, which the caller stores (alone or beside the other
  // files of a save). False, with `file` possibly half edited, when the record is not valid or
  // a value cannot be stored; the caller then stores nothing.
  bool WriteDeviceFile(platform::ProfileBatch& file);

  // Checks every argument; when all checks pass stores them all, sets valid and returns true.
  // Otherwise only clears valid, sets validationFlags to the failed-check bits (kValidation*)
  // and returns false.
  bool SetWithValidation(const std::string& pseudoName, int id, const std::string& IPAddress,
                         int IPPort, int Stage1TempAlarmInterval, int Stage2TempAlarmInterval,
                         int Stage1CommAlarmInterval, int Stage2CommAlarmInterval,
                         int high_temp_alarm, int low_temp_alarm, int logInterval,
                         const std::string& Units, const std::string& MeasurementType,
                         const std::string& MeroControlString, int precision,
                         const std::string& HardwareId, double CalibrationFactor,
                         const std::string& ScalarFactor, const std::string& ScalarOffset,
                         const std::string& QCProduct);

  void SetId(int id) { this->id = id; }

  // True after a successful SetWithValidation or a read that found a good Tune section.
  bool IsValid() const { return valid; }

  int GetId() const { return id; }
  std::string GetPseudoName() const { return pseudoName; }
  std::string GetIPAddress() const { return IPAddress; }
  int GetIPPort() const { return IPPort; }
  int GetLogInterval() const { return logInterval; }
  int GetStage1CommAlarmInterval() const { return Stage1CommAlarmInterval; }
  int GetStage2CommAlarmInterval() const { return Stage2CommAlarmInterval; }
  int GetStage1TempAlarmInterval() const { return Stage1TempAlarmInterval; }
  int GetStage2TempAlarmInterval() const { return Stage2TempAlarmInterval; }
  int GetHighTempAlarm() const { return high_temp_alarm; }
  int GetLowTempAlarm() const { return low_temp_alarm; }
  std::string GetUnits() const { return Units; }
  std::string GetMeasurementType() const { return MeasurementType; }
  std::string GetMeroControlString() const { return MeroControlString; }
  int GetPrecision() const { return precision; }
  std::string GetHardwareId() const { return HardwareId; }
  std::string GetQCProduct() const { return QCProduct; }
  std::string GetScalarFactor() const { return ScalarFactor; }
  std::string GetScalarOffset() const { return ScalarOffset; }
  // The calibration in single precision, as the server adds it to every reading.
  float GetCalibrationFactor() const { return static_cast<float>(CalibrationFactor); }

  // Read directly by the utility's dialogs.
  double CalibrationFactor = 0.0;
  int validationFlags = 0;

 private:
  friend class CServerConfigLoader;

  // Which limits the Tune sections read so far have set.
  struct TuneState {
    bool high_read = false;
    bool low_read = false;
  };

  // Reads the four stage intervals, each missing one (-1) from the older key of its stage;
  // the rule of both readers. False when one is still missing.
  bool ReadStageIntervals(const std::string& path);
  // Reads section "Tune <k>"; true when it named a limit and held its value.
  bool ReadTuneSection(const std::string& path, int k, TuneState& state);
  // Reads one text key through a buffer of `size` bytes (at most size - 1 characters).
  static void ReadProfileString(std::string_view section, std::string_view key,
                                std::string_view default_value, std::string& out, size_t size,
                                const std::string& path);
  // Writes `value` as signed decimal text into `file`; true when written.
  static bool WriteProfileInt(platform::ProfileBatch& file, std::string_view section,
                              std::string_view key, int value);

  bool valid = false;
  std::string QCProduct;
  std::string ScalarFactor;
  std::string ScalarOffset;
  std::string Units;
  std::string MeasurementType;
  std::string MeroControlString;
  int precision = 0;
  std::string pseudoName;
  std::string IPAddress;
  std::string HardwareId;
  int id = 0;
  int Stage1CommAlarmInterval = 0;
  int Stage2CommAlarmInterval = 0;
  int Stage1TempAlarmInterval = 0;
  int Stage2TempAlarmInterval = 0;
  int high_temp_alarm = 0;
  int low_temp_alarm = 0;
  int logInterval = 0;
  int IPPort = 0;
};
