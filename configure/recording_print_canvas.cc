/*
 * Records each canvas call as a Call that NewCall stamps with the current page and scale; DrawText
 * also copies the font and colour last given to SetFont and SetTextColor. StartDocument sets the
 * page count to 1 and NewPage increments it, so calls before any document carry page 0. Picture
 * sizes come from the real resources through LoadReportPicture unless the picture was marked
 * missing.
 */
#include "configure/recording_print_canvas.h"

#include <QImage>
#include <algorithm>

#include "configure/report_pictures.h"

// Page and scale are copied at call time, so a later SetScale or NewPage leaves earlier records
// unchanged.
RecordingPrintCanvas::Call RecordingPrintCanvas::NewCall(Kind kind) const {
  Call call;
  call.kind = kind;
  call.page = page_;
  call.scale = scale_;
  return call;
}

RecordingPrintCanvas::RecordingPrintCanvas(const PageMetrics& metrics) : metrics_(metrics) {}

std::vector<RecordingPrintCanvas::Call> RecordingPrintCanvas::CallsOf(Kind kind) const {
  std::vector<Call> result;
  for (const Call& call : calls_) {
    if (call.kind == kind) result.push_back(call);
  }
  return result;
}

std::vector<RecordingPrintCanvas::Call> RecordingPrintCanvas::TextsOnPage(int page) const {
  std::vector<Call> result;
  for (const Call& call : calls_) {
    if (call.kind == Kind::kText && call.page == page) result.push_back(call);
  }
  return result;
}

bool RecordingPrintCanvas::StartDocument() {
  // While the refusal flag is set, nothing is recorded and the page count stays as it was.
  if (refuse_document_) return false;
  page_ = 1;
  calls_.push_back(NewCall(Kind::kStartDocument));
  return true;
}

void RecordingPrintCanvas::NewPage() {
  ++page_;
  calls_.push_back(NewCall(Kind::kNewPage));
}

void RecordingPrintCanvas::EndDocument() { calls_.push_back(NewCall(Kind::kEndDocument)); }

void RecordingPrintCanvas::DrawText(std::string_view text, const PrintRect& rect, TextAlign align) {
  Call call = NewCall(Kind::kText);
  call.text = std::string(text);
  call.rect = rect;
  call.align = align;
  call.font = font_;
  call.color = color_;
  calls_.push_back(std::move(call));
}

int32_t RecordingPrintCanvas::MeasureText(std::string_view text) const {
  size_t widest = 0;
  size_t characters = 0;
  // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx) and restarts at each
  // newline, keeping the longest line. For "ab\ncdé" the widest line is 3 characters, so a
  // 100-tenths font with no widening gives 3 × 50 = 150.
  for (char byte : text) {
    if (byte == '\n') {
      characters = 0;
    } else if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) {
      widest = std::max(widest, ++characters);
    }
  }
  return static_cast<int32_t>(widest) * CharacterWidthOf(font_);
}

bool RecordingPrintCanvas::GetPictureSize(ReportPicture picture, int& width, int& height) {
  if (missing_.count(picture) != 0) return false;
  QImage image = LoadReportPicture(picture);
  if (image.isNull()) return false;
  width = image.width();
  height = image.height();
  return true;
}

void RecordingPrintCanvas::DrawPicture(ReportPicture picture, int32_t x, int32_t y, int width,
                                       int height) {
  // A missing picture leaves no record, matching GetPictureSize reporting it unloadable.
  if (missing_.count(picture) != 0) return;
  Call call = NewCall(Kind::kPicture);
  call.picture = picture;
  call.x = x;
  call.y = y;
  call.width = width;
  call.height = height;
  calls_.push_back(std::move(call));
}

void RecordingPrintCanvas::DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                    PrintColor color, int width) {
  Call call = NewCall(Kind::kLine);
  call.x = x1;
  call.y = y1;
  call.x2 = x2;
  call.y2 = y2;
  call.color = color;
  call.width = width;
  calls_.push_back(std::move(call));
}
