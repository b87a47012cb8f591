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

size_t CharacterCount(std::string_view text) { return Utf8CharacterStarts(text).size(); }

// Characters [first, first + count) of `text`, cut to what it holds.
std::string CharacterSlice(std::string_view text, size_t first, size_t count) {
  std::vector<size_t> starts = Utf8CharacterStarts(text);
  if (first >= starts.size()) return {};
  size_t begin = starts[first];
  size_t end = first + count < starts.size() ? starts[first + count] : text.size();
  return std::string(text.substr(begin, end - begin));
}

// A column of a row pattern: the characters before it and its width, in characters of the
// fixed-pitch body face.
struct RowColumn {
  size_t first = 0;
  size_t width = 0;
};

// The columns of a row pattern whose only conversions are "%-<width>s". The last column also
// takes the blanks that end the row: no column follows it.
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
    RowColumn column{characters, 0};
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') {
      column.width = column.width * 10 + static_cast<size_t>(pattern[j] - '0');
      ++j;
    }
    columns.push_back(column);
    characters += column.width;
    i = j + 1;  // past 's'
  }
  if (!columns.empty()) columns.back().width = characters - columns.back().first;
  return columns;
}

// Draws the values of one row, each left-aligned in its column of `pattern` from `left` at
// `top`; a value too wide for its column is cut there. Columns line up by character counts:
// a column starts where that many blanks of the body face end.
void DrawRow(PrintCanvas& canvas, const PrintRect& area, std::string_view pattern, int32_t left,
             int32_t top, const std::vector<std::string>& values) {
  std::vector<RowColumn> columns = RowColumns(pattern);
  for (size_t i = 0; i < columns.size() && i < values.size(); ++i) {
    if (values[i].empty()) continue;
    int32_t from = left + canvas.MeasureText(std::string(columns[i].first, ' '));
    int32_t to = left + canvas.MeasureText(std::string(columns[i].first + columns[i].width, ' '));
    DrawFittedText(canvas, values[i], PrintRect{from, top, std::min(to, area.right), area.bottom},
                   TextAlign::kLeft);
  }
}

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
    int threshold_x = 0;
    int threshold_y = 0;
    int heading_x = 0;
    int heading1_y = 0;
    int heading2_y = 0;
    int rule_x = 0;
    int rule_y = 0;
    int row_x = 0;
    int first_row_y = 0;
    int bells[8] = {};
  };
  int number;
  int rows_per_page;
  int row_step;
  bool has_threshold = false;
  bool has_bells = false;
  const PrintColor* body_color = nullptr;  // null: the header's black
  const char* heading1;
  const char* heading2;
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
  PrintRect area = ComputePrintArea(canvas.GetPageMetrics());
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

