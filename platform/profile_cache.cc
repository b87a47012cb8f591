#include "platform/profile_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

#include "platform/file_recheck.h"
#include "platform/files.h"
#include "platform/profile_text.h"

namespace platform::profile_cache {
namespace {

using file_recheck::SteadyTime;
using profile_text::Folded;
using profile_text::LineKind;
using profile_text::Trim;

constexpr size_t kCacheCapacity = 1024;

std::shared_ptr<const ParsedProfile> Parse(std::string_view text) {
  auto profile = std::make_shared<ParsedProfile>();
  ParsedProfile::Section* current = nullptr;
  for (const profile_text::Line& line : profile_text::SplitLines(text)) {
    if (line.kind == LineKind::kSection) {
      auto [slot, added] = profile->by_name.emplace(Folded(line.name), profile->sections.size());
      if (added) {
        profile->sections.push_back({std::string(line.name), {}});
        current = &profile->sections.back();
      } else {
        current = nullptr;  // a repeated section is hidden by the first one
      }
    } else if (line.kind == LineKind::kKey && current != nullptr) {
      current->values.emplace(Folded(line.name), std::string(line.value));
    }
  }
  return profile;
}

// Parsed files by path, least recently used dropped first. Safe from any thread.
class ProfileCache {
 public:
  // The parsed file, or nullptr when it cannot be read (missing, not a file, no permission).
  std::shared_ptr<const ParsedProfile> Get(const std::string& path) {
    const SteadyTime now = std::chrono::steady_clock::now();
    uint64_t generation;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      generation = generation_;
      auto found = entries_.find(path);
      if (found != entries_.end() && found->second.trusted &&
          file_recheck::CheckedRecently(found->second.checked, now)) {
        order_.splice(order_.begin(), order_, found->second.position);
        return found->second.profile;
      }
    }

    FileVersion version;
    if (GetFileVersion(path, version) != FileStatus::kFound) {
      Drop(path);
      return nullptr;
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      auto found = entries_.find(path);
      if (found != entries_.end() && found->second.trusted && found->second.version == version) {
        if (generation == generation_) found->second.checked = now;
        order_.splice(order_.begin(), order_, found->second.position);
        return found->second.profile;
      }
    }

    // Taken before reading, so that a change during or after the read counts as racy.
    const int64_t read_start_ns = file_recheck::WallClockNs();
    std::string text;
    if (ReadFileWithVersion(path, text, version) != FileStatus::kFound) {
      Drop(path);
      return nullptr;
    }
    std::shared_ptr<const ParsedProfile> profile = Parse(text);
    const bool trusted = file_recheck::Settled(version, read_start_ns);

    std::lock_guard<std::mutex> guard(mutex_);
    auto [found, added] = entries_.try_emplace(path);
    Entry& entry = found->second;
    if (added) {
      order_.push_front(path);
      entry.position = order_.begin();
    } else {
      order_.splice(order_.begin(), order_, entry.position);
    }
    entry.version = version;
    entry.trusted = trusted;
    // A write of this process since we began may be newer than what we read: check next time.
    entry.checked = generation == generation_ ? std::optional(now) : std::nullopt;
    entry.profile = profile;
    while (entries_.size() > kCacheCapacity) {
      entries_.erase(order_.back());
      order_.pop_back();
    }
    return profile;
  }

  // Drops the file; called after every write of this process.
  void Forget(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++generation_;
    EraseLocked(path);
  }

 private:
  void Drop(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    EraseLocked(path);
  }

  void EraseLocked(const std::string& path) {
    auto found = entries_.find(path);
    if (found == entries_.end()) return;
    order_.erase(found->second.position);
    entries_.erase(found);
  }

  struct Entry {
    FileVersion version;
    bool trusted = false;               // false: read again on every use
    std::optional<SteadyTime> checked;  // when the version was last compared with the file
    std::shared_ptr<const ParsedProfile> profile;
    std::list<std::string>::iterator position;  // in order_
  };

  // Guarded by mutex_.
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> order_;  // most recently used first
  uint64_t generation_ = 0;       // counts writes of this process
};

ProfileCache& Cache() {
  static auto* cache = new ProfileCache;  // never destroyed: readers may run during exit
  return *cache;
}

}  // namespace

const std::string* ParsedProfile::Find(std::string_view section, std::string_view key) const {
  auto found = by_name.find(Folded(Trim(section)));
  if (found == by_name.end()) return nullptr;
  const auto& section_values = sections[found->second].values;
  auto value = section_values.find(Folded(Trim(key)));
  return value == section_values.end() ? nullptr : &value->second;
}

std::shared_ptr<const ParsedProfile> Get(const std::string& path) { return Cache().Get(path); }

void Forget(const std::string& path) { Cache().Forget(path); }

}  // namespace platform::profile_cache
