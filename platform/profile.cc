#include "platform/profile.h"

#include <time.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/files.h"

namespace platform {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// A file validated this recently is trusted without asking the file system again. Loading a
// device file reads its keys one call at a time, and a stat per call would cost more than the
// whole lookup.
constexpr auto kRevalidateAfter = std::chrono::milliseconds(1);

// A file whose modification or status change lies this close to the moment it was read may
// change again within the same timestamp tick, unseen by the version; it is not cached.
constexpr int64_t kRacyWindowNs = 100'000'000;

constexpr size_t kCacheCapacity = 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

bool HasOuterQuotes(std::string_view text) {
  return text.size() >= 2 && IsQuote(text.front()) && text.front() == text.back();
}

std::string_view StripOuterQuotes(std::string_view text) {
  return HasOuterQuotes(text) ? text.substr(1, text.size() - 2) : text;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = Lower(c);
  return folded;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

enum class LineKind { kOther, kSection, kKey };

// One line of the file: bytes [begin, next) including its line end.
struct Line {
  size_t begin = 0;
  size_t next = 0;
  LineKind kind = LineKind::kOther;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed and unquoted
};

Line ParseLine(std::string_view text, size_t begin) {
  Line line;
  line.begin = begin;
  size_t newline = text.find('\n', begin);
  line.next = newline == std::string_view::npos ? text.size() : newline + 1;
  std::string_view content = text.substr(begin, line.next - begin);
  if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
  if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
  content = Trim(content);
  if (content.empty() || content.front() == ';') return line;
  if (content.front() == '[') {
    size_t close = content.rfind(']');
    if (close == std::string_view::npos) return line;
    line.kind = LineKind::kSection;
    line.name = Trim(content.substr(1, close - 1));
    return line;
  }
  size_t equals = content.find('=');
  if (equals == std::string_view::npos) return line;
  line.kind = LineKind::kKey;
  line.name = Trim(content.substr(0, equals));
  line.value = StripOuterQuotes(Trim(content.substr(equals + 1)));
  return line;
}

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  for (size_t begin = 0; begin < text.size();) {
    lines.push_back(ParseLine(text, begin));
    begin = lines.back().next;
  }
  return lines;
}

bool HasLineEnd(std::string_view text, const Line& line) {
  return line.next > line.begin && text[line.next - 1] == '\n';
}

// The readers' view of a file: only the first section of a name counts, and in it only the
// first key of a name.
struct ParsedProfile {
  struct Section {
    std::string name;
    std::unordered_map<std::string, std::string> values;  // by folded key name
  };
  std::vector<Section> sections;                    // file order
  std::unordered_map<std::string, size_t> by_name;  // folded name -> index in sections

  const std::string* Find(std::string_view section, std::string_view key) const {
    auto found = by_name.find(Folded(Trim(section)));
    if (found == by_name.end()) return nullptr;
    const auto& values = sections[found->second].values;
    auto value = values.find(Folded(Trim(key)));
    return value == values.end() ? nullptr : &value->second;
  }
};

std::shared_ptr<const ParsedProfile> Parse(std::string_view text) {
  auto profile = std::make_shared<ParsedProfile>();
  ParsedProfile::Section* current = nullptr;
  for (const Line& line : SplitLines(text)) {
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

int64_t WallClockNs() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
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
          now - found->second.checked < kRevalidateAfter) {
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
    const int64_t read_start_ns = WallClockNs();
    std::string text;
    if (ReadFileWithVersion(path, text, version) != FileStatus::kFound) {
      Drop(path);
      return nullptr;
    }
    std::shared_ptr<const ParsedProfile> profile = Parse(text);
    const int64_t last_change_ns = std::max(version.modified_ns, version.changed_ns);
    const bool trusted = last_change_ns < read_start_ns - kRacyWindowNs;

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
    entry.checked = generation == generation_ ? now : SteadyTime::min();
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
    bool trusted = false;  // false: read again on every use
    SteadyTime checked;    // when the version was last compared with the file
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

bool HoldsLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsWritableSection(std::string_view section) {
  return !section.empty() && !HoldsLineBreakOrNul(section) &&
         section.find_first_of("[]") == std::string_view::npos;
}

// A key that would read back as a comment, a section or a different key is refused.
bool IsWritableKey(std::string_view key) {
  return !key.empty() && !HoldsLineBreakOrNul(key) && key.find('=') == std::string_view::npos &&
         key.front() != ';' && key.front() != '[';
}

std::string KeyLine(std::string_view key, std::string_view value) {
  std::string line(key);
  line += '=';
  bool quote =
      !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) || HasOuterQuotes(value));
  if (quote) line += '"';
  line += value;
  if (quote) line += '"';
  line += "\r\n";
  return line;
}

// Index of the first section header of that name, or lines.size().
size_t FindSection(const std::vector<Line>& lines, std::string_view section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == LineKind::kSection && SameName(lines[i].name, section)) return i;
  }
  return lines.size();
}

// Index of the line after the section's last line (the next header or lines.size()).
size_t SectionEnd(const std::vector<Line>& lines, size_t header) {
  size_t i = header + 1;
  while (i < lines.size() && lines[i].kind != LineKind::kSection) ++i;
  return i;
}

enum class Edit { kUnchanged, kChanged };

