// Every report on any paper, orientation and margins: nothing of a value or heading is lost,
// nothing leaves its column or the print area, nothing overprints, and rows break pages whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "configure/config_reports.h"
#include "configure/recording_print_canvas.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/prompts.h"
#include "shared/dacs_config.h"
#include "tests/configure/report_fixture.h"
#include "tests/fixtures/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Call = RecordingPrintCanvas::Call;
using Kind = RecordingPrintCanvas::Kind;
using report_fixture::AssignRows;
using report_fixture::Device;
using report_fixture::DeviceFields;
using report_fixture::Piece;

const PrintFont kBody{"DejaVu Sans Mono", 85, true};

// ---- The pages ----------------------------------------------------------------------------

struct Paper {
  const char* name;
  double width_points;
  double height_points;
};
const Paper kPapers[] = {{"A4", 595, 842}, {"Letter", 612, 792}};
const double kMarginsMm[] = {0, 3.53, 6.35, 12.7, 25, 40};

// A page, and how much wider than the recording canvas's 0.6 em the body face's characters
// are: DejaVu Sans Mono's are 0.603 em, 42.7 units, which the canvas rounds up to 43.
struct PageCase {
  std::string name;
  PageMetrics metrics;
  int32_t widen = 0;
};

std::vector<PageCase> PageCases() {
  auto units = [](double points) { return static_cast<int32_t>(std::lround(points * 600 / 72)); };
  std::vector<PageCase> cases;
  for (const Paper& paper : kPapers) {
    for (bool landscape : {false, true}) {
      for (double margin : kMarginsMm) {
        const int32_t width = units(landscape ? paper.height_points : paper.width_points);
        const int32_t height = units(landscape ? paper.width_points : paper.height_points);
        const int32_t offset = units(margin / 25.4 * 72);
        char name[64];
        std::snprintf(name, sizeof name, "%s %s, %.2f mm", paper.name,
                      landscape ? "landscape" : "portrait", margin);
        const PageMetrics metrics{
            offset, offset, width, height, width - 2 * offset, height - 2 * offset};
        cases.push_back({name, metrics, 0});
        cases.push_back({std::string(name) + ", wider face", metrics, 1});
      }
    }
  }
  return cases;
}

// ---- Boxes on the page ---------------------------------------------------------------------

// A rectangle on the paper, in device units, as drawn after the scale.
struct Box {
  double left, top, right, bottom;
  std::string what;
};

bool Overlap(const Box& a, const Box& b) {
  constexpr double kEpsilon = 1e-6;
  return a.left < b.right - kEpsilon && b.left < a.right - kEpsilon &&
         a.top < b.bottom - kEpsilon && b.top < a.bottom - kEpsilon;
}

