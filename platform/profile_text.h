// The text of a profile file as lines, and the edits the writers make to it. Internal to the
// profile functions (profile.h, profile_batch.h); the rules are those of profile.h.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::profile_text {

// Trims blanks and tabs at both ends.
std::string_view Trim(std::string_view text);

// The name with ASCII letters lower-cased, the key of case-insensitive lookups.
std::string Folded(std::string_view name);

enum class LineKind { kOther, kSection, kKey };

// One line of the file: bytes [begin, next) including its line end.
struct Line {
  size_t begin = 0;
  size_t next = 0;
  LineKind kind = LineKind::kOther;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed and unquoted
};

// The lines of `text`. A line ends in CR LF, LF or a lone CR; a UTF-8 byte-order mark at the
// start belongs to no line. The views point into `text`.
std::vector<Line> SplitLines(std::string_view text);

// True when the section and key names and the value can be written so that they read back.
bool IsWritable(std::string_view section, std::string_view key, std::string_view value);

// A file's text as lines grouped by section, for many edits in a row: an edit finds its
// section and key through an index instead of scanning the text, so a batch of edits costs in
// proportion to the file plus the edits, not to their product. Text() gives the bytes; every
// byte that no edit touched stays as it was.
class Document {
 public:
  Document() = default;
  explicit Document(std::string_view text);

  // Sets `key` in the first `section` (replaced in place, appended after the section's last
  // key, or in a new section at the end of the text). Names must be trimmed and writable.
  // True when the bytes changed.
  bool SetKey(std::string_view section, std::string_view key, std::string_view value);
  // Removes every copy of `key` in the first `section`; true when the text changed.
  bool DeleteKey(std::string_view section, std::string_view key);
  // Removes every section named `section` with its lines; true when the text changed.
  bool DeleteSection(std::string_view section);

  // Names of the sections, each once as first spelled, in text order.
  std::vector<std::string> SectionNames() const;
  std::string Text() const;

 private:
  struct StoredLine {
    std::string bytes;  // with its line end
    bool is_key = false;
    std::string name;  // key name as spelled, trimmed
  };
  // The lines of one section, header first; the first block holds the lines before the first
  // section and has no header.
  struct Block {
    std::string name;  // as spelled
    std::vector<StoredLine> lines;
    std::unordered_map<std::string, size_t> first_key;  // folded name -> index in lines
    size_t last_key = 0;  // index of the last key line, or of the header
  };

  static void IndexKeys(Block& block);
  void IndexSections();
  Block* FindSection(std::string_view section);

  std::string prefix_;  // a byte-order mark
  std::vector<Block> blocks_{Block{}};
  std::unordered_map<std::string, size_t> first_section_;  // folded name -> index in blocks_
};

}  // namespace platform::profile_text
