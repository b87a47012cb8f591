/*
 * Reads fetch the parsed file from profile_cache by path, or nullptr when it cannot be read, and
 * look names up trimmed and case-folded. Each write or deletion makes one edit on a ProfileBatch.
 * The batch holds the path's writer lock while it reads, edits and stores the file.
 */
#include "platform/profile.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/files.h"
#include "platform/profile_batch.h"
#include "platform/profile_cache.h"
#include "platform/profile_text.h"

namespace platform {
namespace {

using profile_cache::ParsedProfile;

// One-edit batch, serialised with the other writers of the path in this process by the
// batch's lock.
template <typename EditBatch>
bool EditProfile(const std::string& path, FileAccess access, EditBatch edit) {
  ProfileBatch batch(path, access);
  // Commit runs only when the edit succeeded, so a refused value stores nothing. The batch, and
  // with it the writer lock, lasts until the return.
  return edit(batch) && batch.Commit();
}

}  // namespace

std::string GetProfileString(std::string_view section, std::string_view key,
                             std::string_view default_value, size_t buffer_size,
                             const std::string& path) {
  // As the classic functions did, a default loses its trailing blanks.
  std::string_view result = default_value.substr(0, default_value.find_last_not_of(' ') + 1);
  std::shared_ptr<const ParsedProfile> profile = profile_cache::Get(path);
  const std::string* value = profile ? profile->Find(section, key) : nullptr;
  if (value != nullptr) result = *value;
  // A zero-byte buffer yields nothing; otherwise at most buffer_size - 1 bytes are kept, so size 4
  // with "hello" gives "hel".
  if (buffer_size == 0) return {};
  return std::string(result.substr(0, buffer_size - 1));
}

int GetProfileInt(std::string_view section, std::string_view key, int default_value,
                  const std::string& path) {
  std::shared_ptr<const ParsedProfile> profile = profile_cache::Get(path);
  const std::string* value = profile ? profile->Find(section, key) : nullptr;
  if (value == nullptr) return default_value;
  std::string_view text = *value;
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Out-of-range numbers stop at the nearest int rather than wrapping to another sign.
  int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // Clamping at INT_MAX + 1 keeps the product from overflowing however many digits follow, and
    // leaves room for INT_MIN. "-99999999999" gives -2147483648; "99999999999" gives INT_MAX.
    magnitude = std::min<int64_t>(magnitude * 10 + (c - '0'), int64_t{INT_MAX} + 1);
  }
  int64_t number = negative ? -magnitude : std::min<int64_t>(magnitude, INT_MAX);
  return static_cast<int>(number);
}

bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value,
                        const std::string& path, FileAccess access) {
  return EditProfile(path, access,
                     [&](ProfileBatch& batch) { return batch.Write(section, key, value); });
}

bool DeleteProfileKey(std::string_view section, std::string_view key, const std::string& path) {
  // A deletion that matches nothing still succeeds; only Commit can fail.
  return EditProfile(path, FileAccess::kShared, [&](ProfileBatch& batch) {
    batch.DeleteKey(section, key);
    return true;
  });
}

bool DeleteProfileSection(std::string_view section, const std::string& path) {
  return EditProfile(path, FileAccess::kShared, [&](ProfileBatch& batch) {
    batch.DeleteSection(section);
    return true;
  });
}

std::vector<std::string> GetProfileSectionNames(const std::string& path) {
  std::vector<std::string> names;
  std::shared_ptr<const ParsedProfile> profile = profile_cache::Get(path);
  if (!profile) return names;
  for (const auto& section : profile->sections) names.push_back(section.name);
  return names;
}

bool ProfileSectionExists(std::string_view section, const std::string& path) {
  std::shared_ptr<const ParsedProfile> profile = profile_cache::Get(path);
  // The name is trimmed and folded the way Parse keyed by_name.
  return profile && profile->by_name.count(profile_text::Folded(profile_text::Trim(section))) > 0;
}

std::vector<std::string> GetProfileKeyNames(std::string_view section, const std::string& path) {
  std::vector<std::string> names;
  std::shared_ptr<const ParsedProfile> profile = profile_cache::Get(path);
  if (!profile) return names;
  auto found = profile->by_name.find(profile_text::Folded(profile_text::Trim(section)));
  if (found == profile->by_name.end()) return names;
  // These are the folded keys under which Parse stored the values, so each name appears once, in
  // lower case.
  for (const auto& [name, value] : profile->sections[found->second].values) names.push_back(name);
  return names;
}

}  // namespace platform
