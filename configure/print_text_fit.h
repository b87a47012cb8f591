// Texts that keep to their place on a printed page: a text too wide for its rectangle is
// either wrapped into lines (stored texts: nothing of them may be lost) or cut with an
// ellipsis (the fixed texts of the page header and the page number), instead of running into
// the next column or past the print area.
// Widths are measured by the canvas in its current font, so a column holds what the printer
// really draws, whatever the characters.
//
// Used on the printing thread, like the canvas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "configure/print_canvas.h"

// The byte offsets at which the characters of UTF-8 `text` start.
std::vector<size_t> Utf8CharacterStarts(std::string_view text);

// `text` as it fits `width` device units in the canvas's current font, line by line: a line
// that fits stays whole; a left-aligned line whose trailing blanks alone do not fit loses them
// (they draw nothing); any other line keeps its longest fitting beginning, without blanks at
// its end, followed by "…". A line where not even "…" fits comes out empty.
std::string FitTextToWidth(const PrintCanvas& canvas, std::string_view text, int32_t width,
                           TextAlign align);

// `text` wrapped into lines of at most `width` device units in the canvas's current font:
// whole words where they fit, a word wider than `width` broken between characters. The
// blanks where a line breaks end that line (they draw nothing), so the lines joined give
// `text` back, every character once and in order. Empty text gives no line.
std::vector<std::string> WrapTextToWidth(const PrintCanvas& canvas, std::string_view text,
                                         int32_t width);

// Draws `text` in `rect` as DrawText does, fitted to the rectangle's width first. Nothing is
// drawn when nothing of it fits.
void DrawFittedText(PrintCanvas& canvas, std::string_view text, const PrintRect& rect,
                    TextAlign align);