int32_t Characters(const std::string& text) {
  int32_t n = 0;
  for (char byte : text) n += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string WithoutTrailingBlanks(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Where the ink of a text stands, in the call's own units: blanks draw nothing.
Box InkBox(const RecordingPrintCanvas& canvas, const Call& call) {
  const int32_t character = canvas.CharacterWidthOf(call.font);
  const double whole = Characters(call.text) * character;
  const double inked = Characters(WithoutTrailingBlanks(call.text)) * character;
  const size_t first_ink = std::min(call.text.find_first_not_of(' '), call.text.size());
  const double lead = Characters(call.text.substr(0, first_ink)) * character;
  double left = call.rect.left;
  if (call.align == TextAlign::kCenter) left += (call.rect.right - call.rect.left - whole) / 2;
  if (call.align == TextAlign::kRight) left = call.rect.right - whole;
  return Box{left + lead, static_cast<double>(call.rect.top), left + inked,
             static_cast<double>(call.rect.top + RecordingPrintCanvas::LineHeight(call.font)),
             call.text};
}

Box OnPage(const Box& box, const RecordingPrintCanvas::Scale& scale) {
  return Box{scale.PageX(box.left), scale.PageY(box.top), scale.PageX(box.right),
             scale.PageY(box.bottom), box.what};
}

// Every text, picture and rule of `page` on the paper; texts of blanks alone draw nothing.
std::vector<Box> PageBoxes(const RecordingPrintCanvas& canvas, int page) {
  std::vector<Box> boxes;
  for (const Call& call : canvas.calls()) {
    if (call.page != page) continue;
    if (call.kind == Kind::kText && call.text.find_first_not_of(' ') != std::string::npos) {
      boxes.push_back(OnPage(InkBox(canvas, call), call.scale));
    } else if (call.kind == Kind::kPicture) {
      boxes.push_back(OnPage(Box{static_cast<double>(call.x), static_cast<double>(call.y),
                                 static_cast<double>(call.x + call.width),
                                 static_cast<double>(call.y + call.height), "picture"},
                             call.scale));
    } else if (call.kind == Kind::kLine) {
      // A rule is one device unit wide whatever the scale.
      Box line = OnPage(
          Box{static_cast<double>(std::min(call.x, call.x2)), static_cast<double>(call.y),
              static_cast<double>(std::max(call.x, call.x2)), static_cast<double>(call.y), "rule"},
          call.scale);
      line.bottom = line.top + 1;
      boxes.push_back(line);
    }
  }
  return boxes;
}

// Nothing of any page leaves the print area, and no two things on a page overlap.
void ExpectInsideAndApart(const RecordingPrintCanvas& canvas, const PrintRect& area) {
  constexpr double kEpsilon = 1e-6;
  for (int page = 1; page <= canvas.pages(); ++page) {
    const std::vector<Box> boxes = PageBoxes(canvas, page);
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& box = boxes[i];
      EXPECT_TRUE(box.left >= area.left - kEpsilon && box.right <= area.right + kEpsilon &&
                  box.top >= area.top - kEpsilon && box.bottom <= area.bottom + kEpsilon)
          << "page " << page << " outside the print area: \"" << box.what << "\" at " << box.left
          << ".." << box.right << " x " << box.top << ".." << box.bottom;
      for (size_t j = i + 1; j < boxes.size(); ++j) {
        EXPECT_FALSE(Overlap(box, boxes[j]))
            << "page " << page << ": \"" << box.what << "\" at " << box.left << ", " << box.top
            << " overlaps \"" << boxes[j].what << "\" at " << boxes[j].left << ", " << boxes[j].top;
      }
    }
  }
}

// The scale is one for the whole job. It keeps every column as wide as on the page the layout
// is drawn for (4616 units), or as it is where the print area is wider; it is smaller only
// where the area, so scaled, is too low for the first page's header, headings and a row.
void ExpectOneScale(const RecordingPrintCanvas& canvas, const PrintRect& area) {
  const RecordingPrintCanvas::Scale scale = canvas.calls().back().scale;
  for (const Call& call : canvas.calls()) {
    if (call.kind == Kind::kStartDocument) continue;
    EXPECT_EQ(call.scale.factor, scale.factor);
    EXPECT_EQ(call.scale.x, scale.x);
    EXPECT_EQ(call.scale.y, scale.y);
  }
  const double by_width = std::min(1.0, (area.right - area.left) / 4616.0);
  if (scale.factor != by_width) {
    EXPECT_LT(scale.factor, by_width);
    EXPECT_LT((area.bottom - area.top) / by_width, 2600);
  }
  if (scale.factor < 1) {
    EXPECT_EQ(scale.x, area.left);
    EXPECT_EQ(scale.y, area.top);
  }
}

// `lines` joined give `text`, every character once and in order; blanks where a line breaks
// may be left out.
void ExpectWhole(const std::vector<std::string>& lines, const std::string& text,
                 const std::string& what) {
  size_t at = 0;
  for (const std::string& line : lines) {
    while (at < text.size() && text[at] == ' ' && line.substr(0, 1) != " ") ++at;
    ASSERT_EQ(text.substr(at, line.size()), line) << what << ": \"" << text << "\"";
    at += line.size();
  }
  EXPECT_EQ(text.substr(std::min(at, text.size())).find_first_not_of(' '), std::string::npos)
      << what << " lost: \"" << text.substr(std::min(at, text.size())) << "\"";
}

// ---- The reports' columns ------------------------------------------------------------------

// A column in characters of the body face from the row's origin; the last runs to the
// report's right end.
struct Column {
  int first;
  int width;
};

struct DeviceLayout {
  int report;
  const char* name;
  int origin_x;
  std::vector<Column> columns;
  std::vector<std::string> heading1;
  std::vector<std::string> heading2;
  int threshold_column;  // -1: none
  size_t rows_per_page;
  std::vector<std::string> (*row)(const DeviceFields&);
};

const DeviceLayout kDeviceLayouts[] = {
    {3,
     "alarm parameter",
     -500,
     {{12, 9}, {24, 15}, {40, 12}, {54, 5}, {63, 5}, {72, 8}, {83, 8}, {95, 8}, {107, 8}},
     {"Device", "", "", "Minimum", "Maximum", "Stage 1", "Stage 2", "Stage 1", "Stage 2"},
     {"Name", "Parameter", "Units", "Value", "Value", "Value", "Value", "Comm", "Comm"},
     5,
     15,
     report_fixture::AlarmRow},
    {2,
     "data acquisition",
     0,
     {{6, 4}, {13, 9}, {25, 15}, {42, 12}, {55, 10}, {70, 5}, {80, 12}, {94, 4}},
     {"Device", "Device", "", "", "MERO", "Physical", "", ""},
     {"ID", "Name", "Parameter", "Units", "Unique ID", "Port #", "IP Address", "TCP Port"},
     -1,
     15,
     report_fixture::AcquisitionRow},
    {4,
     "data detail",
     0,
     {{12, 9}, {23, 15}, {40, 12}, {55, 8}, {68, 8}},
     {"Device", "", "", "Max", "Calibration"},
     {"Name", "Parameter", "Units", "Precision", "Factor"},
     -1,
     20,
     report_fixture::DetailRow},
};

const std::string kThreshold = "Alarm Threshold Times (hh:mm)";

// The row of the device taller than any page.
constexpr size_t kTallest = 8;

// ---- The fixture ---------------------------------------------------------------------------

// Devices with long values in every text column, one of them taller than any page, and a
// change history with a reason of 511 characters, on two pages or more of every report.
class ReportFitTest : public ::testing::Test {
 protected:
  ReportFitTest()
      : folder_(testing_support::MakeTempFolder("report_fit")), store_(folder_), reports_(store_) {
    store_.SetServerDescription(
        "North Campus Cold Storage, building 4, basement level: walk-in freezers, "
        "pharmacy fridges and the blood bank, monitored day and night by the facilities "
        "team on call (extension 4711)");
    for (int i = 1; i <= 17; ++i) {
      DeviceFields f;
      f.id = i == 1 ? 123456 : i;
      char name[16];
      std::snprintf(name, sizeof name, "Box%02d", i);
      f.name = name;
      f.host = "10.20.30." + std::to_string(100 + i);
      f.port = 8086 + i % 7;
      f.hardware_id = i % 4 == 0 ? "Entry recommended" : "HW-" + std::to_string(1000 + i);
      f.calibration = i % 2 == 0 ? 0.5 * i : -0.25 * i;
      if (i == 1 || i % 5 == 0) {
        // Long values in every text column: several words, single long words, and a name and
        // host as long as a record holds them.
        f.name = std::string("Walk-in ") + static_cast<char>('A' + i);
        f.parameter = "Temperature of the upper shelf, rear side";
        f.units = "Degrees-Celsius-at-the-rear-probe";
        f.hardware_id = "MX-0000-1111-2222-3333";
        f.host = "probe-gateway-17.cold-rooms.example.org";
        f.port = 65535;
        f.low = -99999;
        f.high = 99999;
        f.calibration = -12345.6;
        f.stage1_temp = 7200;
        f.stage2_temp = 43200;
      }
      if (i == kTallest + 1) {
        // Units as long as a device file holds them: taller than any page.
        f.name = "Tallest";
        f.units.clear();
        for (int w = 0; f.units.size() < 990; ++w) f.units += "unit-" + std::to_string(w) + " ";
        f.units.resize(999, 'u');
      }
      devices_.push_back(f);
      EXPECT_TRUE(store_.AddEntry(Device(f)));
    }
    // 20 snapshot days of 2026 and 2 of 2025; the third day's reason has 511 characters.
    platform::Date date{2026, 12, 20};
    for (int i = 0; i < 22; ++i) {
      if (i == 20) date = {2025, 12, 31};
      char name[16];
      std::snprintf(name, sizeof name, "%04d_%02d_%02d", date.year, date.month, date.day);
      fs::create_directories(fs::path(folder_) / "History" / std::string(name, 4) / name);
      std::string reason = "Calibrated probe " + std::to_string(i) + " of cold room " +
                           std::string(1, static_cast<char>('A' + i));
      if (i == 2) reason = LongReason();
      if (i == 7) reason.clear();
      if (!reason.empty()) {
        EXPECT_TRUE(
            platform::WriteProfileString(name, "Reason", reason, folder_ + "/ChangeHistory.cfg"));
      }
      days_.push_back({name, reason});
      date = platform::AddDays(date, -1);
    }
  }
  ~ReportFitTest() override {
    std::error_code error;
    fs::remove_all(folder_, error);
  }

  static std::string LongReason() {
    std::string reason =
        "Fridge low limit raised from 2 to 3 after the December audit of cold room B; "
        "Freezer-2 moved to the new building network. ";
    reason += std::string(100, 'X');
    while (reason.size() < 511) reason += " probe check " + std::to_string(reason.size());
    reason.resize(511);
    EXPECT_EQ(reason.size(), 511u);
    return reason;
  }

  struct Day {
    std::string name;
    std::string reason;
  };

  platform::ScriptedPrompts prompts_;
  platform::FakeClock clock_ = report_fixture::ClockAt(2026, 12, 31, 10, 0);
  platform::ScopedClockForTesting scoped_clock_{clock_};
  std::string folder_;
  CDacsConfig store_;
  CConfigReports reports_;
  std::vector<DeviceFields> devices_;
  std::vector<Day> days_;
};

// ---- Checks shared by all reports ----------------------------------------------------------

// The texts of `page` in the body face, left-aligned: headings and rows.
std::vector<Call> BodyTexts(const RecordingPrintCanvas& canvas, int page) {
  std::vector<Call> texts;
  for (const Call& call : canvas.TextsOnPage(page)) {
    if (call.font == kBody && call.align == TextAlign::kLeft) texts.push_back(call);
  }
  return texts;
}

// The print area's bottom in the units the report laid out in.
double Bottom(const RecordingPrintCanvas& canvas, const PrintRect& area) {
  const RecordingPrintCanvas::Scale scale = canvas.calls().back().scale;
  return scale.y + (area.bottom - scale.y) / scale.factor;
}

int32_t RuleY(const RecordingPrintCanvas& canvas, int page) {
  for (const Call& call : canvas.CallsOf(Kind::kLine)) {
    if (call.page == page) return call.y;
  }
  ADD_FAILURE() << "no rule on page " << page;
  return 0;
}

// The header of the first page and the page numbers of the others, whole.
void ExpectHeaderAndPageNumbers(const RecordingPrintCanvas& canvas, const std::string& title,
                                const std::string& description) {
  std::vector<std::string> lines;
  std::vector<Call> first = canvas.TextsOnPage(1);
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(first[0].text, title);
  for (size_t i = 1; i < first.size() && first[i].font.tenths_of_point == 90; ++i) {
    if (first[i].align == TextAlign::kCenter) lines.push_back(first[i].text);
    if (first[i].align == TextAlign::kRight) {
      EXPECT_EQ(first[i].text, "12/31/2026 10:00" + std::string(13, ' '));
    }
  }
  ExpectWhole(lines, description, "description");
  for (int page = 2; page <= canvas.pages(); ++page) {
    std::vector<Call> texts = canvas.TextsOnPage(page);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].text, "Page " + std::to_string(page) + std::string(14, ' '));
  }
}

