#include "configure/config_reports.h"

#include <QDialog>
#include <QPrinter>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "configure/print_text_fit.h"
#include "configure/qt_print_canvas.h"
#include "configure/report_print_dialog.h"
#include "platform/clock.h"
#include "platform/prompts.h"

namespace {

const PrintFont kTitleFont{"Arial", 160, false};
const PrintFont kDescriptionFont{"Arial", 90, false};
// Reports line their columns up by character counts: the body face must have a fixed pitch.
const PrintFont kBodyFont{"DejaVu Sans Mono", 85, true};

constexpr PrintColor kBlack{0, 0, 0};
constexpr PrintColor kTitleColor{0, 204, 255};
constexpr PrintColor kAcquisitionColor{28, 46, 74};
constexpr PrintColor kRuleColor{0, 41, 41};

// The width of the print area the reports are laid out for: A4 portrait at 600 dpi with the
// print dialog's default margins of 10 points (left 88, right 4704). Every column has its
// width on that page; a narrower print area gets the whole page scaled down to it.
constexpr int32_t kLayoutWidth = 4616;

// Where every text and rule of a report ends: the margin that the rules keep inside the
// print area.
int32_t ContentRight(const PrintRect& area) { return area.right - 300; }

// The step from one line of a wrapped text to its next, and the height a line needs.
constexpr int32_t kWrapStep = 120;

// The factor that fits a report into `area`: at most 1, and small enough for the layout's
// width and for `depth`, the height that the report's first page needs (0: any).
double LayoutScale(const PrintRect& area, int32_t depth) {
  const double width = area.right - area.left;
  const double height = area.bottom - area.top;
  if (width <= 0 || height <= 0) return 1.0;
  return std::min({1.0, width / kLayoutWidth, depth > 0 ? height / depth : 1.0});
}

// `area` in the units of a page scaled by `factor` about the area's top-left corner.
PrintRect ScaledArea(PrintRect area, double factor) {
  // The tolerance keeps a width scaled to the layout's from rounding one unit short.
  area.right = area.left + static_cast<int32_t>((area.right - area.left) / factor + 1e-6);
  area.bottom = area.top + static_cast<int32_t>((area.bottom - area.top) / factor + 1e-6);
  return area;
}

// Scales the canvas down so that the report fits `area`: the layout's width, and `depth`, the
// height its first page needs, worked out by depth(area) for the area as wide as the layout.
// Returns the area in the units the report lays out in.
PrintRect FitReport(PrintCanvas& canvas, const PrintRect& area,
                    const std::function<int32_t(const PrintRect&)>& depth) {
  const double factor = LayoutScale(area, depth(ScaledArea(area, LayoutScale(area, 0))));
  if (factor == 1.0) return area;
  canvas.SetScale(factor, area.left, area.top);
  return ScaledArea(area, factor);
}

// The server description wrapped into lines as wide as `area`, in the description's font,
// without the blanks where the lines break (they would move a centred line off the centre).
// At least one line, empty for an empty description.
std::vector<std::string> DescriptionLines(PrintCanvas& canvas, const PrintRect& area,
                                          const std::string& description) {
  canvas.SetFont(kDescriptionFont);
  std::vector<std::string> lines = WrapTextToWidth(canvas, description, area.right - area.left);
  if (lines.empty()) lines.emplace_back();
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

// How much lower than with a one-line description the header ends.
int32_t HeaderLower(const std::vector<std::string>& description) {
  return static_cast<int32_t>(description.size() - 1) * kWrapStep;
}

// Draws `lines` left-aligned in the column [left, right) from `top` down, one every kWrapStep.
void DrawLines(PrintCanvas& canvas, const PrintRect& area, const std::vector<std::string>& lines,
               int32_t left, int32_t top, int32_t right) {
  for (size_t i = 0; i < lines.size(); ++i) {
    canvas.DrawText(lines[i],
                    PrintRect{left, top + static_cast<int32_t>(i) * kWrapStep, right, area.bottom},
                    TextAlign::kLeft);
  }
}

// A column of a row pattern in characters of the fixed-pitch body face: where it starts, how
// wide its field is and where the next column starts.
struct RowColumn {
  size_t first = 0;
  size_t width = 0;
  size_t end = 0;
};

// The columns of a row pattern whose only conversions are "%-<width>s". The last column runs
// on to the right end of the report.
std::vector<RowColumn> RowColumns(std::string_view pattern) {
  std::vector<RowColumn> columns;
  size_t characters = 0;
  size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] != '%') {
      ++characters;
      ++i;
      continue;
    }
    size_t j = i + 2;  // past "%-"
    RowColumn column{characters, 0, 0};
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') {
      column.width = column.width * 10 + static_cast<size_t>(pattern[j] - '0');
      ++j;
    }
    if (!columns.empty()) columns.back().end = characters;
    columns.push_back(column);
    characters += column.width;
    i = j + 1;  // past 's'
  }
  return columns;
}

