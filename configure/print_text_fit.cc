/*
 * Cuts each line of a text to a width with an ellipsis, or wraps a whole text into lines at
 * blanks, measuring every candidate with the canvas. Both step by UTF-8 characters from
 * Utf8CharacterStarts. DrawFittedText cuts before it draws.
 */
#include "configure/print_text_fit.h"

namespace {

constexpr std::string_view kEllipsis = "\u2026";

// Only ' ' counts as a blank; an empty or all-blank line gives an empty view.
std::string_view WithoutTrailingBlanks(std::string_view line) {
  size_t end = line.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
}

std::string FitLine(const PrintCanvas& canvas, std::string_view line, int32_t width,
                    TextAlign align) {
  if (canvas.MeasureText(line) <= width) return std::string(line);
  // Trailing blanks draw nothing on the left, but they shift centred and right-aligned text, so
  // only kLeft may drop them.
  if (align == TextAlign::kLeft) {
    std::string_view inked = WithoutTrailingBlanks(line);
    if (canvas.MeasureText(inked) <= width) return std::string(inked);
  }
  // The longest beginning that fits with the ellipsis: cuts[k] is the byte length of the first
  // k characters, and the width grows with k.
  std::vector<size_t> cuts{0};
  for (size_t start : Utf8CharacterStarts(line)) {
    if (start > 0) cuts.push_back(start);
  }
  auto fits = [&](size_t characters) {
    std::string cut(WithoutTrailingBlanks(line.substr(0, cuts[characters])));
    return canvas.MeasureText(cut + std::string(kEllipsis)) <= width;
  };
  // When not even the bare ellipsis fits, the line comes out empty.
  if (!fits(0)) return {};
  size_t low = 0;
  size_t high = cuts.size() - 1;
  while (low < high) {
    // Rounding the middle up keeps low moving when high is low + 1, so the search ends.
    size_t middle = (low + high + 1) / 2;
    if (fits(middle)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return std::string(WithoutTrailingBlanks(line.substr(0, cuts[low]))) + std::string(kEllipsis);
}

}  // namespace

std::vector<size_t> Utf8CharacterStarts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    // Every byte that is not a UTF-8 continuation byte (top bits 10) starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

std::string FitTextToWidth(const PrintCanvas& canvas, std::string_view text, int32_t width,
                           TextAlign align) {
  std::string fitted;
  size_t begin = 0;
  while (true) {
    size_t end = text.find('\n', begin);
    // With end at npos, substr takes the rest, so the last line needs no special case.
    fitted += FitLine(canvas, text.substr(begin, end - begin), width, align);
    if (end == std::string_view::npos) break;
    fitted += '\n';
    begin = end + 1;
  }
  return fitted;
}

std::vector<std::string> WrapTextToWidth(const PrintCanvas& canvas, std::string_view text,
                                         int32_t width) {
  std::vector<std::string> lines;
  std::vector<size_t> starts = Utf8CharacterStarts(text);
  // A start at the text's end lets starts[to] mark where the last character ends.
  starts.push_back(text.size());
  const size_t characters = starts.size() - 1;
  auto fits = [&](size_t from, size_t to) {
    return canvas.MeasureText(WithoutTrailingBlanks(
               text.substr(starts[from], starts[to] - starts[from]))) <= width;
  };
  auto is_blank = [&](size_t c) { return text[starts[c]] == ' '; };
  size_t from = 0;
  while (from < characters) {
    // The longest run of whole words from `from` that fits, with the blanks after it.
    size_t end = from;
    size_t c = from;
    while (c < characters) {
      size_t word_end = c;
      while (word_end < characters && is_blank(word_end)) ++word_end;
      while (word_end < characters && !is_blank(word_end)) ++word_end;
      // Each step adds the blanks before the next word and then that word; the blanks after the
      // run's last word are not measured.
      if (!fits(from, word_end)) break;
      c = word_end;
      end = word_end;
    }
    if (end == from) {
      // Not even the first word fits: as many of its characters as do, at least one.
      end = from + 1;
      while (end < characters && !is_blank(end) && fits(from, end + 1)) ++end;
    }
    while (end < characters && is_blank(end)) ++end;
    lines.emplace_back(text.substr(starts[from], starts[end] - starts[from]));
    from = end;
  }
  return lines;
}

void DrawFittedText(PrintCanvas& canvas, std::string_view text, const PrintRect& rect,
                    TextAlign align) {
  std::string fitted = FitTextToWidth(canvas, text, rect.right - rect.left, align);
  // A non-empty text that fits to nothing is not drawn, while an empty text still reaches
  // DrawText.
  if (fitted.empty() && !text.empty()) return;
  canvas.DrawText(fitted, rect, align);
}