// The rows' lines stand 120 apart; a page takes at most `most_lines` of them, and none
// whose 120 units of height pass `bottom`.
struct RowRoom {
  size_t most_lines;
  double bottom;
};

// Each row stands whole on one page, below the row before it, unless it holds more lines than
// the rows of a later page have room for: then it starts the page after its predecessor's
// (or shares it) and runs on over consecutive pages, alone on every page between.
void ExpectRowsWhole(const std::vector<Piece>& pieces, size_t rows, const RowRoom& room) {
  std::vector<std::set<int>> pages(rows);
  std::vector<std::map<size_t, size_t>> lines(rows);  // per column
  std::map<int, std::set<size_t>> rows_on;
  std::map<int, int32_t> first_top;  // of the rows on each page
  for (const Piece& piece : pieces) {
    pages[piece.row].insert(piece.page);
    ++lines[piece.row][piece.column];
    rows_on[piece.page].insert(piece.row);
    if (!first_top.count(piece.page)) first_top[piece.page] = piece.top;
    first_top[piece.page] = std::min(first_top[piece.page], piece.top);
  }
  // Where the rows of a later page start: the same on every later page.
  std::optional<int32_t> later_top;
  for (const auto& [page, top] : first_top) {
    if (page == 1) continue;
    if (later_top) {
      EXPECT_EQ(top, *later_top) << "page " << page;
    }
    later_top = top;
  }
  std::vector<std::pair<int32_t, int32_t>> span(rows, {INT32_MAX, INT32_MIN});
  for (const Piece& piece : pieces) {
    if (piece.page == *pages[piece.row].begin()) {
      span[piece.row].first = std::min(span[piece.row].first, piece.top);
    }
    if (piece.page == *pages[piece.row].rbegin()) {
      span[piece.row].second = std::max(span[piece.row].second, piece.top);
    }
  }
  for (size_t row = 0; row < rows; ++row) {
    if (pages[row].empty()) continue;
    size_t tallest = 0;
    for (const auto& [column, n] : lines[row]) tallest = std::max(tallest, n);
    const bool fits_a_page = later_top && tallest <= room.most_lines &&
                             *later_top + 120.0 * static_cast<double>(tallest) <= room.bottom;
    const int first = *pages[row].begin();
    const int last = *pages[row].rbegin();
    EXPECT_EQ(static_cast<size_t>(last - first + 1), pages[row].size()) << "row " << row;
    if (first != last) {
      EXPECT_FALSE(fits_a_page) << "row " << row << " of " << tallest << " lines split over pages "
                                << first << ".." << last;
      for (int page = first + 1; page < last; ++page) {
        EXPECT_EQ(rows_on[page], std::set<size_t>{row}) << "page " << page;
      }
    }
    // Below the last line of the row before it, where that one ends on the same page.
    if (row > 0 && !pages[row - 1].empty() && *pages[row - 1].rbegin() == first) {
      EXPECT_GT(span[row].first, span[row - 1].second) << "row " << row;
    }
  }
}