// Read-modify-write of one file, serialised with the other writers of the path in this process.
// `edit` changes the text; a missing file starts empty when `create` is set, else nothing
// happens.
template <typename EditText>
bool ModifyProfile(const std::string& path, FileAccess access, bool create, EditText edit) {
  std::unique_lock<std::shared_mutex> writer(DataFileLock(path));
  std::string text;
  FileVersion version;
  switch (ReadFileWithVersion(path, text, version)) {
    case FileStatus::kFound:
      break;
    case FileStatus::kMissing:
      if (!create) return true;
      text.clear();
      break;
    case FileStatus::kFailed:
      return false;  // never replace a file we could not read
  }
  if (edit(text) == Edit::kUnchanged) return true;
  bool written = ReplaceFileAtomically(path, text, access);
  Cache().Forget(path);
  return written;
}

}  // namespace

std::string GetProfileString(std::string_view section, std::string_view key,
                             std::string_view default_value, size_t buffer_size,
                             const std::string& path) {
  std::string_view result = default_value;
  std::shared_ptr<const ParsedProfile> profile = Cache().Get(path);
  const std::string* value = profile ? profile->Find(section, key) : nullptr;
  if (value != nullptr) result = *value;
  if (buffer_size == 0) return {};
  return std::string(result.substr(0, buffer_size - 1));
}

int GetProfileInt(std::string_view section, std::string_view key, int default_value,
                  const std::string& path) {
  std::shared_ptr<const ParsedProfile> profile = Cache().Get(path);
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
    magnitude = std::min<int64_t>(magnitude * 10 + (c - '0'), int64_t{INT_MAX} + 1);
  }
  int64_t number = negative ? -magnitude : std::min<int64_t>(magnitude, INT_MAX);
  return static_cast<int>(number);
}

bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value,
                        const std::string& path, FileAccess access) {
  section = Trim(section);
  key = Trim(key);
  if (!IsWritableSection(section) || !IsWritableKey(key) || HoldsLineBreakOrNul(value)) {
    return false;
  }
  return ModifyProfile(path, access, true, [&](std::string& text) {
    std::vector<Line> lines = SplitLines(text);
    size_t header = FindSection(lines, section);
    if (header == lines.size()) {
      if (!text.empty() && text.back() != '\n') text += "\r\n";
      text += '[';
      text += section;
      text += "]\r\n";
      text += KeyLine(key, value);
      return Edit::kChanged;
    }
    size_t end = SectionEnd(lines, header);
    size_t last_key = header;
    for (size_t i = header + 1; i < end; ++i) {
      if (lines[i].kind != LineKind::kKey) continue;
      if (SameName(lines[i].name, key)) {
        // Keep the name as the file spells it.
        std::string line = KeyLine(lines[i].name, value);
        text.replace(lines[i].begin, lines[i].next - lines[i].begin, line);
        return Edit::kChanged;
      }
      last_key = i;
    }
    std::string addition = HasLineEnd(text, lines[last_key]) ? "" : "\r\n";
    addition += KeyLine(key, value);
    text.insert(lines[last_key].next, addition);
    return Edit::kChanged;
  });
}

bool DeleteProfileKey(std::string_view section, std::string_view key, const std::string& path) {
  section = Trim(section);
  key = Trim(key);
  return ModifyProfile(path, FileAccess::kShared, false, [&](std::string& text) {
    std::vector<Line> lines = SplitLines(text);
    size_t header = FindSection(lines, section);
    if (header == lines.size()) return Edit::kUnchanged;
    Edit result = Edit::kUnchanged;
    // Every copy in the section goes, so that a repeated key does not come to light.
    for (size_t i = SectionEnd(lines, header); i-- > header + 1;) {
      if (lines[i].kind == LineKind::kKey && SameName(lines[i].name, key)) {
        text.erase(lines[i].begin, lines[i].next - lines[i].begin);
        result = Edit::kChanged;
      }
    }
    return result;
  });
}

bool DeleteProfileSection(std::string_view section, const std::string& path) {
  section = Trim(section);
  return ModifyProfile(path, FileAccess::kShared, false, [&](std::string& text) {
    std::vector<Line> lines = SplitLines(text);
    Edit result = Edit::kUnchanged;
    // Back to front, so that earlier offsets stay valid; every section of the name goes.
    for (size_t i = lines.size(); i-- > 0;) {
      if (lines[i].kind != LineKind::kSection || !SameName(lines[i].name, section)) continue;
      size_t end = SectionEnd(lines, i);
      size_t stop = end < lines.size() ? lines[end].begin : text.size();
      text.erase(lines[i].begin, stop - lines[i].begin);
      result = Edit::kChanged;
    }
    return result;
  });
}

std::vector<std::string> GetProfileSectionNames(const std::string& path) {
  std::vector<std::string> names;
  std::shared_ptr<const ParsedProfile> profile = Cache().Get(path);
  if (!profile) return names;
  for (const auto& section : profile->sections) names.push_back(section.name);
  return names;
}

bool ProfileSectionExists(std::string_view section, const std::string& path) {
  std::shared_ptr<const ParsedProfile> profile = Cache().Get(path);
  return profile && profile->by_name.count(Folded(Trim(section))) > 0;
}

}  // namespace platform
