/*
 * Splits profile text into classified lines and keeps an editable copy of it grouped by section.
 * SplitLines walks the text with ParseLine, which marks each line as a section header, a key or
 * anything else, using views into the caller's text. Document copies each line's bytes into
 * blocks: a leading block with no header, then one block per header. It indexes the first section
 * of each folded name and the first key of each folded name within a section. SetKey, DeleteKey
 * and DeleteSection edit the blocks and keep those indexes current, and Text joins the prefix and
 * every stored line.
 */
#include "platform/profile_text.h"

#include <algorithm>

#include "platform/profile.h"

namespace platform::profile_text {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsQuote(char c) { return c == '"' || c == '\''; }

bool HasOuterQuotes(std::string_view text) {
  return text.size() >= 2 && IsQuote(text.front()) && text.front() == text.back();
}

std::string_view StripOuterQuotes(std::string_view text) {
  return HasOuterQuotes(text) ? text.substr(1, text.size() - 2) : text;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The line ends at the first CR or LF, and a CR directly followed by LF takes both: in "a\r\nb"
// the first line has next = 3. A last line with no line end stops at the end of the text.
Line ParseLine(std::string_view text, size_t begin) {
  Line line;
  line.begin = begin;
  size_t end = text.find_first_of("\r\n", begin);
  if (end == std::string_view::npos) {
    line.next = end = text.size();
  } else {
    line.next = end + 1;
    if (text[end] == '\r' && line.next < text.size() && text[line.next] == '\n') ++line.next;
  }
  std::string_view content = Trim(text.substr(begin, end - begin));
  // Empty lines and lines that start with ';' after trimming stay kOther.
  if (content.empty() || content.front() == ';') return line;
  if (content.front() == '[') {
    // The name runs to the last ']', so "[a]b]" names "a]b"; a '[' line with no ']' stays kOther.
    size_t close = content.rfind(']');
    if (close == std::string_view::npos) return line;
    line.kind = LineKind::kSection;
    line.name = Trim(content.substr(1, close - 1));
    return line;
  }
  // The first '=' splits the line, so "a=b=c" has name "a" and value "b=c".
  size_t equals = content.find('=');
  if (equals == std::string_view::npos) return line;
  line.kind = LineKind::kKey;
  line.name = Trim(content.substr(0, equals));
  line.value = StripOuterQuotes(Trim(content.substr(equals + 1)));
  return line;
}

bool IsWritableSection(std::string_view section) {
  return !section.empty() && IsOneLineText(section) &&
         section.find_first_of("[]") == std::string_view::npos;
}

// A key that would read back as a comment, a section or a different key is refused.
bool IsWritableKey(std::string_view key) {
  return !key.empty() && IsOneLineText(key) && key.find('=') == std::string_view::npos &&
         key.front() != ';' && key.front() != '[';
}

// The value is quoted when it begins or ends with a blank, or already has matching outer quotes,
// because ParseLine trims blanks and strips one pair. For example, " x" is written as k=" x" and
// reads back as " x", and "y" in quotes is written as k=""y"" and reads back with its quotes.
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

}  // namespace

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Only ASCII letters change; bytes of 0x80 and above are kept as they are.
std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = Lower(c);
  return folded;
}

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  // With a byte-order mark the first line begins at 3.
  size_t begin = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (begin < text.size()) {
    lines.push_back(ParseLine(text, begin));
    begin = lines.back().next;
  }
  return lines;
}

bool IsWritable(std::string_view section, std::string_view key, std::string_view value) {
  return IsWritableSection(section) && IsWritableKey(key) && IsOneLineText(value);
}

// Every line goes into the last block. Lines before the first header land in blocks_[0], which
// always exists, and each stored line keeps its own line end.
Document::Document(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) prefix_ = kByteOrderMark;
  for (const Line& line : SplitLines(text)) {
    if (line.kind == LineKind::kSection)
      blocks_.push_back(Block{std::string(line.name), {}, {}, 0});
    blocks_.back().lines.push_back({std::string(text.substr(line.begin, line.next - line.begin)),
                                    line.kind == LineKind::kKey, std::string(line.name)});
  }
  // blocks_[0] has no header, so keys in it belong to no section and are not indexed.
  for (size_t i = 1; i < blocks_.size(); ++i) IndexKeys(blocks_[i]);
  IndexSections();
}

// Scanning starts at 1 to skip the header. emplace keeps the first index of a repeated name, and
// last_key stays 0 (the header) when the section has no keys.
void Document::IndexKeys(Block& block) {
  block.first_key.clear();
  block.last_key = 0;
  for (size_t i = 1; i < block.lines.size(); ++i) {
    if (!block.lines[i].is_key) continue;
    block.first_key.emplace(Folded(block.lines[i].name), i);
    block.last_key = i;
  }
}

