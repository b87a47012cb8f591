// What the printed reports draw on: a page surface in the printer's device units (its pixels),
// with text in a rectangle, pictures copied pixel for pixel, lines, fonts sized in points,
// colours and page control. The utility prints through QtPrintCanvas (qt_print_canvas.h);
// tests record the calls with RecordingPrintCanvas (recording_print_canvas.h).
//
// A canvas belongs to the one thread that prints; no call is synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A rectangle in device units; right and bottom lie just outside it.
struct PrintRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  friend bool operator==(const PrintRect&, const PrintRect&) = default;
};

struct PrintColor {
  int red = 0;
  int green = 0;
  int blue = 0;
  friend bool operator==(const PrintColor&, const PrintColor&) = default;
};

// A font by face name and size in tenths of a point; the canvas turns points into device
// units with the printer's vertical resolution. `fixed_pitch` asks for a fixed-pitch face when
// the named one is missing.
struct PrintFont {
  std::string face;
  int tenths_of_point = 0;
  bool fixed_pitch = false;
  friend bool operator==(const PrintFont&, const PrintFont&) = default;
};

enum class TextAlign { kLeft, kCenter, kRight };

// The pictures of the reports, numbered as the utility's bitmap resources.
enum class ReportPicture {
  kLogo = 160,         // 1262 x 415
  kBellMagenta = 182,  // 189 x 213
  kBellYellow = 183,   // 189 x 213
  kBellBlue = 184,     // 189 x 213
};

// The printer's physical page in device units: the paper's size, the offset of the printable
// area from the paper's top-left corner and the printable area's size (0: the paper less the
// offset on both sides).
struct PageMetrics {
  int32_t physical_offset_x = 0;
  int32_t physical_offset_y = 0;
  int32_t physical_width = 0;
  int32_t physical_height = 0;
  int32_t printable_width = 0;
  int32_t printable_height = 0;
};

// The area the reports lay out in, in the canvas's coordinates (origin at the printable
// area's corner): left and top 5 units in from the physical offsets, right 40 units short of
// the paper's width less left, bottom 5 short of its height less top. Right and bottom stay
// inside the printable area by at least as much as left and top do, so that nothing drawn
// inside the area runs off the printable part of the paper.
PrintRect ComputePrintArea(const PageMetrics& metrics);

class PrintCanvas {
 public:
  virtual ~PrintCanvas() = default;

  // Opens the print job and its first page. False when the printer refuses the job; then
  // nothing may be drawn and EndDocument must not be called.
  virtual bool StartDocument() = 0;
  // Ends the current page and starts the next.
  virtual void NewPage() = 0;
  // Ends the last page and the job.
  virtual void EndDocument() = 0;

  virtual PageMetrics GetPageMetrics() const = 0;

  // The font and the colour of the texts drawn after the call.
  virtual void SetFont(const PrintFont& font) = 0;
  virtual void SetTextColor(PrintColor color) = 0;

  // Draws UTF-8 `text` in `rect`: aligned as asked, from the rectangle's top, without word
  // wrapping, clipped to the rectangle; a line feed starts a new line. Blanks count, trailing
  // ones included (they move right-aligned text left); '&' prints as it is.
  virtual void DrawText(std::string_view text, const PrintRect& rect, TextAlign align) = 0;

  // The width in device units that DrawText gives UTF-8 `text` in the current font: that of its
  // widest line when it holds line feeds. Blanks count, trailing ones included.
  virtual int32_t MeasureText(std::string_view text) const = 0;

  // The size of `picture` in pixels; false when it cannot be loaded.
  virtual bool GetPictureSize(ReportPicture picture, int& width, int& height) = 0;
  // Copies the top-left `width` x `height` pixels of `picture`, one device unit per pixel
  // (never stretched), with their top-left corner at (x, y). A picture that cannot be loaded
  // is not drawn.
  virtual void DrawPicture(ReportPicture picture, int32_t x, int32_t y, int width, int height) = 0;

  // A straight line from (x1, y1) to (x2, y2) with a solid pen `width` units wide.
  virtual void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, PrintColor color,
                        int width) = 0;

  // Draws everything after the call, on this page and the next ones, scaled by `factor`
  // (0 < factor <= 1) about the point (x, y), which stays where it is: positions, fonts and
  // pictures alike, while MeasureText and every coordinate passed in stay in the unscaled
  // units. Pens keep their width in device units. Without a call, the factor is 1.
  virtual void SetScale(double factor, int32_t x, int32_t y) = 0;
};
