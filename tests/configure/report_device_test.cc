// The three device configuration reports: alarm parameter, data acquisition, data detail.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "configure/config_reports.h"
#include "configure/recording_print_canvas.h"
#include "platform/clock.h"
#include "platform/prompts.h"
#include "shared/dacs_config.h"
#include "tests/configure/report_fixture.h"

namespace {

using Call = RecordingPrintCanvas::Call;
using Kind = RecordingPrintCanvas::Kind;
using report_fixture::Device;
using report_fixture::DeviceFields;
using report_fixture::LetterArea;
using report_fixture::LetterMetrics;

constexpr int kAlarm = 3;
constexpr int kAcquisition = 2;
constexpr int kDetail = 4;

const PrintFont kBody{"DejaVu Sans Mono", 85, true};
const PrintColor kBlack{0, 0, 0};
const PrintColor kAcquisitionColor{28, 46, 74};

// Where a page's heading lines, rule and rows stand (offsets from the area's left and top).
struct PagePlace {
  std::optional<std::pair<int, int>> threshold;
  int heading_x;
  int heading1_y;
  int heading2_y;
  int rule_from;
  int rule_y;
  int row_x;
  int first_row_y;
};

struct Layout {
  int report;
  const char* name;
  int rows_per_page;
  int row_step;
  PrintColor color;
  std::string heading1;
  std::string heading2;
  std::string empty_message;
  PagePlace first;
  PagePlace later;
};

const std::string kThreshold = std::string(80, ' ') + "Alarm Threshold Times (hh:mm)";

const Layout kLayouts[] = {
    {kAlarm,
     "alarm parameter",
     15,
     240,
     kBlack,
     "           Device                                 Minimum   Maximum   Stage 1    Stage 2 "
     "   Stage 1     Stage 2  \n ",
     "           Name         Parameter        Units     Value     Value     Value      Value   "
     "   Comm        Comm \n ",
     "No monitored device alarm records have been found.",
     {std::pair{0, 1160}, -200, 1580, 1700, 100, 1820, -200, 2060},
     {std::pair{-200, 480}, -200, 980, 1100, 100, 1220, -200, 1460}},
    {kAcquisition,
     "data acquisition",
     15,
     240,
     kAcquisitionColor,
     "     Device    Device                                  MERO         Physical        ",
     "       ID      Name       Parameter        Units     Unique ID       Port #    IP Address"
     "   TCP Port ",
     "No monitored device data collection records have been found.",
     {std::nullopt, 0, 1190, 1310, 300, 1430, 0, 1660},
     {std::nullopt, 0, 480, 600, 300, 720, 0, 960}},
    {kDetail,
     "data detail",
     20,
     200,
     kBlack,
     "             Device                                    Max         Calibration \n ",
     "             Name       Parameter        Units       Precision       Factor \n ",
     "No monitored device data description records have been found.",
     {std::nullopt, 0, 1140, 1260, 300, 1380, 0, 1620},
     {std::nullopt, 0, 720, 840, 300, 960, 0, 1160}},
};

class DeviceReportTest : public ::testing::Test {
 protected:
  DeviceReportTest() : store_("/nonexistent-halvorine-config"), reports_(store_) {}

  // Adds devices "Box01".."Box<n>" with ids 1..n.
  void AddBoxes(int n) {
    for (int i = 1; i <= n; ++i) {
      DeviceFields fields;
      fields.id = i;
      char name[16];
      std::snprintf(name, sizeof name, "Box%02d", i);
      fields.name = name;
      ASSERT_TRUE(store_.AddEntry(Device(fields)));
    }
  }

  // Prints `report` through the driver on a letter page.
  RecordingPrintCanvas Print(int report) {
    RecordingPrintCanvas canvas(LetterMetrics());
    reports_.PrintReportOn(canvas, report);
    return canvas;
  }