// Where column `index` of `pattern` starts when the pattern starts at `left`.
int32_t ColumnLeft(const PrintCanvas& canvas, std::string_view pattern, int32_t left,
                   size_t index) {
  return left + canvas.MeasureText(std::string(RowColumns(pattern).at(index).first, ' '));
}

enum class ColumnTexts { kHeadings, kValues };

// One text of a row pattern's column: where it starts and its lines inside its field, the
// first of them `first_line` lines below the row's top.
struct Cell {
  int32_t left = 0;
  int32_t right = 0;
  size_t first_line = 0;
  std::vector<std::string> lines;
};

// The texts of a row (from `left`), one per column of `pattern`, each wrapped inside its
// field (an empty text has no line); columns line up by character counts: a column starts
// where that many blanks of the body face end. A heading's field takes the blanks up to the
// next column, a value's only its width; the last column runs on to the report's right end.
std::vector<Cell> RowCells(const PrintCanvas& canvas, const PrintRect& area,
                           std::string_view pattern, int32_t left,
                           const std::vector<std::string>& texts, ColumnTexts kind) {
  const std::vector<RowColumn> columns = RowColumns(pattern);
  const int32_t right = ContentRight(area);
  std::vector<Cell> cells;
  for (size_t i = 0; i < columns.size() && i < texts.size(); ++i) {
    Cell cell;
    cell.left = left + canvas.MeasureText(std::string(columns[i].first, ' '));
    cell.right = right;
    if (i + 1 < columns.size()) {
      const size_t end =
          kind == ColumnTexts::kHeadings ? columns[i].end : columns[i].first + columns[i].width;
      // Measured as one run of blanks from the column's start: the difference of two rounded
      // widths can fall a unit short of a text that fills the field exactly.
      cell.right =
          std::min(right, cell.left + canvas.MeasureText(std::string(end - columns[i].first, ' ')));
    }
    cell.lines = WrapTextToWidth(canvas, texts[i], cell.right - cell.left);
    cells.push_back(std::move(cell));
  }
  return cells;
}

// The number of lines of the tallest of `cells` (at least 1).
int Tallest(const std::vector<Cell>& cells) {
  size_t tallest = 1;
  for (const Cell& cell : cells) {
    if (!cell.lines.empty()) tallest = std::max(tallest, cell.first_line + cell.lines.size());
  }
  return static_cast<int>(tallest);
}

// Draws line `line` of the row of every cell that has one there, at `top`.
void DrawCellLine(PrintCanvas& canvas, const PrintRect& area, const std::vector<Cell>& cells,
                  size_t line, int32_t top) {
  for (const Cell& cell : cells) {
    if (line < cell.first_line || line - cell.first_line >= cell.lines.size()) continue;
    canvas.DrawText(cell.lines[line - cell.first_line],
                    PrintRect{cell.left, top, cell.right, area.bottom}, TextAlign::kLeft);
  }
}

// The two heading lines of a report's columns as one block of cells: each column's first
// heading, then its second under it, wrapped inside the column. A column with only a second
// heading starts it on the second line, unless it wraps: then it starts on the first. A
// column that needs more than the two lines makes the block taller.
std::vector<Cell> HeadingCells(const PrintCanvas& canvas, const PrintRect& area,
                               std::string_view pattern, int32_t left,
                               const std::vector<std::string>& heading1,
                               const std::vector<std::string>& heading2) {
  std::vector<Cell> cells = RowCells(canvas, area, pattern, left, heading1, ColumnTexts::kHeadings);
  const std::vector<Cell> seconds =
      RowCells(canvas, area, pattern, left, heading2, ColumnTexts::kHeadings);
  for (size_t i = 0; i < cells.size() && i < seconds.size(); ++i) {
    Cell& cell = cells[i];
    const std::vector<std::string>& second = seconds[i].lines;
    if (cell.lines.empty()) cell.first_line = second.size() > 1 ? 0 : 1;
    cell.lines.insert(cell.lines.end(), second.begin(), second.end());
  }
  return cells;
}