// ---- The tests -----------------------------------------------------------------------------

TEST_F(ReportFitTest, DeviceReportsKeepEveryValueInItsColumnOnAnyPage) {
  for (const PageCase& page_case : PageCases()) {
    for (const DeviceLayout& layout : kDeviceLayouts) {
      SCOPED_TRACE(page_case.name + ", " + layout.name);
      RecordingPrintCanvas canvas(page_case.metrics);
      canvas.WidenCharactersForTesting(page_case.widen);
      reports_.PrintReportOn(canvas, layout.report);
      const PrintRect area = ComputePrintArea(page_case.metrics);
      ExpectOneScale(canvas, area);
      ExpectInsideAndApart(canvas, area);
      const char* titles[] = {"", "", "Data Acquisition", "Alarm Parameter", "Data Detail"};
      ExpectHeaderAndPageNumbers(
          canvas, std::string("Halvorine™ System ") + titles[layout.report] + " Report",
          store_.GetServerDescription());

      // The report's units: the area as wide as the layout where the page is scaled down.
      const RecordingPrintCanvas::Scale scale = canvas.calls().back().scale;
      const double right = scale.x + (area.right - scale.x) / scale.factor;
      const int32_t origin = area.left + layout.origin_x;
      const int32_t character = canvas.CharacterWidthOf(kBody);
      auto left_of = [&](size_t c) { return origin + layout.columns[c].first * character; };
      auto column_at = [&](int32_t x) {
        for (size_t c = 0; c < layout.columns.size(); ++c) {
          if (left_of(c) == x) return static_cast<int>(c);
        }
        return -1;
      };

      std::vector<std::vector<Call>> values(layout.columns.size());
      for (int page = 1; page <= canvas.pages(); ++page) {
        const int32_t rule = RuleY(canvas, page);
        std::vector<std::vector<std::string>> headings(layout.columns.size());
        std::vector<std::string> threshold;
        int32_t headings_top = INT32_MAX;
        for (const Call& text : BodyTexts(canvas, page)) {
          if (text.rect.top < rule && text.text != kThreshold.substr(0, text.text.size())) {
            headings_top = std::min(headings_top, text.rect.top);
          }
        }
        for (const Call& text : BodyTexts(canvas, page)) {
          const int c = column_at(text.rect.left);
          ASSERT_GE(c, 0) << "not in a column: " << text.text << " at " << text.rect.left;
          const bool last = static_cast<size_t>(c) + 1 == layout.columns.size();
          const double ink_right = InkBox(canvas, text).right;
          if (text.rect.top >= rule) {
            // A value stays inside its field.
            EXPECT_LE(ink_right,
                      last ? right - 300 : left_of(c) + layout.columns[c].width * character)
                << text.text;
            values[c].push_back(text);
          } else if (c == layout.threshold_column && text.rect.top < headings_top) {
            EXPECT_LE(ink_right, right - 300) << text.text;
            threshold.push_back(text.text);
          } else {
            // A heading stays inside its column.
            EXPECT_LE(ink_right, last ? right - 300 : left_of(c + 1)) << text.text;
            headings[c].push_back(text.text);
          }
        }
        for (size_t c = 0; c < layout.columns.size(); ++c) {
          std::string joined;
          for (const std::string& line : headings[c]) joined += line;
          EXPECT_EQ(joined, layout.heading1[c] + layout.heading2[c]) << "page " << page;
        }
        if (layout.threshold_column >= 0) ExpectWhole(threshold, kThreshold, "threshold");
      }

      std::vector<Piece> pieces;
      for (size_t c = 0; c < layout.columns.size(); ++c) {
        std::vector<std::string> texts;
        for (const DeviceFields& device : devices_) texts.push_back(layout.row(device)[c]);
        std::vector<Piece> column = AssignRows(values[c], texts, c);
        pieces.insert(pieces.end(), column.begin(), column.end());
      }
      ExpectRowsWhole(pieces, devices_.size(), {layout.rows_per_page, Bottom(canvas, area)});
      // The tallest row goes on over the pages.
      std::set<int> tallest_pages;
      for (const Piece& piece : pieces) {
        if (piece.row == kTallest) tallest_pages.insert(piece.page);
      }
      EXPECT_GT(tallest_pages.size(), 1u);
      EXPECT_TRUE(prompts_.texts().empty());
      if (HasFailure()) return;
    }
  }
}

