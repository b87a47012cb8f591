// Parsed profile files, cached by path and version. Internal to the profile functions.
//
// A file is asked for its times at most once a millisecond; one changed within the last 100 ms
// is read again on every use. Forget drops a file at once (after a write of this process).
// Safe from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::profile_cache {

// The readers' view of a file: only the first section of a name counts, and in it only the
// first key of a name.
struct ParsedProfile {
  struct Section {
    std::string name;
    std::unordered_map<std::string, std::string> values;  // by folded key name
  };
  std::vector<Section> sections;                    // file order
  std::unordered_map<std::string, size_t> by_name;  // folded name -> index in sections

  // The value of the key, or nullptr when the section or key is missing.
  const std::string* Find(std::string_view section, std::string_view key) const;
};

// The parsed file, or nullptr when it cannot be read (missing, not a file, no permission).
std::shared_ptr<const ParsedProfile> Get(const std::string& path);

// Drops the file, so that the next read parses it again; called after every change this
// process makes to it.
void Forget(const std::string& path);

}  // namespace platform::profile_cache
