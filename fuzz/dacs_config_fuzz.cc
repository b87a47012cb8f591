// dacs.cfg and its device files through the utility's store (CDacsConfig::Load). The input
// holds the files cut apart by form feeds: dacs.cfg, then 1.cfg, 2.cfg, 3.cfg.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "shared/dacs_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> files = fuzz::Split(fuzz::AsText(data, size), '\f', 4);
  const std::string folder = fuzz::NextFolder();
  fuzz::WriteBytes(folder + "/dacs.cfg", files[0]);
  for (size_t i = 1; i < files.size(); ++i) {
    fuzz::WriteBytes(folder + "/" + std::to_string(i) + ".cfg", files[i]);
  }
  CDacsConfig config(folder);
  config.Load();
  for (CDacsConfig::Position position = config.GetHeadPosition(); position != nullptr;) {
    const CDacsEntry entry = config.GetNextEntry(position);
    FUZZ_CHECK(entry.GetId() <= config.GetMaxId(), std::to_string(entry.GetId()));
  }
  config.GetSMTPPassword();
  fuzz::Remove(folder);
  return 0;
}
