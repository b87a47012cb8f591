// A device file read by the server's rules (CServerConfigLoader::ReadDeviceFile). A record
// that reads as complete has its limits in order.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "server/server_config_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::NextPath(".cfg");
  if (!fuzz::WriteBytes(path, fuzz::AsText(data, size))) return 0;
  CDacsEntry entry;
  if (CServerConfigLoader::ReadDeviceFile(path, entry)) {
    FUZZ_CHECK(entry.GetHighTempAlarm() >= entry.GetLowTempAlarm(),
               std::to_string(entry.GetHighTempAlarm()) + " < " +
                   std::to_string(entry.GetLowTempAlarm()));
    FUZZ_CHECK(!entry.GetPseudoName().empty() && !entry.GetIPAddress().empty(),
               entry.GetPseudoName());
  }
  fuzz::Remove(path);
  return 0;
}