// Puts blocks of lines (a device row, a day with its reason) on pages. A page holds at most
// a fixed number of lines, and no line whose kWrapStep of height would pass `bottom`. The
// lines of a block stand kWrapStep apart, and the next block `block_step` below the last. A
// block that does not fit the rest of its page starts the next one, unless no page holds it;
// then it goes on over the pages.
class LinePager {
 public:
  // The first page's lines start at `first_y`, each later page's at `later_y`. `start_page`
  // ends the page, starts the next and draws its top.
  LinePager(int first_capacity, int later_capacity, int32_t first_y, int32_t later_y,
            int32_t bottom, int32_t block_step, std::function<void()> start_page)
      : capacity_(first_capacity),
        later_capacity_(later_capacity),
        y_(first_y),
        later_y_(later_y),
        bottom_(bottom),
        block_step_(block_step),
        start_page_(std::move(start_page)) {}

  // Draws a block of `lines` lines (at least 1) through draw(line, y).
  void Place(int lines, const std::function<void(int, int32_t)>& draw) {
    if (!Fits(used_, capacity_, y_, lines) && Fits(0, later_capacity_, later_y_, lines)) {
      NextPage();
    }
    for (int line = 0; line < lines; ++line) {
      if (line > 0) y_ += kWrapStep;
      // A page the pager has just started takes a line even when it has no room for it.
      if (!(fresh_ || Fits(used_, capacity_, y_, 1))) NextPage();
      draw(line, y_);
      ++used_;
      fresh_ = false;
    }
    y_ += block_step_;
  }

 private:
  // Whether `lines` more lines fit from `y` on a page of `capacity` lines that has `used`.
  bool Fits(int used, int capacity, int32_t y, int lines) const {
    return used + lines <= capacity && y + lines * kWrapStep <= bottom_;
  }

  void NextPage() {
    start_page_();
    y_ = later_y_;
    capacity_ = later_capacity_;
    used_ = 0;
    fresh_ = true;
  }

  int capacity_;
  const int later_capacity_;
  int used_ = 0;
  bool fresh_ = false;
  int32_t y_;
  const int32_t later_y_;
  const int32_t bottom_;
  const int32_t block_step_;
  const std::function<void()> start_page_;
};

std::string FormatInt(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return text;
}

// Hours and minutes of an alarm stage interval in seconds; the seconds are dropped.
std::string FormatStageInterval(int seconds) {
  char text[48];
  // Three or more hour digits would lose a minute digit to the cut below.
  if (seconds >= 360000) {
    std::snprintf(text, sizeof text, "%d:%02d", seconds / 3600, seconds / 60 % 60);
    return text;
  }
  std::snprintf(text, sizeof text, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  std::string result = text;
  return result.substr(0, result.size() > 1 && result[1] == ':' ? 4 : 5);
}

std::string FormatHardwareId(const std::string& id) {
  if (id == "Not available" || id == "Entry recommended") return {};
  return id;
}

std::string FormatPhysicalPort(int port) {
  switch (port) {
    case 8088:
      return "1";
    case 8089:
      return "2";
    case 8090:
      return "3";
    case 8091:
      return "4";
    default:
      return {};
  }
}

// "%5.1f" without regard to the process's locale, which Qt sets from the environment.
std::string FormatCalibration(double value) {
  char digits[400];
  auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1);
  std::string text(digits, result.ptr);
  if (text.size() < 5) text.insert(0, 5 - text.size(), ' ');
  return text;
}

std::vector<std::string> AlarmParameterRow(const CDacsEntry& entry) {
  return {entry.GetPseudoName(),
          entry.GetMeasurementType(),
          entry.GetUnits(),
          FormatInt(entry.GetLowTempAlarm()),
          FormatInt(entry.GetHighTempAlarm()),
          FormatStageInterval(entry.GetStage1TempAlarmInterval()),
          FormatStageInterval(entry.GetStage2TempAlarmInterval()),
          FormatStageInterval(entry.GetStage1CommAlarmInterval()),
          FormatStageInterval(entry.GetStage2CommAlarmInterval())};
}

