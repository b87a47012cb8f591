// The server's reading of the configuration: dacs.cfg and the device files, stricter about
// devices and narrower about settings than the utility's store. Reads only, writes nothing.
//
// The server's device record is CDacsEntry itself, filled by ReadDeviceFile below (this
// class is a friend of CDacsEntry): QCProduct, ScalarFactor, ScalarOffset and HardwareId
// stay empty, and CalibrationFactor holds the value rounded to a float, which
// CDacsEntry::GetCalibrationFactor returns.
//
// Device files are named by their position in the dacs keys (i.cfg for dacsi), not by the
// keys' values. A successful Load hands the mail settings to CSmtpSettings::Instance().
//
// An object is used by one thread at a time; Load takes no lock. Distinct objects may load
// on different threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/dacs_entry.h"

class CServerConfigLoader {
 public:
  // Opaque position in the device list; null for "no record". Valid until the next Load.
  using Position = const CDacsEntry*;

  // An empty container for the configuration folder `folder`. Reads nothing.
  explicit CServerConfigLoader(std::string folder);

  // Reads dacs.cfg and every listed device file. False when numberDACS is missing, -1 or no
  // number, a dacs key up to it is missing (or -1) or a device file fails the server's rules
  // (a file that is no regular file or cannot be read fails at once): the list then keeps the
  // records read so far, the mail settings are neither read nor handed on, and GetFailure
  // names the file and the key. Also false, reading nothing, while the journal of a save that
  // could not be rolled back stays (configuration_lock.h, which logs that and a rollback at
  // level 1). On success sets the process-wide SMTP settings. Shows nothing.
  bool Load();
  // Why the last Load failed: "<path>: <key and problem>" (or "<path>: file not found", or
  // "<journal>: interrupted save not rolled back"); empty after a successful Load.
  const std::string& GetFailure() const { return failure_; }

  Position GetHeadPosition() const;
  // A copy of the record at `position`; moves `position` to the next record (null after the
  // last). `position` must be a non-null position of this container's current list.
  CDacsEntry GetNextEntry(Position& position) const;
  int GetCount() const { return static_cast<int>(entries_.size()); }

  std::string GetCallKey() const { return callKey; }
  std::string GetSMTPServer() const { return SMTPServer; }
  std::string GetSMTPUsername() const { return SMTPUsername; }
  std::string GetSMTPPassword() const { return SMTPPassword; }
  std::string GetSMTPFromEmail() const { return SMTPFromEmail; }
  std::string GetSMTPUseSSL() const { return SMTPUseSSL; }
  int32_t GetSMTPTCPMailPort() const { return SMTPTCPMailPort; }
  int32_t GetMonitorServerAlarmTCPPort() const { return MonitorServerAlarmTCPPort; }

  // Fills `entry` from the device file at `path` under the server's rules: pseudoName,
  // IPAddress and IPPort are required, -999 marks an unset limit (so -1 is an ordinary
  // limit), a stored precision of -1 stays -1. True for a complete record with high >= low;
  // on false, `problem` (when given) names the key that failed.
  static bool ReadDeviceFile(const std::string& path, CDacsEntry& entry,
                             std::string* problem = nullptr);
  // Reads section "Tune <k>" into `entry` under the server's rules; false for a missing
  // section, an unknown name or a value of -999.
  static bool ReadTuneSection(const std::string& path, int k, CDacsEntry& entry);

 private:
  // "key <name> missing" for the first stage interval of `entry` that is unset.
  static std::string MissingStageKey(const CDacsEntry& entry);

  std::vector<CDacsEntry> entries_;
  std::string folder_;
  std::string failure_;
  std::string SMTPServer;
  std::string SMTPUsername;
  std::string SMTPPassword;
  std::string SMTPFromEmail;
  std::string SMTPUseSSL;
  std::string callKey;
  int32_t MonitorServerAlarmTCPPort = 80;
  int32_t SMTPTCPMailPort = 25;
};