TEST_F(ReportFitTest, ChangeHistoryKeepsEveryReasonInItsColumnOnAnyPage) {
  for (const PageCase& page_case : PageCases()) {
    SCOPED_TRACE(page_case.name);
    RecordingPrintCanvas canvas(page_case.metrics);
    canvas.WidenCharactersForTesting(page_case.widen);
    reports_.PrintReportOn(canvas, 1);
    const PrintRect area = ComputePrintArea(page_case.metrics);
    ExpectOneScale(canvas, area);
    ExpectInsideAndApart(canvas, area);
    ExpectHeaderAndPageNumbers(canvas, "Halvorine™ System Change History Report",
                               store_.GetServerDescription());
    EXPECT_GT(canvas.pages(), 1);

    const RecordingPrintCanvas::Scale scale = canvas.calls().back().scale;
    const double right = scale.x + (area.right - scale.x) / scale.factor;
    const int32_t dates_left = area.left + 500;
    const int32_t reasons_left = area.left + 1100;
    std::vector<Call> dates;
    std::vector<Call> reasons;
    for (int page = 1; page <= canvas.pages(); ++page) {
      const int32_t rule = RuleY(canvas, page);
      std::vector<std::string> date_heading;
      std::vector<std::string> reason_heading;
      for (const Call& text : BodyTexts(canvas, page)) {
        ASSERT_TRUE(text.rect.left == dates_left || text.rect.left == reasons_left) << text.text;
        const bool is_date = text.rect.left == dates_left;
        EXPECT_LE(InkBox(canvas, text).right, is_date ? reasons_left : right - 300) << text.text;
        if (text.rect.top < rule) {
          (is_date ? date_heading : reason_heading).push_back(text.text);
        } else {
          (is_date ? dates : reasons).push_back(text);
        }
      }
      ExpectWhole(date_heading, "Admin Configuration Changes", "heading");
      ExpectWhole(reason_heading, "Reason or Explanation", "heading");
    }
    std::vector<std::string> date_texts;
    std::vector<std::string> reason_texts;
    for (const Day& day : days_) {
      std::string month = day.name.substr(5, 2);
      if (month[0] == '0') month[0] = ' ';
      date_texts.push_back(month + "-" + day.name.substr(8, 2) + " " + day.name.substr(0, 4));
      reason_texts.push_back(day.reason);
    }
    std::vector<Piece> pieces = AssignRows(dates, date_texts, 0);
    std::vector<Piece> reason_pieces = AssignRows(reasons, reason_texts, 1);
    pieces.insert(pieces.end(), reason_pieces.begin(), reason_pieces.end());
    ExpectRowsWhole(pieces, days_.size(), {17, Bottom(canvas, area)});
    EXPECT_TRUE(prompts_.texts().empty());
    if (HasFailure()) return;
  }
}

}  // namespace