std::vector<std::string> DataAcquisitionRow(const CDacsEntry& entry) {
  return {FormatInt(entry.GetId()),
          entry.GetPseudoName(),
          entry.GetMeasurementType(),
          entry.GetUnits(),
          FormatHardwareId(entry.GetHardwareId()),
          FormatPhysicalPort(entry.GetIPPort()),
          entry.GetIPAddress(),
          FormatInt(entry.GetIPPort())};
}

std::vector<std::string> DataDetailRow(const CDacsEntry& entry) {
  return {entry.GetPseudoName(), entry.GetMeasurementType(), entry.GetUnits(),
          FormatInt(entry.GetPrecision()), FormatCalibration(entry.CalibrationFactor)};
}

std::string ReportTitle(int report) {
  const char* kinds[] = {" System Change History Report", " System Data Acquisition Report",
                         " System Alarm Parameter Report", " System Data Detail Report"};
  if (report < 1 || report > 4) return {};
  return std::string("Halvorine\u2122") + kinds[report - 1];
}

PrintRect TextRect(const PrintRect& area, int32_t left, int32_t top) {
  return PrintRect{left, top, area.right, area.bottom};
}

void DrawPageNumber(PrintCanvas& canvas, const PrintRect& area, int page) {
  DrawFittedText(canvas, "Page " + FormatInt(page) + "              ",
                 TextRect(area, area.left, area.top), TextAlign::kRight);
}

void DrawRule(PrintCanvas& canvas, const PrintRect& area, int32_t from_x, int32_t y) {
  canvas.DrawLine(from_x, y, area.right - 300, y, kRuleColor, 1);
}

// Days of the snapshot folders History/<year>/<yyyy_mm_dd> beneath `folder`. A year folder
// that does not exist adds nothing; false when one exists and cannot be read.
bool ListSnapshotDays(const std::string& folder, int year, std::vector<std::string>& days) {
  namespace fs = std::filesystem;
  fs::path year_folder = fs::path(folder) / "History" / FormatInt(year);
  std::error_code error;
  fs::directory_iterator it(year_folder, error);
  if (error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
  }
  auto is_day = [](const std::string& name) {
    if (name.size() != 10 || name[4] != '_' || name[7] != '_') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
      if (name[i] < '0' || name[i] > '9') return false;
    }
    int year_value = std::stoi(name.substr(0, 4));
    int month = std::stoi(name.substr(5, 2));
    int day = std::stoi(name.substr(8, 2));
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    bool leap = (year_value % 4 == 0 && year_value % 100 != 0) || year_value % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  };
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return false;
    std::error_code type_error;
    if (!it->is_directory(type_error)) continue;
    std::string name = it->path().filename().string();
    if (is_day(name)) days.push_back(name);
  }
  return !error;
}

// " 3-07 2026" for the day 2026_03_07.
std::string DateText(const std::string& day) {
  std::string month = day.substr(5, 2);
  if (month[0] == '0') month[0] = ' ';
  return month + "-" + day.substr(8, 2) + " " + day.substr(0, 4);
}

}  // namespace

struct CConfigReports::DeviceReport {
  // Where one page's headings, rule and rows stand, as offsets from the area's left and top.
  struct Page {
    int threshold_y = 0;
    int heading1_y = 0;
    int heading2_y = 0;
    int rule_x = 0;
    int rule_y = 0;
    int first_row_y = 0;
    int bells[8] = {};
  };
  int number;
  // Headings and rows share the columns of the row pattern, counted from this offset.
  int origin_x = 0;
  int rows_per_page;
  int row_step;
  bool has_bells = false;
  const PrintColor* body_color = nullptr;  // null: the header's black
  // The two heading lines of each column, in the order of the row pattern.
  std::vector<std::string> heading1;
  std::vector<std::string> heading2;
  // The threshold line stands over the start of this column; -1: no threshold line.
  int threshold_column = -1;
  const char* empty_message;
  // The row's columns as a printf pattern of "%-<width>s" fields, and the values in its order.
  const char* row_pattern;
  std::vector<std::string> (*row)(const CDacsEntry&);
  Page first;
  Page later;
};

CConfigReports::CConfigReports(const CDacsConfig& store) : store_(store) {}

void CConfigReports::PrintReport(int report, QWidget* parent) {
  QPrinter printer(QPrinter::HighResolution);
  ReportPrintDialog dialog(&printer, parent);
  if (dialog.exec() != QDialog::Accepted) return;
  // Every report is printed once, whatever was asked for.
  printer.setCopyCount(1);
  printer.setPrintRange(QPrinter::AllPages);
  QtPrintCanvas canvas(printer);
  PrintReportOn(canvas, report);
}

