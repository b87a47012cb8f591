/*
 * Implements the print canvas with a QPainter on a QPrinter: StartDocument begins the painter that
 * every drawing call uses, and EndDocument or the destructor ends it. MeasureText reads the
 * painter's current font against the printer, so widths follow the last SetFont. SetScale installs
 * a world transform, so callers keep their unscaled coordinates.
 */
#include "configure/qt_print_canvas.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPen>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "configure/report_pictures.h"

namespace {

// The named face comes first, then fallbacks: Liberation Sans for Arial, and two monospace faces
// when fixed pitch is asked for.
QStringList FaceWithSubstitutes(const PrintFont& font) {
  QStringList faces{QString::fromStdString(font.face)};
  if (font.face == "Arial") faces << QStringLiteral("Liberation Sans");
  if (font.fixed_pitch)
    faces << QStringLiteral("DejaVu Sans Mono") << QStringLiteral("Liberation Mono");
  return faces;
}

}  // namespace

QtPrintCanvas::QtPrintCanvas(QPrinter& printer) : printer_(printer) {
  // A fixed resolution sets how many device units an inch holds, so point sizes and page metrics
  // convert at a known rate.
  printer_.setResolution(kResolution);
}

QtPrintCanvas::~QtPrintCanvas() {
  if (painter_.isActive()) painter_.end();
}

bool QtPrintCanvas::StartDocument() {
  // An empty document name, as the job shows no title of its own.
  printer_.setDocName(QString());
  // begin fails when the printer refuses the job; the painter then stays inactive.
  return painter_.begin(&printer_);
}

void QtPrintCanvas::NewPage() { printer_.newPage(); }

void QtPrintCanvas::EndDocument() { painter_.end(); }

PageMetrics QtPrintCanvas::GetPageMetrics() const {
  QRectF paper = printer_.paperRect(QPrinter::DevicePixel);
  QRectF page = printer_.pageRect(QPrinter::DevicePixel);
  PageMetrics metrics;
  // Offsets are the page rectangle's distance from the paper's corner, rounded to whole device
  // units.
  metrics.physical_offset_x = static_cast<int32_t>(std::lround(page.left() - paper.left()));
  metrics.physical_offset_y = static_cast<int32_t>(std::lround(page.top() - paper.top()));
  metrics.physical_width = static_cast<int32_t>(std::lround(paper.width()));
  metrics.physical_height = static_cast<int32_t>(std::lround(paper.height()));
  metrics.printable_width = static_cast<int32_t>(std::lround(page.width()));
  metrics.printable_height = static_cast<int32_t>(std::lround(page.height()));
  return metrics;
}

void QtPrintCanvas::SetFont(const PrintFont& font) {
  QFont qfont;
  qfont.setFamilies(FaceWithSubstitutes(font));
  if (font.fixed_pitch) {
    qfont.setStyleHint(QFont::Monospace);
    qfont.setFixedPitch(true);
  }
  qfont.setPointSizeF(font.tenths_of_point / 10.0);
  // Columns line up by character counts: no kerning may move them.
  qfont.setKerning(false);
  painter_.setFont(qfont);
}

void QtPrintCanvas::SetTextColor(PrintColor color) {
  // The text colour is the painter's pen; DrawLine saves and restores the painter, so its own pen
  // does not replace this one.
  painter_.setPen(QColor(color.red, color.green, color.blue));
}

void QtPrintCanvas::DrawText(std::string_view text, const PrintRect& rect, TextAlign align) {
  int flags = Qt::AlignTop | Qt::TextIncludeTrailingSpaces;
  switch (align) {
    case TextAlign::kLeft:
      flags |= Qt::AlignLeft;
      break;
    case TextAlign::kCenter:
      flags |= Qt::AlignHCenter;
      break;
    case TextAlign::kRight:
      flags |= Qt::AlignRight;
      break;
  }
  QRect qrect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  // A rectangle with no width or height, or an inverted one, draws nothing.
  if (qrect.isEmpty()) return;
  // Without Qt::TextDontClip the text is clipped to the rectangle; mnemonics are not
  // processed unless asked for.
  painter_.drawText(qrect, flags,
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

int32_t QtPrintCanvas::MeasureText(std::string_view text) const {
  // Measuring against the printer gives widths in its device units, not the screen's.
  QFontMetricsF metrics(painter_.font(), &printer_);
  qreal widest = 0;
  const QStringList lines =
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).split(u'\n');
  for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
  // Rounding up keeps the reported width at least the drawn one, so a text that measures as
  // fitting does fit.
  return static_cast<int32_t>(std::ceil(widest));
}

bool QtPrintCanvas::GetPictureSize(ReportPicture picture, int& width, int& height) {
  QImage image = LoadReportPicture(picture);
  if (image.isNull()) return false;
  width = image.width();
  height = image.height();
  return true;
}

void QtPrintCanvas::DrawPicture(ReportPicture picture, int32_t x, int32_t y, int width,
                                int height) {
  QImage image = LoadReportPicture(picture);
  if (image.isNull()) return;
  // The source rectangle picks the top-left width x height pixels of the image.
  painter_.drawImage(QPoint(x, y), image, QRect(0, 0, width, height));
}

void QtPrintCanvas::DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, PrintColor color,
                             int width) {
  painter_.save();
  QPen pen(QColor(color.red, color.green, color.blue));
  pen.setWidth(width);
  pen.setStyle(Qt::SolidLine);
  // A rule stays a device unit wide on a scaled page.
  pen.setCosmetic(true);
  painter_.setPen(pen);
  painter_.drawLine(x1, y1, x2, y2);
  painter_.restore();
}

void QtPrintCanvas::SetScale(double factor, int32_t x, int32_t y) {
  QTransform transform;
  // Translating to (x, y), scaling, then translating back keeps (x, y) fixed: with factor 0.5
  // about x = 100, the point 300 maps to 100 + 0.5 * 200 = 200.
  transform.translate(x, y);
  transform.scale(factor, factor);
  transform.translate(-x, -y);
  // setWorldTransform replaces any earlier scale instead of compounding it.
  painter_.setWorldTransform(transform);
  // Scaled pictures are resampled; without this they would be sampled to the nearest pixel.
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, factor != 1.0);
}
