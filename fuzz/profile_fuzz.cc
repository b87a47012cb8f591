// INI files through the profile functions. The first input line names a section, a key and a
// value ("section|key|value"); the rest is the file. The harness reads the file every way the
// programs do, then writes and deletes through the names and checks that the file reads back
// as the writers promise.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/profile.h"

namespace {

constexpr char kMissing[] = "\x01missing";

bool HasOuterBlank(std::string_view text) {
  if (text.empty()) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return blank(text.front()) || blank(text.back());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::AsText(data, size);
  const std::vector<std::string_view> head_and_file = fuzz::Split(input, '\n', 2);
  const std::string_view head = head_and_file.size() == 2 ? head_and_file[0] : std::string_view();
  const std::string_view file = head_and_file.back();
  const std::vector<std::string_view> names = fuzz::Split(head, '|', 3);
  const std::string section(names[0]);
  const std::string key(names.size() > 1 ? names[1] : "key");
  const std::string value(names.size() > 2 ? names[2] : "");

  const std::string path = fuzz::NextPath(".ini");
  if (!fuzz::WriteBytes(path, file)) return 0;

  int listed = 0;
  for (const std::string& name : platform::GetProfileSectionNames(path)) {
    if (++listed > 16) break;
    FUZZ_CHECK(platform::ProfileSectionExists(name, path), name);
    platform::GetProfileString(name, key, kMissing, 256, path);
    platform::GetProfileInt(name, key, -7, path);
  }

  // Smaller buffers cut the same value shorter.
  const std::string whole = platform::GetProfileString(section, key, kMissing, 1 << 16, path);
  for (size_t buffer : {size_t{0}, size_t{1}, size_t{2}, size_t{9}}) {
    const std::string cut = platform::GetProfileString(section, key, kMissing, buffer, path);
    FUZZ_CHECK(cut.size() <= (buffer == 0 ? 0 : buffer - 1), cut);
    FUZZ_CHECK(whole.compare(0, cut.size(), cut) == 0, cut);
  }
  platform::GetProfileInt(section, key, 0, path);

  // What is written reads back whole, whatever the file held around it.
  const bool plain_names = !HasOuterBlank(section) && !HasOuterBlank(key);
  if (platform::WriteProfileString(section, key, value, path) && plain_names) {
    const std::string back = platform::GetProfileString(section, key, kMissing, 1 << 16, path);
    FUZZ_CHECK(back == value, "wrote [" + section + "] " + key + "=" + value + " read " + back);
    FUZZ_CHECK(platform::ProfileSectionExists(section, path), section);
  }
  if (platform::DeleteProfileKey(section, key, path) && plain_names) {
    const std::string back = platform::GetProfileString(section, key, kMissing, 64, path);
    FUZZ_CHECK(back == kMissing, "deleted " + key + " read " + back);
  }
  if (platform::DeleteProfileSection(section, path) && plain_names) {
    FUZZ_CHECK(!platform::ProfileSectionExists(section, path), section);
  }
  fuzz::Remove(path);
  return 0;
}
