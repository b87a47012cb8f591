// The print canvas over a QPrinter: device units are the printer's pixels at 600 dpi, the
// origin is the corner of the printable area, fonts are sized in points. Face names are
// matched through fontconfig with substitutes: Arial falls back to Liberation Sans, a fixed-pitch
// face to DejaVu Sans Mono or Liberation Mono.
//
// Used on the utility's one thread, for one print job.
#pragma once

#include <QPainter>
#include <QPrinter>

#include "configure/print_canvas.h"

class QtPrintCanvas : public PrintCanvas {
 public:
  // Device units of the printer's pixels at this resolution.
  static constexpr int kResolution = 600;

  // Sets `printer` (not owned; it must outlive the canvas) to kResolution. Nothing is opened
  // until StartDocument.
  explicit QtPrintCanvas(QPrinter& printer);
  ~QtPrintCanvas() override;
  QtPrintCanvas(const QtPrintCanvas&) = delete;
  QtPrintCanvas& operator=(const QtPrintCanvas&) = delete;

  bool StartDocument() override;
  void NewPage() override;
  void EndDocument() override;
  PageMetrics GetPageMetrics() const override;
  void SetFont(const PrintFont& font) override;
  void SetTextColor(PrintColor color) override;
  void DrawText(std::string_view text, const PrintRect& rect, TextAlign align) override;
  // Measured with the font's metrics at the printer's resolution.
  int32_t MeasureText(std::string_view text) const override;
  bool GetPictureSize(ReportPicture picture, int& width, int& height) override;
  void DrawPicture(ReportPicture picture, int32_t x, int32_t y, int width, int height) override;
  void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, PrintColor color,
                int width) override;
  void SetScale(double factor, int32_t x, int32_t y) override;

 private:
  QPrinter& printer_;
  QPainter painter_;
};
