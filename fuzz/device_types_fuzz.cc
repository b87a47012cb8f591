// deviceTypes.txt through CDeviceTypeList::LoadDeviceTypes, and its field splitting: the
// fields of a line joined by commas give the line again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "configure/device_type_list.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::AsText(data, size);
  static const bool folder_set = [] {
    // Runs once per process: the program folder becomes the scratch folder, so the relative name
    // passed below resolves inside it.
    CDeviceTypeList::SetProgramFolderForTesting(fuzz::ScratchFolder());
    return true;
  }();
  (void)folder_set;

  const std::string path = fuzz::NextPath(".txt");
  if (!fuzz::WriteBytes(path, input)) return 0;
  CDeviceTypeList list;
  // The path without the scratch folder and its '/', e.g. "f3.txt".
  list.LoadDeviceTypes(path.substr(fuzz::ScratchFolder().size() + 1));
  fuzz::Remove(path);

  size_t lines = 0;
  for (char c : input) lines += c == '\n';
  // The header line makes no entry.
  FUZZ_CHECK(list.entries().size() <= lines, std::to_string(list.entries().size()));
  for (const CDeviceTypeEntry& entry : list.entries()) {
    // Compares names only, as duplicate names may lead Find to another entry with the same name.
    const CDeviceTypeEntry* found = list.Find(entry.display_name);
    FUZZ_CHECK(found != nullptr && found->display_name == entry.display_name,
               entry.display_name);
  }

  // Without a '\n' the whole input is the line.
  const std::string_view line = input.substr(0, input.find('\n'));
  const std::vector<std::string> fields = CDeviceTypeList::SplitCommaFields(line);
  std::string joined;
  // Fields {"a","b"} join to "a,b".
  for (size_t i = 0; i < fields.size(); ++i) joined += (i ? "," : "") + fields[i];
  FUZZ_CHECK(joined == line, joined);
  return 0;
}