void Document::IndexSections() {
  first_section_.clear();
  // emplace keeps the earliest block of a repeated name, so later duplicates are never found.
  for (size_t i = 1; i < blocks_.size(); ++i) first_section_.emplace(Folded(blocks_[i].name), i);
}

Document::Block* Document::FindSection(std::string_view section) {
  auto found = first_section_.find(Folded(section));
  return found == first_section_.end() ? nullptr : &blocks_[found->second];
}

bool Document::SetKey(std::string_view section, std::string_view key, std::string_view value) {
  Block* block = FindSection(section);
  if (block == nullptr) {
    // A last line without its line end gets one first.
    std::string* last = &prefix_;
    for (Block& other : blocks_) {
      if (!other.lines.empty()) last = &other.lines.back().bytes;
    }
    if (!last->empty() && !IsLineEnd(last->back())) *last += "\r\n";
    Block added{std::string(section), {}, {}, 0};
    added.lines.push_back({"[" + std::string(section) + "]\r\n", false, {}});
    added.lines.push_back({KeyLine(key, value), true, std::string(key)});
    IndexKeys(added);
    // blocks_.size() before the push_back is the index of the new block.
    first_section_.emplace(Folded(section), blocks_.size());
    blocks_.push_back(std::move(added));
    return true;
  }
  auto found = block->first_key.find(Folded(key));
  if (found != block->first_key.end()) {
    StoredLine& line = block->lines[found->second];
    // Keep the name as the file spells it.
    std::string bytes = KeyLine(line.name, value);
    // The comparison includes the line end, so an equal line that ends in LF alone is still
    // rewritten with CR LF.
    if (bytes == line.bytes) return false;
    line.bytes = std::move(bytes);
    return true;
  }
  // The header bytes are never empty. Every indexed key lies at or before last_key, so inserting
  // after it shifts no index in first_key.
  std::string& after = block->lines[block->last_key].bytes;
  if (after.empty() || !IsLineEnd(after.back())) after += "\r\n";
  const size_t position = block->last_key + 1;
  block->lines.insert(block->lines.begin() + static_cast<std::ptrdiff_t>(position),
                      {KeyLine(key, value), true, std::string(key)});
  block->first_key.emplace(Folded(key), position);
  block->last_key = position;
  return true;
}

bool Document::DeleteKey(std::string_view section, std::string_view key) {
  Block* block = FindSection(section);
  if (block == nullptr) return false;
  const std::string folded = Folded(key);
  // Every copy in the section goes, so that a repeated key does not come to light.
  const size_t before = block->lines.size();
  // Only the first section of the name is searched. The remaining lines move, so the key index is
  // rebuilt from scratch.
  std::erase_if(block->lines,
                [&](const StoredLine& line) { return line.is_key && Folded(line.name) == folded; });
  if (block->lines.size() == before) return false;
  IndexKeys(*block);
  return true;
}

bool Document::DeleteSection(std::string_view section) {
  const std::string folded = Folded(section);
  const size_t before = blocks_.size();
  // Starting at the second block keeps the headerless block. Every block whose folded name matches
  // goes, so deleting "a" removes both [A] and [a].
  auto first = blocks_.begin() + 1;
  blocks_.erase(std::remove_if(first, blocks_.end(),
                               [&](const Block& block) { return Folded(block.name) == folded; }),
                blocks_.end());
  if (blocks_.size() == before) return false;
  IndexSections();
  return true;
}

std::vector<std::string> Document::SectionNames() const {
  std::vector<std::string> names;
  for (size_t i = 1; i < blocks_.size(); ++i) {
    // A block is listed only when the index points to it, so a repeated name appears once with its
    // first spelling. at() finds every block because IndexSections indexes each name.
    if (first_section_.at(Folded(blocks_[i].name)) == i) names.push_back(blocks_[i].name);
  }
  return names;
}

std::string Document::Text() const {
  // A first pass adds up the sizes so that the string is allocated once.
  size_t size = prefix_.size();
  for (const Block& block : blocks_) {
    for (const StoredLine& line : block.lines) size += line.bytes.size();
  }
  std::string text;
  text.reserve(size);
  text += prefix_;
  for (const Block& block : blocks_) {
    for (const StoredLine& line : block.lines) text += line.bytes;
  }
  return text;
}

}  // namespace platform::profile_text

namespace platform {

bool IsOneLineText(std::string_view text) {
  // The explicit length of 3 puts the NUL byte in the set; a plain literal would end at it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace platform
