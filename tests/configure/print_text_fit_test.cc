#include "configure/print_text_fit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configure/recording_print_canvas.h"

namespace {

// 10 units a character on the recording canvas.
const PrintFont kFont{"Mono", 20, true};

TEST(PrintTextFitTest, CutsWhatDoesNotFitAndEndsItWithAnEllipsis) {
  RecordingPrintCanvas canvas;
  canvas.SetFont(kFont);
  ASSERT_EQ(canvas.MeasureText("abc"), 30);
  const struct {
    const char* text;
    int32_t width;
    TextAlign align;
    const char* fitted;
  } cases[] = {
      {"abcdef", 60, TextAlign::kLeft, "abcdef"},
      {"abcdef", 59, TextAlign::kLeft, "abcd…"},
      {"abcdef", 30, TextAlign::kCenter, "ab…"},
      {"abcdef", 10, TextAlign::kLeft, "…"},
      {"abcdef", 9, TextAlign::kLeft, ""},
      // Blanks at the end of a left-aligned line draw nothing: they go before anything is cut.
      {"abc   ", 40, TextAlign::kLeft, "abc"},
      // Right-aligned, they place the text: the text is cut instead.
      {"abc   ", 40, TextAlign::kRight, "abc…"},
      // No blank stands before the ellipsis.
      {"ab cdef", 40, TextAlign::kLeft, "ab…"},
      // A character counts once, whatever its bytes.
      {"°C°C°C", 50, TextAlign::kLeft, "°C°C…"},
      // Each line of a text is fitted on its own.
      {"abcdef\n ab\nabcdefgh", 50, TextAlign::kLeft, "abcd…\n ab\nabcd…"},
      {"", 0, TextAlign::kLeft, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
    std::string fitted = FitTextToWidth(canvas, c.text, c.width, c.align);
    EXPECT_EQ(fitted, c.fitted);
    EXPECT_LE(canvas.MeasureText(fitted), c.width);
  }
}

TEST(PrintTextFitTest, WrapsWholeWordsAndBreaksOnlyWordsWiderThanTheWidth) {
  RecordingPrintCanvas canvas;
  canvas.SetFont(kFont);
  const struct {
    const char* text;
    int32_t width;
    std::vector<std::string> lines;
  } cases[] = {
      {"abc def", 70, {"abc def"}},
      // The blank where a line breaks ends that line and draws nothing.
      {"abc def ghi", 70, {"abc def ", "ghi"}},
      {"abc  def", 40, {"abc  ", "def"}},
      // A word wider than the width is broken between characters, nothing dropped.
      {"abcdefghij k", 40, {"abcd", "efgh", "ij k"}},
      {"a Freezer-2 b", 50, {"a ", "Freez", "er-2 ", "b"}},
      {"°C°C°C", 30, {"°C°", "C°C"}},
      // Even a width below one character takes one per line.
      {"abc", 5, {"a", "b", "c"}},
      {"", 50, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
    const std::vector<std::string> lines = WrapTextToWidth(canvas, c.text, c.width);
    EXPECT_EQ(lines, c.lines);
    std::string joined;
    for (const std::string& line : lines) joined += line;
    EXPECT_EQ(joined, c.text);
  }
}

TEST(PrintTextFitTest, DrawsTheFittedTextInItsRectangleAndNothingWhenNothingFits) {
  RecordingPrintCanvas canvas(PageMetrics{0, 0, 5100, 6600});
  ASSERT_TRUE(canvas.StartDocument());
  canvas.SetFont(kFont);
  DrawFittedText(canvas, "probe-gateway-017", PrintRect{100, 200, 180, 900}, TextAlign::kLeft);
  DrawFittedText(canvas, "abc", PrintRect{100, 300, 105, 900}, TextAlign::kLeft);
  DrawFittedText(canvas, "", PrintRect{100, 400, 180, 900}, TextAlign::kCenter);
  auto texts = canvas.CallsOf(RecordingPrintCanvas::Kind::kText);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "probe-g…");
  EXPECT_EQ(texts[0].rect, (PrintRect{100, 200, 180, 900}));
  EXPECT_EQ(texts[0].font, kFont);
  // An empty text is still passed on as it is.
  EXPECT_EQ(texts[1].text, "");
  EXPECT_EQ(texts[1].align, TextAlign::kCenter);
}

}  // namespace