void CConfigReports::PrintPageHeader(PrintCanvas& canvas, PrintRect area, int report) {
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
  canvas.SetFont(kDescriptionFont);
  canvas.SetTextColor(kBlack);
  DrawFittedText(canvas, store_.GetServerDescription(), TextRect(area, area.left, area.top + 700),
                 TextAlign::kCenter);
  std::string now = platform::FormatLocalTime(platform::NowSeconds(), "%m/%d/%Y %H:%M");
  DrawFittedText(canvas, now + "             ",
                 PrintRect{area.left - 350, area.top + 900, area.right - 200, area.bottom},
                 TextAlign::kRight);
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

void CConfigReports::PrintDeviceReport(PrintCanvas& canvas, PrintRect area,
                                       const DeviceReport& report) {
  const int32_t left = area.left;
  const int32_t top = area.top;
  auto draw_page_top = [&](const DeviceReport::Page& page) {
    if (report.has_bells) {
      const int* b = page.bells;
      PrintAlarmBells(canvas, area, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    }
    if (report.has_threshold) {
      DrawFittedText(canvas, std::string(80, ' ') + "Alarm Threshold Times (hh:mm)",
                     TextRect(area, left + page.threshold_x, top + page.threshold_y),
                     TextAlign::kLeft);
    }
    DrawFittedText(canvas, report.heading1,
                   TextRect(area, left + page.heading_x, top + page.heading1_y), TextAlign::kLeft);
    DrawFittedText(canvas, report.heading2,
                   TextRect(area, left + page.heading_x, top + page.heading2_y), TextAlign::kLeft);
    DrawRule(canvas, area, left + page.rule_x, top + page.rule_y);
  };

  PrintPageHeader(canvas, area, report.number);
  canvas.SetFont(kBodyFont);
  if (report.body_color != nullptr) canvas.SetTextColor(*report.body_color);
  draw_page_top(report.first);

  CDacsConfig::Position position = store_.GetHeadPosition();
  if (position == nullptr) {
    platform::ShowPrompt(report.empty_message);
    return;
  }
  const DeviceReport::Page* page = &report.first;
  int32_t y = top + page->first_row_y - report.row_step;
  int rows = 0;
  while (position != nullptr) {
    CDacsEntry entry = store_.GetNextEntry(position);
    y += report.row_step;
    DrawRow(canvas, area, report.row_pattern, left + page->row_x, y, report.row(entry));
    ++rows;
    if (rows % report.rows_per_page == 0 && position != nullptr) {
      canvas.NewPage();
      DrawPageNumber(canvas, area, rows / report.rows_per_page + 1);
      page = &report.later;
      draw_page_top(*page);
      y = top + page->first_row_y - report.row_step;
    }
  }
}

void CConfigReports::PrintAlarmParameterReport(PrintCanvas& canvas, PrintRect area) {
  static const DeviceReport kReport{
      .number = 3,
      .rows_per_page = 15,
      .row_step = 240,
      .has_threshold = true,
      .has_bells = true,
      .heading1 =
          "           Device                                 Minimum   Maximum   "
          "Stage 1    Stage 2    Stage 1     Stage 2  \n ",
      .heading2 =
          "           Name         Parameter        Units     Value     Value     "
          "Value      Value      Comm        Comm \n ",
      .empty_message = "No monitored device alarm records have been found.",
      .row_pattern =
          "            %-9s   %-15s %-12s  %-5s    %-5s    %-8s   %-8s    %-8s    %-8s  ",
      .row = AlarmParameterRow,
      .first = {.threshold_x = 0,
                .threshold_y = 1160,
                .heading_x = -200,
                .heading1_y = 1580,
                .heading2_y = 1700,
                .rule_x = 100,
                .rule_y = 1820,
                .row_x = -200,
                .first_row_y = 2060,
                .bells = {2870, 1300, 3335, 1300, 3800, 1300, 4265, 1300}},
      .later = {.threshold_x = -200,
                .threshold_y = 480,
                .heading_x = -200,
                .heading1_y = 980,
                .heading2_y = 1100,
                .rule_x = 100,
                .rule_y = 1220,
                .row_x = -200,
                .first_row_y = 1460,
                .bells = {2895, 720, 3360, 720, 3825, 720, 4290, 720}},
  };
  PrintDeviceReport(canvas, area, kReport);
}

void CConfigReports::PrintDataAcquisitionReport(PrintCanvas& canvas, PrintRect area) {
  static const DeviceReport kReport{
      .number = 2,
      .rows_per_page = 15,
      .row_step = 240,
      .body_color = &kAcquisitionColor,
      .heading1 =
          "     Device    Device                                  MERO         "
          "Physical        ",
      .heading2 =
          "       ID      Name       Parameter        Units     Unique ID       "
          "Port #    IP Address   TCP Port ",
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
      .heading1 =
          "             Device                                    Max         "
          "Calibration \n ",
      .heading2 =
          "             Name       Parameter        Units       Precision       "
          "Factor \n ",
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

void CConfigReports::PrintChangeHistoryReport(PrintCanvas& canvas, PrintRect area) {
  // Lines per page: the first page holds one line fewer, its count starting at 1.
  constexpr int kLinesPerPage = 17;
  constexpr size_t kReasonWidth = 85;
  constexpr size_t kSplitFrom = 83;
  static const char kHeading[] =
      "     Admin Configuration Changes                   Reason or Explanation"
      "                           ";
  const int32_t left = area.left;
  const int32_t top = area.top;

  PrintPageHeader(canvas, area, 1);
  int year = platform::LocalDate(platform::NowSeconds()).year;
  canvas.SetFont(kBodyFont);
  DrawFittedText(canvas, kHeading, TextRect(area, left, top + 1190), TextAlign::kLeft);
  DrawRule(canvas, area, left + 300, top + 1340);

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
  int lines = 0;
  int32_t y = top + 1820;
  for (std::string day : days) {
    std::string reason = store_.ReadChangeReason(day);
    std::string first_line = reason;
    std::string second_line;
    bool two_lines = CharacterCount(reason) > kReasonWidth;
    if (two_lines) {
      // Split at the first blank from character 83 on; the blank opens the second line.
      std::vector<size_t> starts = Utf8CharacterStarts(reason);
      size_t split = starts.size();
      for (size_t c = kSplitFrom; c < starts.size(); ++c) {
        if (reason[starts[c]] == ' ') {
          split = c;
          break;
        }
      }
      if (split == starts.size()) {
        first_line.clear();
        second_line = CharacterSlice(reason, 0, kReasonWidth);
      } else {
        first_line = CharacterSlice(reason, 0, split);
        second_line = CharacterSlice(reason, split, kReasonWidth);
      }
    }
    // A line that would not fit on this page, or a two-line reason whose second line would
    // not, starts the next page.
    int needed = two_lines ? 2 : 1;
    if (lines + needed >= kLinesPerPage * page) {
      canvas.NewPage();
      ++page;
      lines = kLinesPerPage * (page - 1) - 1;
      DrawPageNumber(canvas, area, page);
      DrawFittedText(canvas, kHeading, TextRect(area, left, top + 480), TextAlign::kLeft);
      DrawRule(canvas, area, left + 300, top + 720);
      y = top + 940;
    }
    // The date's column ends where the reason's begins.
    DrawFittedText(canvas, DateText(day), PrintRect{left + 500, y, left + 1100, area.bottom},
                   TextAlign::kLeft);
    DrawFittedText(canvas, first_line, TextRect(area, left + 1100, y), TextAlign::kLeft);
    lines += 1;
    if (two_lines) {
      y += 120;
      DrawFittedText(canvas, second_line, TextRect(area, left + 1100, y), TextAlign::kLeft);
      lines += 1;
    }
    y += 240;
  }
}
