// Test seam: a print canvas that draws nothing and records every call, with the page it fell
// on, the scale in force and, for texts, the font and colour in force. Picture sizes are those of
// the built-in pictures unless a test marks one missing. Texts measure as a fixed-pitch face would
// at 600 dpi: every character, whatever it is, CharacterWidth() units wide. Single-threaded, like
// every canvas.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "configure/print_canvas.h"

class RecordingPrintCanvas : public PrintCanvas {
 public:
  enum class Kind { kStartDocument, kNewPage, kEndDocument, kText, kPicture, kLine };

  // The scale in force for a call (SetScale): where a point given in the call's units lands
  // on the page.
  struct Scale {
    double factor = 1.0;
    int32_t x = 0;
    int32_t y = 0;
    double PageX(double at) const { return x + (at - x) * factor; }
    double PageY(double at) const { return y + (at - y) * factor; }
  };

  struct Call {
    Kind kind = Kind::kText;
    int page = 0;  // 1 for the first page; 0 before StartDocument
    // kText
    std::string text;
    PrintRect rect;
    TextAlign align = TextAlign::kLeft;
    PrintFont font;
    PrintColor color;
    // kPicture: top-left corner and the part copied; kLine: both ends, colour and width.
    ReportPicture picture = ReportPicture::kLogo;
    int32_t x = 0;
    int32_t y = 0;
    int width = 0;
    int height = 0;
    int32_t x2 = 0;
    int32_t y2 = 0;
    Scale scale;
  };

  // A canvas whose printer accepts the job and has `metrics`.
  explicit RecordingPrintCanvas(const PageMetrics& metrics = {});

  // Test set-up: the printer refuses the next StartDocument.
  void RefuseDocumentForTesting() { refuse_document_ = true; }
  // Test set-up: `picture` cannot be loaded.
  void MarkPictureMissingForTesting(ReportPicture picture) { missing_.insert(picture); }
  // Test set-up: every character measures `units` wider than CharacterWidth() says, as in a
  // face a little wider than 0.6 em.
  void WidenCharactersForTesting(int32_t units) { widen_ = units; }

  const std::vector<Call>& calls() const { return calls_; }
  // The calls of one kind, in order.
  std::vector<Call> CallsOf(Kind kind) const;
  // The text calls of one page, in order.
  std::vector<Call> TextsOnPage(int page) const;
  // The number of pages started so far.
  int pages() const { return page_; }

  // The width of one character in `font`: half its size in tenths of a point, that is 0.6 em
  // at 600 dpi.
  static int32_t CharacterWidth(const PrintFont& font) { return font.tenths_of_point / 2; }
  // The width of one character in `font` on this canvas.
  int32_t CharacterWidthOf(const PrintFont& font) const { return CharacterWidth(font) + widen_; }
  // The height of a line of text in `font`: its size in tenths of a point, that is 1.2 em at
  // 600 dpi.
  static int32_t LineHeight(const PrintFont& font) { return font.tenths_of_point; }

  bool StartDocument() override;
  void NewPage() override;
  void EndDocument() override;
  PageMetrics GetPageMetrics() const override { return metrics_; }
  void SetFont(const PrintFont& font) override { font_ = font; }
  void SetTextColor(PrintColor color) override { color_ = color; }
  void DrawText(std::string_view text, const PrintRect& rect, TextAlign align) override;
  int32_t MeasureText(std::string_view text) const override;
  bool GetPictureSize(ReportPicture picture, int& width, int& height) override;
  void DrawPicture(ReportPicture picture, int32_t x, int32_t y, int width, int height) override;
  void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, PrintColor color,
                int width) override;
  void SetScale(double factor, int32_t x, int32_t y) override { scale_ = {factor, x, y}; }

 private:
  Call NewCall(Kind kind) const;

  PageMetrics metrics_;
  bool refuse_document_ = false;
  std::set<ReportPicture> missing_;
  int32_t widen_ = 0;
  int page_ = 0;
  PrintFont font_;
  PrintColor color_;
  Scale scale_;
  std::vector<Call> calls_;
};