  // The rows drawn: the texts after a page's rule.
  static std::vector<Call> Rows(const RecordingPrintCanvas& canvas) {
    std::vector<Call> rows;
    bool after_rule = false;
    for (const Call& call : canvas.calls()) {
      if (call.kind == Kind::kLine) after_rule = true;
      if (call.kind == Kind::kNewPage) after_rule = false;
      if (call.kind == Kind::kText && after_rule) rows.push_back(call);
    }
    return rows;
  }

  static std::string OnlyRow(int report, const DeviceFields& fields) {
    CDacsConfig store("/nonexistent-halvorine-config");
    EXPECT_TRUE(store.AddEntry(Device(fields)));
    CConfigReports reports(store);
    RecordingPrintCanvas canvas(LetterMetrics());
    reports.PrintReportOn(canvas, report);
    std::vector<Call> rows = Rows(canvas);
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? std::string() : rows[0].text;
  }

  platform::ScriptedPrompts prompts_;
  platform::FakeClock clock_ = report_fixture::ClockAt(2026, 3, 7, 9, 30);
  platform::ScopedClockForTesting scoped_clock_{clock_};
  CDacsConfig store_;
  CConfigReports reports_;
};

// Checks the page top (threshold, headings, rule) that begins at texts[first] and the rule
// `line`.
void ExpectPageTop(const Layout& layout, const PagePlace& place, const std::vector<Call>& texts,
                   size_t first, const Call& line) {
  const PrintRect area = LetterArea();
  size_t i = first;
  if (place.threshold) {
    ASSERT_GT(texts.size(), i);
    EXPECT_EQ(texts[i].text, kThreshold);
    EXPECT_EQ(texts[i].rect,
              (PrintRect{area.left + place.threshold->first, area.top + place.threshold->second,
                         area.right, area.bottom}));
    ++i;
  }
  ASSERT_GT(texts.size(), i + 1);
  EXPECT_EQ(texts[i].text, layout.heading1);
  EXPECT_EQ(texts[i].rect, (PrintRect{area.left + place.heading_x, area.top + place.heading1_y,
                                      area.right, area.bottom}));
  EXPECT_EQ(texts[i + 1].text, layout.heading2);
  EXPECT_EQ(texts[i + 1].rect, (PrintRect{area.left + place.heading_x, area.top + place.heading2_y,
                                          area.right, area.bottom}));
  for (size_t k = first; k <= i + 1; ++k) {
    EXPECT_EQ(texts[k].align, TextAlign::kLeft);
    EXPECT_EQ(texts[k].font, kBody);
    EXPECT_EQ(texts[k].color, layout.color);
  }
  EXPECT_EQ(line.x, area.left + place.rule_from);
  EXPECT_EQ(line.y, area.top + place.rule_y);
  EXPECT_EQ(line.x2, area.right - 300);
  EXPECT_EQ(line.y2, area.top + place.rule_y);
  EXPECT_EQ(line.color, (PrintColor{0, 41, 41}));
  EXPECT_EQ(line.width, 1);
}

TEST_F(DeviceReportTest, FirstPageHasHeaderHeadingsRuleAndRow) {
  store_.SetServerDescription("Lab A");
  ASSERT_TRUE(store_.AddEntry(Device({})));
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    RecordingPrintCanvas canvas = Print(layout.report);
    EXPECT_EQ(canvas.pages(), 1);
    std::vector<Call> texts = canvas.TextsOnPage(1);
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[1].text, "Lab A");
    std::vector<Call> lines = canvas.CallsOf(Kind::kLine);
    ASSERT_EQ(lines.size(), 1u);
    ExpectPageTop(layout, layout.first, texts, 3, lines[0]);
    std::vector<Call> rows = Rows(canvas);
    ASSERT_EQ(rows.size(), 1u);
    const PrintRect area = LetterArea();
    EXPECT_EQ(rows[0].rect,
              (PrintRect{area.left + layout.first.row_x, area.top + layout.first.first_row_y,
                         area.right, area.bottom}));
    EXPECT_EQ(rows[0].font, kBody);
    EXPECT_EQ(rows[0].color, layout.color);
    EXPECT_TRUE(prompts_.texts().empty());
  }
}

