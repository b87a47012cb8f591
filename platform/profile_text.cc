#include "platform/profile_text.h"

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

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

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

bool HasLineEnd(std::string_view text, const Line& line) {
  return line.next > line.begin && IsLineEnd(text[line.next - 1]);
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

}  // namespace

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = Lower(c);
  return folded;
}

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t begin = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (begin < text.size()) {
    lines.push_back(ParseLine(text, begin));
    begin = lines.back().next;
  }
  return lines;
}

bool IsWritable(std::string_view section, std::string_view key, std::string_view value) {
  return IsWritableSection(section) && IsWritableKey(key) && !HoldsLineBreakOrNul(value);
}

void SetKey(std::string& text, std::string_view section, std::string_view key,
            std::string_view value) {
  std::vector<Line> lines = SplitLines(text);
  size_t header = FindSection(lines, section);
  if (header == lines.size()) {
    if (!text.empty() && !IsLineEnd(text.back())) text += "\r\n";
    text += '[';
    text += section;
    text += "]\r\n";
    text += KeyLine(key, value);
    return;
  }
  size_t end = SectionEnd(lines, header);
  size_t last_key = header;
  for (size_t i = header + 1; i < end; ++i) {
    if (lines[i].kind != LineKind::kKey) continue;
    if (SameName(lines[i].name, key)) {
      // Keep the name as the file spells it.
      std::string line = KeyLine(lines[i].name, value);
      text.replace(lines[i].begin, lines[i].next - lines[i].begin, line);
      return;
    }
    last_key = i;
  }
  std::string addition = HasLineEnd(text, lines[last_key]) ? "" : "\r\n";
  addition += KeyLine(key, value);
  text.insert(lines[last_key].next, addition);
}

bool DeleteKey(std::string& text, std::string_view section, std::string_view key) {
  std::vector<Line> lines = SplitLines(text);
  size_t header = FindSection(lines, section);
  if (header == lines.size()) return false;
  bool changed = false;
  // Every copy in the section goes, so that a repeated key does not come to light.
  for (size_t i = SectionEnd(lines, header); i-- > header + 1;) {
    if (lines[i].kind == LineKind::kKey && SameName(lines[i].name, key)) {
      text.erase(lines[i].begin, lines[i].next - lines[i].begin);
      changed = true;
    }
  }
  return changed;
}

bool DeleteSection(std::string& text, std::string_view section) {
  std::vector<Line> lines = SplitLines(text);
  bool changed = false;
  // Back to front, so that earlier offsets stay valid; every section of the name goes.
  for (size_t i = lines.size(); i-- > 0;) {
    if (lines[i].kind != LineKind::kSection || !SameName(lines[i].name, section)) continue;
    size_t end = SectionEnd(lines, i);
    size_t stop = end < lines.size() ? lines[end].begin : text.size();
    text.erase(lines[i].begin, stop - lines[i].begin);
    changed = true;
  }
  return changed;
}

}  // namespace platform::profile_text
