// dacs.cfg and its device files through the server's loader (CServerConfigLoader::Load). The
// input holds the files cut apart by form feeds: dacs.cfg, then 1.cfg, 2.cfg, 3.cfg.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "server/server_config_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> files = fuzz::Split(fuzz::AsText(data, size), '\f', 4);
  const std::string folder = fuzz::NextFolder();
  fuzz::WriteBytes(folder + "/dacs.cfg", files[0]);
  for (size_t i = 1; i < files.size(); ++i) {
    fuzz::WriteBytes(folder + "/" + std::to_string(i) + ".cfg", files[i]);
  }
  CServerConfigLoader loader(folder);
  const bool loaded = loader.Load();
  // Device files are named by position, so no more records than files can load.
  FUZZ_CHECK(loader.GetCount() <= static_cast<int>(files.size()) - 1,
             std::to_string(loader.GetCount()));
  if (loaded) {
    for (CServerConfigLoader::Position p = loader.GetHeadPosition(); p != nullptr;) {
      const CDacsEntry entry = loader.GetNextEntry(p);
      FUZZ_CHECK(entry.GetHighTempAlarm() >= entry.GetLowTempAlarm(), entry.GetPseudoName());
    }
  }
  fuzz::Remove(folder);
  return 0;
}