void CConfigReports::PrintReportOn(PrintCanvas& canvas, int report) {
  if (!canvas.StartDocument()) {
    platform::ShowPrompt("Unable to Print");
    return;
  }
  const PrintRect area = ComputePrintArea(canvas.GetPageMetrics());
  switch (report) {
    case 1:
      PrintChangeHistoryReport(canvas, area);
      break;
    case 2:
      PrintDataAcquisitionReport(canvas, area);
      break;
    case 3:
      PrintAlarmParameterReport(canvas, area);
      break;
    case 4:
      PrintDataDetailReport(canvas, area);
      break;
    default:
      break;
  }
  canvas.EndDocument();
}

int32_t CConfigReports::PrintPageHeader(PrintCanvas& canvas, PrintRect area, int report) {
  int width = 0;
  int height = 0;
  if (canvas.GetPictureSize(ReportPicture::kLogo, width, height)) {
    canvas.DrawPicture(ReportPicture::kLogo, area.left + 100, area.top + 100, width,
                       std::max(height - 20, 0));
  }
  canvas.SetFont(kTitleFont);
  canvas.SetTextColor(kTitleColor);
  DrawFittedText(canvas, ReportTitle(report), TextRect(area, area.left, area.top + 500),
                 TextAlign::kCenter);
  canvas.SetTextColor(kBlack);
  const std::vector<std::string> description =
      DescriptionLines(canvas, area, store_.GetServerDescription());
  for (size_t i = 0; i < description.size(); ++i) {
    canvas.DrawText(description[i],
                    TextRect(area, area.left, area.top + 700 + static_cast<int32_t>(i) * kWrapStep),
                    TextAlign::kCenter);
  }
  const int32_t lower = HeaderLower(description);
  std::string now = platform::FormatLocalTime(platform::NowSeconds(), "%m/%d/%Y %H:%M");
  DrawFittedText(canvas, now + "             ",
                 PrintRect{std::max(area.left - 350, 0), area.top + 900 + lower, area.right - 200,
                           area.bottom},
                 TextAlign::kRight);
  return lower;
}

void CConfigReports::PrintAlarmBells(PrintCanvas& canvas, PrintRect area, int x1, int y1, int x2,
                                     int y2, int x3, int y3, int x4, int y4) {
  struct Bell {
    ReportPicture picture;
    int x;
    int y;
  };
  const Bell bells[] = {{ReportPicture::kBellYellow, x1, y1},
                        {ReportPicture::kBellMagenta, x2, y2},
                        {ReportPicture::kBellBlue, x3, y3},
                        {ReportPicture::kBellBlue, x4, y4}};
  for (const Bell& bell : bells) {
    int width = 0;
    int height = 0;
    if (!canvas.GetPictureSize(bell.picture, width, height)) continue;
    canvas.DrawPicture(bell.picture, area.left + bell.x, area.top + bell.y, width, height);
  }
}

