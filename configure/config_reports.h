// The four printed reports of the configuration utility and the frame they share: 1 change
// history, 2 data acquisition, 3 alarm parameter, 4 data detail.
//
// Every position is an offset in device units from the print area's left and top edges and
// is not scaled by the printer's resolution; only the fonts are sized in points. The layout is
// drawn for the print area of an A4 portrait page with the print dialog's default margins: a
// narrower print area gets the whole page (positions, fonts and pictures) scaled down by one
// factor to its width, so that every column keeps its width (and further, where the area is
// too low for a first page's top and a line of rows); a wider one changes nothing.
// Columns line up by character counts in a fixed-pitch face, each heading over the start of
// its column. Texts and rules end 300 units inside the print area's right edge. A reason of
// the change history, every value and every heading of a device report wrap whole words
// inside their column (a word wider than it is broken), so nothing of a stored text is lost
// and nothing overprints; a row is as tall as its tallest column, and headings of more than
// two lines push the rule and the rows down. A page holds at most a fixed number of lines, a
// wrapped text taking one for each of its lines, and no more than the print area's height
// holds; a row or day that does not fit the rest of a page starts the next one unless it is
// longer than a page, and then goes on over the pages.
//
// The reports only read the store and the History snapshot folders beneath its configuration
// folder. Everything runs on the utility's one thread; message boxes are shown through
// platform::ShowPrompt while the print job is open.
#pragma once

#include <string>

#include "configure/print_canvas.h"
#include "shared/dacs_config.h"

class QWidget;

class CConfigReports {
 public:
  // Reads `store` (not owned; it must outlive this object).
  explicit CConfigReports(const CDacsConfig& store);

  // Lets the administrator choose a printer (or a PDF file) in the print dialog and prints
  // report `report` on it, once, whatever copy count was entered. Cancelling prints nothing
  // and shows nothing. `parent` (may be null) owns the dialog while it is shown.
  void PrintReport(int report, QWidget* parent = nullptr);

  // The print job after the dialog: opens the job and its first page on `canvas`, works out
  // the print area from the page metrics, draws report `report` (any other number draws
  // nothing) and ends the last page and the job. When the printer refuses the job, shows
  // "Unable to Print" and draws nothing.
  void PrintReportOn(PrintCanvas& canvas, int report);

  // The header of a report's first page: logo less its lowest 20 pixel rows, the title of
  // report `report` (none for another number), the server description, wrapped at whole
  // words into centred lines as wide as the area, and the time of printing. Leaves the text
  // colour black. Returns how much lower than with a one-line description the time stands:
  // what the report's first page moves down by.
  int32_t PrintPageHeader(PrintCanvas& canvas, PrintRect area, int report);

  // The four bells at these offsets from the area's left and top: yellow, magenta, blue,
  // blue. A picture that cannot be loaded is left out.
  void PrintAlarmBells(PrintCanvas& canvas, PrintRect area, int x1, int y1, int x2, int y2, int x3,
                       int y3, int x4, int y4);

  // The reports. Each scales the canvas down first where `area` is narrower than the layout
  // or too low for its first page's header, headings and a line of rows; then it starts on
  // the open first page with the header, breaks pages itself and leaves its last page open.
  // With no device (or, for the change history, when a snapshot folder cannot be read) each
  // shows its message and keeps the page it has drawn.
  void PrintAlarmParameterReport(PrintCanvas& canvas, PrintRect area);
  void PrintDataAcquisitionReport(PrintCanvas& canvas, PrintRect area);
  void PrintDataDetailReport(PrintCanvas& canvas, PrintRect area);
  void PrintChangeHistoryReport(PrintCanvas& canvas, PrintRect area);

 private:
  struct DeviceReport;
  void PrintDeviceReport(PrintCanvas& canvas, PrintRect area, const DeviceReport& report);

  const CDacsConfig& store_;
};
