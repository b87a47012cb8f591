// A device file read by the utility's rules (CDacsEntry::ReadDeviceFile). A complete record
// has its limits in order, and once written to a new file it reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "shared/dacs_entry.h"

namespace {

// Every field read from the file, joined with '|', so two records compare as one string and a
// failure shows them whole.
std::string Describe(const CDacsEntry& e) {
  return std::to_string(e.GetId()) + "|" + e.GetPseudoName() + "|" + e.GetIPAddress() + "|" +
         std::to_string(e.GetIPPort()) + "|" + std::to_string(e.GetLogInterval()) + "|" +
         std::to_string(e.GetStage1CommAlarmInterval()) + "|" +
         std::to_string(e.GetStage2CommAlarmInterval()) + "|" +
         std::to_string(e.GetStage1TempAlarmInterval()) + "|" +
         std::to_string(e.GetStage2TempAlarmInterval()) + "|" +
         std::to_string(e.GetHighTempAlarm()) + "|" + std::to_string(e.GetLowTempAlarm()) + "|" +
         e.GetUnits() + "|" + e.GetMeasurementType() + "|" + e.GetMeroControlString() + "|" +
         std::to_string(e.GetPrecision()) + "|" + e.GetHardwareId() + "|" + e.GetQCProduct() +
         "|" + e.GetScalarFactor() + "|" + e.GetScalarOffset() + "|" +
         FormatCalibrationFactor(e.CalibrationFactor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One of 64 rotating names in the scratch folder.
  const std::string path = fuzz::NextPath(".cfg");
  if (!fuzz::WriteBytes(path, fuzz::AsText(data, size))) return 0;
  CDacsEntry entry;
  const bool complete = entry.ReadDeviceFile(path);
  // Removed before any check, since a failed check aborts and abort runs no exit-time cleanup.
  fuzz::Remove(path);
  if (!complete) return 0;
  // Holds for every complete record, even one that IsValid rejects below.
  FUZZ_CHECK(entry.GetHighTempAlarm() >= entry.GetLowTempAlarm(), Describe(entry));
  if (!entry.IsValid()) return 0;

  const std::string copy_path = fuzz::NextPath(".cfg");
  // A failed write skips the round trip; the copy's name is still removed below.
  if (entry.WriteDeviceFile(copy_path)) {
    CDacsEntry copy;
    FUZZ_CHECK(copy.ReadDeviceFile(copy_path), Describe(entry));
    FUZZ_CHECK(Describe(copy) == Describe(entry), Describe(entry) + " became " + Describe(copy));
  }
  fuzz::Remove(copy_path);
  return 0;
}