TEST_F(DeviceReportTest, OneFullPageHasNoPageNumber) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    store_.RemoveAllEntries();
    AddBoxes(layout.rows_per_page);
    RecordingPrintCanvas canvas = Print(layout.report);
    EXPECT_EQ(canvas.pages(), 1);
    EXPECT_TRUE(canvas.CallsOf(Kind::kNewPage).empty());
    EXPECT_EQ(Rows(canvas).size(), static_cast<size_t>(layout.rows_per_page));
    for (const Call& text : canvas.CallsOf(Kind::kText)) {
      EXPECT_EQ(text.text.find("Page "), std::string::npos) << text.text;
    }
  }
}

TEST_F(DeviceReportTest, PagesBreakAfterTheirRowCountWithNumberHeadingsAndRule) {
  const PrintRect area = LetterArea();
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    store_.RemoveAllEntries();
    const int n = 2 * layout.rows_per_page + 1;
    AddBoxes(n);
    RecordingPrintCanvas canvas = Print(layout.report);
    ASSERT_EQ(canvas.pages(), 3);
    std::vector<Call> lines = canvas.CallsOf(Kind::kLine);
    ASSERT_EQ(lines.size(), 3u);

    std::vector<Call> rows = Rows(canvas);
    ASSERT_EQ(rows.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const int page = i / layout.rows_per_page + 1;
      const int on_page = i % layout.rows_per_page;
      const PagePlace& place = page == 1 ? layout.first : layout.later;
      char name[16];
      std::snprintf(name, sizeof name, "Box%02d", i + 1);
      EXPECT_NE(rows[i].text.find(name), std::string::npos) << i;
      EXPECT_EQ(rows[i].page, page) << i;
      EXPECT_EQ(rows[i].rect, (PrintRect{area.left + place.row_x,
                                         area.top + place.first_row_y + on_page * layout.row_step,
                                         area.right, area.bottom}))
          << i;
    }

    for (int page = 2; page <= 3; ++page) {
      SCOPED_TRACE(page);
      std::vector<Call> texts = canvas.TextsOnPage(page);
      ASSERT_FALSE(texts.empty());
      // "Page " and the number, then 14 blanks, at the top right; no header again.
      EXPECT_EQ(texts[0].text, "Page " + std::to_string(page) + std::string(14, ' '));
      EXPECT_EQ(texts[0].rect, area);
      EXPECT_EQ(texts[0].align, TextAlign::kRight);
      EXPECT_EQ(texts[0].font, kBody);
      EXPECT_EQ(texts[0].color, layout.color);
      ExpectPageTop(layout, layout.later, texts, 1, lines[page - 1]);
      EXPECT_EQ(lines[page - 1].page, page);
    }
    EXPECT_EQ(canvas.calls().back().kind, Kind::kEndDocument);
  }
}

TEST_F(DeviceReportTest, AlarmReportDrawsBellsOnEveryPage) {
  AddBoxes(16);
  RecordingPrintCanvas canvas = Print(kAlarm);
  const PrintRect area = LetterArea();
  std::vector<Call> pictures = canvas.CallsOf(Kind::kPicture);
  // Logo, four bells on page 1, four bells on page 2.
  ASSERT_EQ(pictures.size(), 9u);
  EXPECT_EQ(pictures[0].picture, ReportPicture::kLogo);
  const ReportPicture order[] = {ReportPicture::kBellYellow, ReportPicture::kBellMagenta,
                                 ReportPicture::kBellBlue, ReportPicture::kBellBlue};
  const int first_x[] = {2870, 3335, 3800, 4265};
  const int later_x[] = {2895, 3360, 3825, 4290};
  for (int i = 0; i < 4; ++i) {
    const Call& first = pictures[1 + i];
    EXPECT_EQ(first.picture, order[i]);
    EXPECT_EQ(first.page, 1);
    EXPECT_EQ(first.x, area.left + first_x[i]);
    EXPECT_EQ(first.y, area.top + 1300);
    const Call& later = pictures[5 + i];
    EXPECT_EQ(later.picture, order[i]);
    EXPECT_EQ(later.page, 2);
    EXPECT_EQ(later.x, area.left + later_x[i]);
    EXPECT_EQ(later.y, area.top + 720);
  }
  // The other reports have no bells.
  for (int report : {kAcquisition, kDetail}) {
    EXPECT_EQ(Print(report).CallsOf(Kind::kPicture).size(), 1u) << report;
  }
}