void CConfigReports::PrintDeviceReport(PrintCanvas& canvas, PrintRect page_area,
                                       const DeviceReport& report) {
  // Headings of more than two lines push the rule and the rows down.
  auto headings_lower = [&](const std::vector<Cell>& headings) {
    return (Tallest(headings) - std::min(Tallest(headings), 2)) * kWrapStep;
  };
  auto heading_cells = [&](const PrintRect& area) {
    canvas.SetFont(kBodyFont);
    return HeadingCells(canvas, area, report.row_pattern, area.left + report.origin_x,
                        report.heading1, report.heading2);
  };
  // The first page holds its header, headings and rule and a line of rows.
  const PrintRect area = FitReport(canvas, page_area, [&](const PrintRect& area) {
    return HeaderLower(DescriptionLines(canvas, area, store_.GetServerDescription())) +
           headings_lower(heading_cells(area)) + report.first.first_row_y + kWrapStep;
  });
  const int32_t left = area.left + report.origin_x;
  const std::vector<Cell> headings = heading_cells(area);
  const int32_t header_lower = PrintPageHeader(canvas, area, report.number);
  canvas.SetFont(kBodyFont);
  if (report.body_color != nullptr) canvas.SetTextColor(*report.body_color);
  // `top`: the page's top, lowered on the first page by a header of several lines.
  auto draw_page_top = [&](const DeviceReport::Page& page, int32_t top) {
    if (report.has_bells) {
      const int* b = page.bells;
      PrintAlarmBells(canvas, PrintRect{area.left, top, area.right, area.bottom}, b[0], b[1], b[2],
                      b[3], b[4], b[5], b[6], b[7]);
    }
    if (report.threshold_column >= 0) {
      // Over the four stage columns together: it runs on to the report's right end.
      const int32_t from = ColumnLeft(canvas, report.row_pattern, left,
                                      static_cast<size_t>(report.threshold_column));
      DrawLines(canvas, area,
                WrapTextToWidth(canvas, "Alarm Threshold Times (hh:mm)", ContentRight(area) - from),
                from, top + page.threshold_y, ContentRight(area));
    }
    for (int line = 0; line < Tallest(headings); ++line) {
      DrawCellLine(canvas, area, headings, static_cast<size_t>(line),
                   top + page.heading1_y + line * kWrapStep);
    }
    DrawRule(canvas, area, area.left + page.rule_x, top + page.rule_y + headings_lower(headings));
  };

  draw_page_top(report.first, area.top + header_lower);

  CDacsConfig::Position position = store_.GetHeadPosition();
  if (position == nullptr) {
    platform::ShowPrompt(report.empty_message);
    return;
  }
  int page_number = 1;
  LinePager pager(report.rows_per_page, report.rows_per_page,
                  area.top + header_lower + report.first.first_row_y + headings_lower(headings),
                  area.top + report.later.first_row_y + headings_lower(headings), area.bottom,
                  report.row_step, [&] {
                    canvas.NewPage();
                    DrawPageNumber(canvas, area, ++page_number);
                    draw_page_top(report.later, area.top);
                  });
  while (position != nullptr) {
    const std::vector<Cell> cells =
        RowCells(canvas, area, report.row_pattern, left, report.row(store_.GetNextEntry(position)),
                 ColumnTexts::kValues);
    pager.Place(Tallest(cells), [&](int line, int32_t y) {
      DrawCellLine(canvas, area, cells, static_cast<size_t>(line), y);
    });
  }
}

void CConfigReports::PrintAlarmParameterReport(PrintCanvas& canvas, PrintRect area) {
  // The rows start 300 units further left than the blanks before their first column would
  // need, so that the last column ends inside the margin on A4 and letter paper alike.
  static const DeviceReport kReport{
      .number = 3,
      .origin_x = -500,
      .rows_per_page = 15,
      .row_step = 240,
      .has_bells = true,
      .heading1 = {"Device", "", "", "Minimum", "Maximum", "Stage 1", "Stage 2", "Stage 1",
                   "Stage 2"},
      .heading2 = {"Name", "Parameter", "Units", "Value", "Value", "Value", "Value", "Comm",
                   "Comm"},
      .threshold_column = 5,
      .empty_message = "No monitored device alarm records have been found.",
      .row_pattern =
          "            %-9s   %-15s %-12s  %-5s    %-5s    %-8s   %-8s    %-8s    %-8s  ",
      .row = AlarmParameterRow,
      .first = {.threshold_y = 1160,
                .heading1_y = 1580,
                .heading2_y = 1700,
                .rule_x = 0,
                .rule_y = 1820,
                .first_row_y = 2060,
                .bells = {2570, 1300, 3035, 1300, 3500, 1300, 3965, 1300}},
      .later = {.threshold_y = 480,
                .heading1_y = 980,
                .heading2_y = 1100,
                .rule_x = 0,
                .rule_y = 1220,
                .first_row_y = 1460,
                .bells = {2595, 720, 3060, 720, 3525, 720, 3990, 720}},
  };
  PrintDeviceReport(canvas, area, kReport);
}

void CConfigReports::PrintDataAcquisitionReport(PrintCanvas& canvas, PrintRect area) {
  static const DeviceReport kReport{
      .number = 2,
      .rows_per_page = 15,
      .row_step = 240,
      .body_color = &kAcquisitionColor,
      .heading1 = {"Device", "Device", "", "", "MERO", "Physical", "", ""},
      .heading2 = {"ID", "Name", "Parameter", "Units", "Unique ID", "Port #", "IP Address",
                   "TCP Port"},
      .empty_message = "No monitored device data collection records have been found.",
      .row_pattern = "      %-4s   %-9s   %-15s  %-12s %-10s     %-5s     %-12s  %-4s  ",
      .row = DataAcquisitionRow,
      .first = {.heading1_y = 1190,
                .heading2_y = 1310,
                .rule_x = 300,
                .rule_y = 1430,
                .first_row_y = 1660},
      .later =
          {.heading1_y = 480, .heading2_y = 600, .rule_x = 300, .rule_y = 720, .first_row_y = 960},
  };
  PrintDeviceReport(canvas, area, kReport);
}