TEST_F(DeviceReportTest, EmptyStoreShowsTheReportsMessageAndKeepsThePage) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    platform::ScriptedPrompts prompts;
    RecordingPrintCanvas canvas = Print(layout.report);
    EXPECT_EQ(prompts.texts(), std::vector<std::string>{layout.empty_message});
    EXPECT_EQ(canvas.pages(), 1);
    EXPECT_EQ(canvas.CallsOf(Kind::kLine).size(), 1u);
    EXPECT_TRUE(Rows(canvas).empty());
    // Header (3), threshold where there is one, two heading lines.
    EXPECT_EQ(canvas.CallsOf(Kind::kText).size(), layout.first.threshold ? 6u : 5u);
    EXPECT_EQ(canvas.calls().back().kind, Kind::kEndDocument);
  }
}

TEST_F(DeviceReportTest, RowTextsFollowTheirFormats) {
  DeviceFields freezer;
  freezer.id = 7;
  EXPECT_EQ(OnlyRow(kAlarm, freezer),
            "            Freezer1    Temperature     Celsius       -30      -10      0:15       "
            "1:00        0:10        12:00     ");
  EXPECT_EQ(OnlyRow(kAcquisition, freezer),
            "      7      Freezer1    Temperature      Celsius      MX-1234        3         "
            "192.168.1.20  8090  ");
  EXPECT_EQ(OnlyRow(kDetail, freezer),
            "            Freezer1   Temperature      Celsius        2            -12.5       ");

  // A value longer than its column is kept whole and pushes the rest; '%' is plain text.
  DeviceFields humidity;
  humidity.parameter = "Relative Humidity";
  humidity.units = "%RH";
  humidity.precision = 1;
  humidity.calibration = 0;
  EXPECT_EQ(OnlyRow(kDetail, humidity),
            "            Freezer1   Relative Humidity  %RH            1              0.0       ");
}

TEST_F(DeviceReportTest, ColumnsCountCharactersNotBytes) {
  DeviceFields degrees;
  degrees.units = "°C";
  DeviceFields plain;
  plain.units = "xC";
  std::string row = OnlyRow(kDetail, degrees);
  size_t at = row.find("°");
  ASSERT_NE(at, std::string::npos);
  row.replace(at, std::string("°").size(), "x");
  EXPECT_EQ(row, OnlyRow(kDetail, plain));
}

TEST_F(DeviceReportTest, StageIntervalsPrintHoursAndMinutes) {
  const std::pair<int, std::string> cases[] = {
      {0, "0:00"},       {59, "0:00"},       {90, "0:01"},       {3600, "1:00"},
      {7200, "2:00"},    {35999, "9:59"},    {36000, "10:00"},   {43200, "12:00"},
      {359999, "99:59"}, {360000, "100:00"}, {365400, "101:30"},
  };
  for (const auto& [seconds, text] : cases) {
    DeviceFields fields;
    fields.stage1_temp = seconds;
    fields.stage2_temp = 400000;
    std::string row = OnlyRow(kAlarm, fields);
    // Stage 1 Value is the sixth column: 8 wide, from character 72.
    std::string expected = text + std::string(text.size() < 8 ? 8 - text.size() : 0, ' ');
    EXPECT_EQ(row.substr(72, expected.size()), expected) << seconds;
  }
  // Each of the four intervals goes to its own column.
  DeviceFields fields;
  fields.stage1_temp = 3600;
  fields.stage2_temp = 7200;
  fields.stage1_comm = 10800;
  fields.stage2_comm = 14400;
  std::string row = OnlyRow(kAlarm, fields);
  EXPECT_EQ(row.substr(72), "1:00       2:00        3:00        4:00      ");
}