void CConfigReports::PrintDataDetailReport(PrintCanvas& canvas, PrintRect area) {
  static const DeviceReport kReport{
      .number = 4,
      .rows_per_page = 20,
      .row_step = 200,
      .heading1 = {"Device", "", "", "Max", "Calibration"},
      .heading2 = {"Name", "Parameter", "Units", "Precision", "Factor"},
      .empty_message = "No monitored device data description records have been found.",
      .row_pattern = "            %-9s  %-15s  %-12s   %-8s     %-8s    ",
      .row = DataDetailRow,
      .first = {.heading1_y = 1140,
                .heading2_y = 1260,
                .rule_x = 300,
                .rule_y = 1380,
                .first_row_y = 1620},
      .later =
          {.heading1_y = 720, .heading2_y = 840, .rule_x = 300, .rule_y = 960, .first_row_y = 1160},
  };
  PrintDeviceReport(canvas, area, kReport);
}

void CConfigReports::PrintChangeHistoryReport(PrintCanvas& canvas, PrintRect page_area) {
  // Lines per page; a reason takes one line for each line it wraps into.
  constexpr int kFirstPageLines = 16;
  constexpr int kLaterPageLines = 17;
  constexpr int32_t kFirstLineY = 1820;
  // The first page holds its header, headings and rule and a line.
  const PrintRect area = FitReport(canvas, page_area, [&](const PrintRect& area) {
    return HeaderLower(DescriptionLines(canvas, area, store_.GetServerDescription())) +
           kFirstLineY + kWrapStep;
  });
  const int32_t left = area.left;
  const int32_t top = area.top;
  const int32_t date_left = left + 500;
  const int32_t reason_left = left + 1100;
  const int32_t right = ContentRight(area);

  // Each heading over the start of its column; the dates' heading wraps upwards inside its
  // column, so that its last line stands on the heading line.
  auto draw_headings = [&](int32_t y) {
    const std::vector<std::string> dates =
        WrapTextToWidth(canvas, "Admin Configuration Changes", reason_left - date_left);
    DrawLines(canvas, area, dates, date_left,
              y - static_cast<int32_t>(dates.size() - 1) * kWrapStep, reason_left);
    DrawLines(canvas, area, WrapTextToWidth(canvas, "Reason or Explanation", right - reason_left),
              reason_left, y, right);
  };

  const int32_t header_lower = PrintPageHeader(canvas, area, 1);
  int year = platform::LocalDate(platform::NowSeconds()).year;
  canvas.SetFont(kBodyFont);
  draw_headings(top + header_lower + 1190);
  DrawRule(canvas, area, left + 300, top + header_lower + 1340);

  std::vector<std::string> days;
  if (!ListSnapshotDays(store_.GetFolder(), year, days) ||
      !ListSnapshotDays(store_.GetFolder(), year - 1, days)) {
    platform::ShowPrompt(
        "Can not find any changes in the change history folder. There may not be any changes "
        "for this year.");
    return;
  }
  // yyyy_mm_dd sorts by date: newest first.
  std::sort(days.begin(), days.end(), std::greater<>());

  int page = 1;
  LinePager pager(kFirstPageLines, kLaterPageLines, top + header_lower + kFirstLineY, top + 940,
                  area.bottom, 240, [&] {
                    canvas.NewPage();
                    DrawPageNumber(canvas, area, ++page);
                    draw_headings(top + 480);
                    DrawRule(canvas, area, left + 300, top + 720);
                  });
  for (std::string day : days) {
    std::vector<std::string> lines =
        WrapTextToWidth(canvas, store_.ReadChangeReason(day), right - reason_left);
    if (lines.empty()) lines.emplace_back();
    pager.Place(static_cast<int>(lines.size()), [&](int line, int32_t y) {
      if (line == 0) {
        canvas.DrawText(DateText(day), PrintRect{date_left, y, reason_left, area.bottom},
                        TextAlign::kLeft);
      }
      canvas.DrawText(lines[static_cast<size_t>(line)],
                      PrintRect{reason_left, y, right, area.bottom}, TextAlign::kLeft);
    });
  }
}