TEST_F(DeviceReportTest, PhysicalPortFollowsTheTcpPort) {
  const std::pair<int, std::string> cases[] = {
      {8088, "1"}, {8089, "2"}, {8090, "3"}, {8091, "4"}, {8092, ""}, {80, ""}, {8087, ""},
  };
  int id = 1;
  for (const auto& [port, physical] : cases) {
    DeviceFields fields;
    fields.id = id;
    fields.name = "Dev" + std::to_string(id++);
    fields.port = port;
    ASSERT_TRUE(store_.AddEntry(Device(fields)));
  }
  std::vector<Call> rows = Rows(Print(kAcquisition));
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    // Physical Port # stands 5 wide from character 70; the TCP port is the last column.
    std::string expected = cases[i].second + std::string(5 - cases[i].second.size(), ' ');
    EXPECT_EQ(rows[i].text.substr(70, 5), expected) << cases[i].first;
    std::string port = std::to_string(cases[i].first);
    EXPECT_EQ(rows[i].text.substr(rows[i].text.size() - 6, port.size()), port);
  }
}

TEST_F(DeviceReportTest, HardwareIdPlaceholdersPrintEmpty) {
  const std::pair<std::string, std::string> cases[] = {
      {"Not available", ""},
      {"Entry recommended", ""},
      {"entry recommended", "entry recommended"},
      {"Not available ", "Not available "},
      {"A1B2C3", "A1B2C3"},
  };
  for (const auto& [stored, printed] : cases) {
    DeviceFields fields;
    fields.hardware_id = stored;
    std::string row = OnlyRow(kAcquisition, fields);
    // MERO Unique ID stands 10 wide from character 55, then five blanks.
    std::string expected =
        printed + std::string(printed.size() < 10 ? 10 - printed.size() : 0, ' ') + "     3";
    EXPECT_EQ(row.substr(55, expected.size()), expected) << stored;
  }
}

TEST_F(DeviceReportTest, CalibrationFactorPrintsInFiveCharacters) {
  const std::pair<double, std::string> cases[] = {
      {0.0, "  0.0"},   {-12.5, "-12.5"},    {3.14159, "  3.1"},
      {99.96, "100.0"}, {1234.56, "1234.6"}, {-0.04, " -0.0"},
  };
  for (const auto& [factor, text] : cases) {
    DeviceFields fields;
    fields.calibration = factor;
    std::string row = OnlyRow(kDetail, fields);
    // Calibration Factor follows "   " + precision in 8 + 5 blanks, from character 68.
    EXPECT_EQ(row.substr(68, text.size()), text) << factor;
  }
}

TEST_F(DeviceReportTest, RowsKeepTheStoresOrder) {
  for (int id : {5, 2, 9}) {
    DeviceFields fields;
    fields.id = id;
    fields.name = "Box0" + std::to_string(id);
    ASSERT_TRUE(store_.AddEntry(Device(fields)));
  }
  for (const Layout& layout : kLayouts) {
    std::vector<Call> rows = Rows(Print(layout.report));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(rows[0].text.find("Box05"), std::string::npos) << layout.name;
    EXPECT_NE(rows[1].text.find("Box02"), std::string::npos) << layout.name;
    EXPECT_NE(rows[2].text.find("Box09"), std::string::npos) << layout.name;
  }
}

}  // namespace
