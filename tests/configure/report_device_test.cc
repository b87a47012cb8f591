// The three device configuration reports: alarm parameter, data acquisition, data detail.
#include <gtest/gtest.h>

#include <algorithm>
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
// Headings and rows share the columns of the row pattern, counted from `origin_x`.
struct PagePlace {
  std::optional<int> threshold_y;
  int origin_x;
  int heading1_y;
  int heading2_y;
  int rule_from;
  int rule_y;
  int first_row_y;
};

struct Layout {
  int report;
  const char* name;
  // The row's columns, as the report lays them out.
  const char* row_pattern;
  int rows_per_page;
  int row_step;
  PrintColor color;
  // The two heading lines of each column.
  std::vector<std::string> heading1;
  std::vector<std::string> heading2;
  std::string empty_message;
  PagePlace first;
  PagePlace later;
};

const std::string kThreshold = "Alarm Threshold Times (hh:mm)";

// A column of a row pattern, in characters of the body face: where it starts and where the
// next one starts. The last column runs to the end of the row.
struct Column {
  size_t first;
  size_t end;
};

std::vector<Column> ColumnsOf(const std::string& pattern) {
  std::vector<Column> columns;
  size_t at = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      ++at;
      continue;
    }
    size_t width = std::stoul(pattern.substr(i + 2));
    columns.push_back({at, at + width});
    at += width;
    i = pattern.find('s', i);
  }
  columns.back().end = at;
  return columns;
}

size_t RowLength(const std::string& pattern) { return ColumnsOf(pattern).back().end; }

const int32_t kCharacter = RecordingPrintCanvas::CharacterWidth(kBody);

// One drawn row: the texts of its columns, all at one height of one page.
struct Row {
  int page = 0;
  int32_t top = 0;
  std::vector<Call> cells;
};

// The row laid out on a grid of body-face characters that starts at `origin`, `length`
// characters long; each text stands where its rectangle starts.
std::string Line(const Row& row, int32_t origin, size_t length) {
  std::vector<std::string> grid(length, " ");
  for (const Call& cell : row.cells) {
    EXPECT_EQ((cell.rect.left - origin) % kCharacter, 0) << cell.text;
    size_t at = static_cast<size_t>((cell.rect.left - origin) / kCharacter);
    for (size_t i = 0; i < cell.text.size(); ++at) {
      size_t next = i + 1;
      while (next < cell.text.size() &&
             (static_cast<unsigned char>(cell.text[next]) & 0xC0) == 0x80)
        ++next;
      if (at >= grid.size()) grid.resize(at + 1, " ");
      grid[at] = cell.text.substr(i, next - i);
      i = next;
    }
  }
  std::string line;
  for (const std::string& character : grid) line += character;
  return line;
}

const Layout kLayouts[] = {
    {kAlarm,
     "alarm parameter",
     "            %-9s   %-15s %-12s  %-5s    %-5s    %-8s   %-8s    %-8s    %-8s  ",
     15,
     240,
     kBlack,
     {"Device", "", "", "Minimum", "Maximum", "Stage 1", "Stage 2", "Stage 1", "Stage 2"},
     {"Name", "Parameter", "Units", "Value", "Value", "Value", "Value", "Comm", "Comm"},
     "No monitored device alarm records have been found.",
     {1160, -500, 1580, 1700, 0, 1820, 2060},
     {480, -500, 980, 1100, 0, 1220, 1460}},
    {kAcquisition,
     "data acquisition",
     "      %-4s   %-9s   %-15s  %-12s %-10s     %-5s     %-12s  %-4s  ",
     15,
     240,
     kAcquisitionColor,
     {"Device", "Device", "", "", "MERO", "Physical", "", ""},
     {"ID", "Name", "Parameter", "Units", "Unique ID", "Port #", "IP Address", "TCP Port"},
     "No monitored device data collection records have been found.",
     {std::nullopt, 0, 1190, 1310, 300, 1430, 1660},
     {std::nullopt, 0, 480, 600, 300, 720, 960}},
    {kDetail,
     "data detail",
     "            %-9s  %-15s  %-12s   %-8s     %-8s    ",
     20,
     200,
     kBlack,
     {"Device", "", "", "Max", "Calibration"},
     {"Name", "Parameter", "Units", "Precision", "Factor"},
     "No monitored device data description records have been found.",
     {std::nullopt, 0, 1140, 1260, 300, 1380, 1620},
     {std::nullopt, 0, 720, 840, 300, 960, 1160}},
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

  // The rows drawn: the texts after a page's rule, one row per height.
  static std::vector<Row> Rows(const RecordingPrintCanvas& canvas) {
    std::vector<Row> rows;
    bool after_rule = false;
    for (const Call& call : canvas.calls()) {
      if (call.kind == Kind::kLine) after_rule = true;
      if (call.kind == Kind::kNewPage) after_rule = false;
      if (call.kind != Kind::kText || !after_rule) continue;
      if (rows.empty() || rows.back().page != call.page || rows.back().top != call.rect.top) {
        rows.push_back(Row{call.page, call.rect.top, {}});
      }
      rows.back().cells.push_back(call);
    }
    return rows;
  }

  static const Layout& LayoutOf(int report) {
    for (const Layout& layout : kLayouts) {
      if (layout.report == report) return layout;
    }
    ADD_FAILURE() << "no layout " << report;
    return kLayouts[0];
  }

  // Row `i` of `rows` as one line of text, laid out from its page's row position.
  static std::string LineOf(const Layout& layout, const std::vector<Row>& rows, size_t i) {
    const PagePlace& place = rows[i].page == 1 ? layout.first : layout.later;
    return Line(rows[i], LetterArea().left + place.origin_x, RowLength(layout.row_pattern));
  }

  // The lines of the one device with `fields` in `report`.
  static std::vector<std::string> RowLines(int report, const DeviceFields& fields) {
    CDacsConfig store("/nonexistent-halvorine-config");
    EXPECT_TRUE(store.AddEntry(Device(fields)));
    CConfigReports reports(store);
    RecordingPrintCanvas canvas(LetterMetrics());
    reports.PrintReportOn(canvas, report);
    std::vector<Row> rows = Rows(canvas);
    std::vector<std::string> lines;
    for (size_t i = 0; i < rows.size(); ++i) lines.push_back(LineOf(LayoutOf(report), rows, i));
    return lines;
  }

  static std::string OnlyRow(int report, const DeviceFields& fields) {
    std::vector<std::string> lines = RowLines(report, fields);
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? std::string() : lines[0];
  }

  platform::ScriptedPrompts prompts_;
  platform::FakeClock clock_ = report_fixture::ClockAt(2026, 3, 7, 9, 30);
  platform::ScopedClockForTesting scoped_clock_{clock_};
  CDacsConfig store_;
  CConfigReports reports_;
};

// The number of heading texts of a page top: the threshold and the words of both lines.
size_t PageTopTexts(const Layout& layout, const PagePlace& place) {
  size_t n = place.threshold_y ? 1 : 0;
  for (const auto* line : {&layout.heading1, &layout.heading2}) {
    for (const std::string& word : *line) n += word.empty() ? 0 : 1;
  }
  return n;
}

// Checks the page top (threshold, headings, rule) that begins at texts[first] and the rule
// `line`: every heading stands over the start of its column, and nothing runs past the
// report's right end, 300 short of the area's.
void ExpectPageTop(const Layout& layout, const PagePlace& place, const std::vector<Call>& texts,
                   size_t first, const Call& line) {
  const PrintRect area = LetterArea();
  const int32_t right = area.right - 300;
  const int32_t origin = area.left + place.origin_x;
  const std::vector<Column> columns = ColumnsOf(layout.row_pattern);
  size_t i = first;
  if (place.threshold_y) {
    ASSERT_GT(texts.size(), i);
    EXPECT_EQ(texts[i].text, kThreshold);
    // Over the stage columns, from the start of the first.
    EXPECT_EQ(texts[i].rect,
              (PrintRect{origin + static_cast<int32_t>(columns[5].first) * kCharacter,
                         area.top + *place.threshold_y, right, area.bottom}));
    ++i;
  }
  for (const auto& [words, y] :
       {std::pair{&layout.heading1, place.heading1_y}, {&layout.heading2, place.heading2_y}}) {
    for (size_t c = 0; c < words->size(); ++c) {
      if ((*words)[c].empty()) continue;
      ASSERT_GT(texts.size(), i);
      EXPECT_EQ(texts[i].text, (*words)[c]);
      EXPECT_EQ(texts[i].rect.left, origin + static_cast<int32_t>(columns[c].first) * kCharacter)
          << texts[i].text;
      EXPECT_GE(texts[i].rect.left, area.left) << texts[i].text;
      EXPECT_EQ(texts[i].rect.top, area.top + y) << texts[i].text;
      EXPECT_LE(texts[i].rect.right, right) << texts[i].text;
      ++i;
    }
  }
  for (size_t k = first; k < i; ++k) {
    EXPECT_EQ(texts[k].align, TextAlign::kLeft);
    EXPECT_EQ(texts[k].font, kBody);
    EXPECT_EQ(texts[k].color, layout.color);
  }
  EXPECT_EQ(line.x, area.left + place.rule_from);
  EXPECT_EQ(line.y, area.top + place.rule_y);
  EXPECT_EQ(line.x2, right);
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
    std::vector<Row> rows = Rows(canvas);
    ASSERT_EQ(rows.size(), 1u);
    const PrintRect area = LetterArea();
    EXPECT_EQ(rows[0].top, area.top + layout.first.first_row_y);
    for (const Call& cell : rows[0].cells) {
      EXPECT_GE(cell.rect.left, area.left) << cell.text;
      EXPECT_LE(cell.rect.right, area.right - 300) << cell.text;
      EXPECT_EQ(cell.rect.bottom, area.bottom);
      EXPECT_EQ(cell.align, TextAlign::kLeft);
      EXPECT_EQ(cell.font, kBody);
      EXPECT_EQ(cell.color, layout.color);
    }
    EXPECT_TRUE(prompts_.texts().empty());
  }
}

// On the page the layout is drawn for (A4 portrait, 10-point margins: 4616 units wide) with
// the body face's real width (43 units, not 42), the last column of the alarm parameter and
// of the data acquisition report is narrower than its heading: the heading wraps inside its
// column. "Stage 2" and "Comm" take three lines, so the rule and the rows move down by one;
// "TCP Port", with no first heading, starts on the first heading line and keeps the rule.
TEST_F(DeviceReportTest, HeadingsWiderThanTheirColumnWrapInsideIt) {
  ASSERT_TRUE(store_.AddEntry(Device({})));
  const PageMetrics a4{83, 83, 4958, 7017, 4792, 6851};
  const PrintRect area{88, 88, 4704, 6763};
  ASSERT_EQ(ComputePrintArea(a4), area);
  struct Case {
    int report;
    size_t column;
    std::vector<std::pair<std::string, int32_t>> lines;  // text and offset from the top
    int32_t rule_y;
    int32_t first_row_y;
  };
  const Case cases[] = {
      {kAlarm, 8, {{"Stage ", 1580}, {"2", 1700}, {"Comm", 1820}}, 1940, 2180},
      {kAcquisition, 7, {{"TCP ", 1190}, {"Port", 1310}}, 1430, 1660},
  };
  for (const Case& c : cases) {
    const Layout& layout = LayoutOf(c.report);
    SCOPED_TRACE(layout.name);
    RecordingPrintCanvas canvas(a4);
    canvas.WidenCharactersForTesting(1);
    reports_.PrintReportOn(canvas, c.report);
    const int32_t left = area.left + layout.first.origin_x +
                         static_cast<int32_t>(ColumnsOf(layout.row_pattern)[c.column].first) * 43;
    std::vector<Call> lines = canvas.CallsOf(Kind::kLine);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].y, area.top + c.rule_y);
    std::vector<std::pair<std::string, int32_t>> headings;
    int32_t first_row = 0;
    for (const Call& text : canvas.CallsOf(Kind::kText)) {
      if (text.rect.top < lines[0].y && text.rect.left == left) {
        headings.emplace_back(text.text, text.rect.top - area.top);
        EXPECT_EQ(text.rect.right, area.right - 300);
      }
      if (text.text == "Freezer1") first_row = text.rect.top - area.top;
    }
    EXPECT_EQ(headings, c.lines);
    EXPECT_EQ(first_row, c.first_row_y);
    EXPECT_EQ(canvas.CallsOf(Kind::kText).front().scale.factor, 1.0);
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

    std::vector<Row> rows = Rows(canvas);
    ASSERT_EQ(rows.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const int page = i / layout.rows_per_page + 1;
      const int on_page = i % layout.rows_per_page;
      const PagePlace& place = page == 1 ? layout.first : layout.later;
      char name[16];
      std::snprintf(name, sizeof name, "Box%02d", i + 1);
      EXPECT_EQ(rows[i].page, page) << i;
      EXPECT_EQ(rows[i].top, area.top + place.first_row_y + on_page * layout.row_step) << i;
      // The name stands in its column of the page's row position.
      EXPECT_EQ(
          LineOf(layout, rows, i)
              .substr(ColumnsOf(layout.row_pattern)[layout.report == kAcquisition ? 1 : 0].first,
                      5),
          name)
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
  // Over the stage columns, which start 300 further left than the blanks of the row would
  // put them.
  const int first_x[] = {2570, 3035, 3500, 3965};
  const int later_x[] = {2595, 3060, 3525, 3990};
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
    // Header (3), threshold where there is one, the heading words.
    EXPECT_EQ(canvas.CallsOf(Kind::kText).size(), 3 + PageTopTexts(layout, layout.first));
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

  // A value longer than its column wraps inside it and the rest keep their places; '%' is
  // plain text.
  DeviceFields humidity;
  humidity.parameter = "Relative Humidity";
  humidity.units = "%RH";
  humidity.precision = 1;
  humidity.calibration = 0;
  EXPECT_EQ(
      RowLines(kDetail, humidity),
      (std::vector<std::string>{
          "            Freezer1   Relative         %RH            1              0.0       ",
          "                       Humidity                                                 "}));
}

// The width a text takes on the recording canvas: its widest line in characters of its font.
int32_t Width(const Call& text) {
  size_t widest = 0;
  size_t characters = 0;
  for (char byte : text.text) {
    if (byte == '\n') {
      characters = 0;
    } else if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) {
      widest = std::max(widest, ++characters);
    }
  }
  return static_cast<int32_t>(widest) * RecordingPrintCanvas::CharacterWidth(text.font);
}

// The width of a text less its trailing blanks, which draw nothing.
int32_t InkedWidth(const Call& text) {
  Call inked = text;
  inked.text.erase(inked.text.find_last_not_of(' ') + 1);
  return Width(inked);
}

// A device whose texts and numbers are longer than their columns: several words, single
// words, name and host as long as a device record holds them (9 and 39 characters).
DeviceFields LongTexts(const std::string& units) {
  DeviceFields fields;
  fields.name = "Walk-in 1";
  fields.host = "probe-gateway-17.cold-rooms.example.org";
  fields.units = units;
  fields.parameter = "Temperature of the upper shelf, rear side";
  fields.hardware_id = "MX-0000-1111-2222-3333";
  fields.port = 65535;
  fields.low = -99999;
  fields.high = 99999;
  fields.calibration = -12345.6;
  return fields;
}

// Texts too long for their columns wrap inside them: nothing runs into the next column or
// past the print area, and every column keeps its place.
TEST_F(DeviceReportTest, LongTextsEndInsideTheirColumnsAndInsideThePrintArea) {
  // Units as long as a device file keeps them.
  const DeviceFields long_texts = LongTexts(std::string(999, 'u'));
  ASSERT_EQ(long_texts.host.size(), 39u);
  store_.SetServerDescription(std::string(300, 'd'));
  ASSERT_TRUE(store_.AddEntry(Device(long_texts)));
  const PrintRect area = LetterArea();
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    RecordingPrintCanvas canvas = Print(layout.report);
    for (const Call& text : canvas.CallsOf(Kind::kText)) {
      EXPECT_LE(text.rect.right, area.right) << text.text;
      if (text.align == TextAlign::kLeft) {
        EXPECT_LE(text.rect.left + InkedWidth(text), text.rect.right) << text.text;
      } else {
        EXPECT_LE(Width(text), text.rect.right - text.rect.left) << text.text;
      }
    }
    std::vector<Row> rows = Rows(canvas);
    ASSERT_GT(rows.size(), 1u);
    const int32_t origin = area.left + layout.first.origin_x;
    const std::vector<Column> columns = ColumnsOf(layout.row_pattern);
    for (const Row& row : rows) {
      for (const Call& cell : row.cells) {
        auto column = std::find_if(columns.begin(), columns.end(), [&](const Column& c) {
          return origin + static_cast<int32_t>(c.first) * kCharacter == cell.rect.left;
        });
        ASSERT_NE(column, columns.end()) << cell.text;
        EXPECT_LE(cell.rect.left + InkedWidth(cell),
                  origin + static_cast<int32_t>(column->end) * kCharacter)
            << cell.text;
      }
    }
  }
  // The host name wraps in its column, and the TCP port beside it prints whole.
  std::vector<std::string> acquisition = RowLines(kAcquisition, long_texts);
  ASSERT_GT(acquisition.size(), 3u);
  EXPECT_EQ(acquisition[0],
            "      1      Walk-in 1   Temperature of   uuuuuuuuuuuu MX-0000-11               "
            "probe-gatewa  65535 ");
  EXPECT_EQ(acquisition[1],
            "                         the upper        uuuuuuuuuuuu 11-2222-33               "
            "y-17.cold-ro        ");
  EXPECT_EQ(acquisition[2],
            "                         shelf, rear      uuuuuuuuuuuu 33                       "
            "oms.example.        ");
  std::vector<std::string> detail = RowLines(kDetail, long_texts);
  ASSERT_GT(detail.size(), 1u);
  EXPECT_EQ(detail[0],
            "            Walk-in 1  Temperature of   uuuuuuuuuuuu   2            -12345.6    ");
}

// The texts drawn at `x` in `texts`, in order.
std::vector<std::string> TextsAt(const std::vector<Call>& texts, int32_t x) {
  std::vector<std::string> found;
  for (const Call& text : texts) {
    if (text.rect.left == x) found.push_back(text.text);
  }
  return found;
}

// `lines` joined give `stored`, every character once and in order; blanks where a line
// breaks may be left out.
void ExpectWhole(const std::vector<std::string>& lines, const std::string& stored) {
  size_t at = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      while (at < stored.size() && stored[at] == ' ' && lines[i].substr(0, 1) != " ") ++at;
    }
    EXPECT_EQ(stored.substr(at, lines[i].size()), lines[i]) << "line " << i << " of " << stored;
    at += lines[i].size();
  }
  EXPECT_EQ(stored.substr(std::min(at, stored.size())).find_first_not_of(' '), std::string::npos)
      << "not printed: " << stored.substr(std::min(at, stored.size()));
}

// Every value column wraps inside its own field: a text of several words at whole words, a
// word longer than the field broken; nothing is lost, every line stays in its field and
// inside the report's right end, and the next row starts below the tallest column.
TEST_F(DeviceReportTest, ValuesLongerThanTheirFieldsWrapInsideThemAndLoseNothing) {
  DeviceFields tall = LongTexts("Degrees-Celsius-at-the-rear-probe");
  tall.id = 123456;
  ASSERT_TRUE(store_.AddEntry(Device(tall)));
  DeviceFields next;
  next.id = 2;
  next.name = "Box02";
  ASSERT_TRUE(store_.AddEntry(Device(next)));

  const struct {
    int report;
    size_t column;
    std::string stored;
  } cases[] = {
      {kAlarm, 0, tall.name},        {kAlarm, 1, tall.parameter},
      {kAlarm, 2, tall.units},       {kAlarm, 3, "-99999"},
      {kAlarm, 4, "99999"},          {kAcquisition, 0, "123456"},
      {kAcquisition, 1, tall.name},  {kAcquisition, 2, tall.parameter},
      {kAcquisition, 3, tall.units}, {kAcquisition, 4, tall.hardware_id},
      {kAcquisition, 6, tall.host},  {kAcquisition, 7, "65535"},
      {kDetail, 0, tall.name},       {kDetail, 1, tall.parameter},
      {kDetail, 2, tall.units},      {kDetail, 4, "-12345.6"},
  };
  const PrintRect area = LetterArea();
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    RecordingPrintCanvas canvas = Print(layout.report);
    std::vector<Row> rows = Rows(canvas);
    const int32_t row_top = area.top + layout.first.first_row_y;
    auto next_row = std::find_if(rows.begin(), rows.end(), [](const Row& row) {
      return std::any_of(row.cells.begin(), row.cells.end(),
                         [](const Call& cell) { return cell.text == "Box02"; });
    });
    ASSERT_NE(next_row, rows.end());
    std::vector<Call> texts;
    for (auto row = rows.begin(); row != next_row; ++row) {
      EXPECT_EQ(row->page, 1);
      texts.insert(texts.end(), row->cells.begin(), row->cells.end());
    }
    ASSERT_FALSE(texts.empty());

    // The lines of each column stand one under the other from the row's top.
    const int32_t origin = area.left + layout.first.origin_x;
    const std::vector<Column> columns = ColumnsOf(layout.row_pattern);
    size_t tallest = 0;
    for (const Column& column : columns) {
      const int32_t left = origin + static_cast<int32_t>(column.first) * kCharacter;
      const int32_t end = &column == &columns.back()
                              ? area.right - 300
                              : origin + static_cast<int32_t>(column.end) * kCharacter;
      int32_t y = row_top;
      size_t lines = 0;
      for (const Call& text : texts) {
        if (text.rect.left != left) continue;
        EXPECT_EQ(text.rect.top, y) << text.text;
        y += 120;
        ++lines;
        EXPECT_LE(text.rect.right, end) << text.text;
        EXPECT_LE(text.rect.left + InkedWidth(text), end) << text.text;
      }
      tallest = std::max(tallest, lines);
    }
    for (const Call& text : texts) {
      EXPECT_GE(text.rect.left, area.left) << text.text;
      EXPECT_LE(text.rect.right, area.right - 300) << text.text;
      EXPECT_LE(text.rect.bottom, area.bottom) << text.text;
    }
    EXPECT_GT(tallest, 1u);
    EXPECT_EQ(next_row->top, row_top + layout.row_step + static_cast<int32_t>(tallest - 1) * 120);

    for (const auto& c : cases) {
      if (c.report != layout.report) continue;
      SCOPED_TRACE(c.stored);
      ExpectWhole(
          TextsAt(texts, origin + static_cast<int32_t>(columns[c.column].first) * kCharacter),
          c.stored);
    }
  }
}

// A row that does not fit the rest of a page starts the next one whole; a row longer than a
// whole page goes on over the pages, each line where a page of one-line rows has its rows.
TEST_F(DeviceReportTest, TallRowsBreakPagesWithoutRunningPastTheirRows) {
  const std::string units(999, 'u');
  const PrintRect area = LetterArea();
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    store_.RemoveAllEntries();
    AddBoxes(layout.rows_per_page - 1);
    DeviceFields tall;
    tall.id = layout.rows_per_page;
    tall.name = "Tall";
    tall.parameter = "Temperature of the upper shelf, rear side";
    ASSERT_TRUE(store_.AddEntry(Device(tall)));
    DeviceFields longest;
    longest.id = layout.rows_per_page + 1;
    longest.name = "Longest";
    longest.units = units;
    ASSERT_TRUE(store_.AddEntry(Device(longest)));

    RecordingPrintCanvas canvas = Print(layout.report);
    std::vector<Row> rows = Rows(canvas);
    auto row_of = [&](const std::string& name) {
      return std::find_if(rows.begin(), rows.end(), [&](const Row& row) {
        return std::any_of(row.cells.begin(), row.cells.end(),
                           [&](const Call& cell) { return cell.text == name; });
      });
    };
    auto tall_row = row_of("Tall");
    ASSERT_NE(tall_row, rows.end());
    EXPECT_EQ(tall_row->page, 2);
    EXPECT_EQ(tall_row->top, area.top + layout.later.first_row_y);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const Row& row) { return row.page == 1; }),
              layout.rows_per_page - 1);

    auto longest_row = row_of("Longest");
    ASSERT_NE(longest_row, rows.end());
    std::vector<std::string> printed_units;
    const int32_t units_left =
        area.left + layout.first.origin_x +
        static_cast<int32_t>(
            ColumnsOf(layout.row_pattern)[layout.report == kAcquisition ? 3 : 2].first) *
            kCharacter;
    for (auto row = longest_row; row != rows.end(); ++row) {
      for (const Call& cell : row->cells) {
        if (cell.rect.left == units_left) printed_units.push_back(cell.text);
      }
    }
    ExpectWhole(printed_units, units);
    EXPECT_GT(canvas.pages(), 3);
    for (const Row& row : rows) {
      const PagePlace& place = row.page == 1 ? layout.first : layout.later;
      EXPECT_GE(row.top, area.top + place.first_row_y);
      EXPECT_LE(row.top,
                area.top + place.first_row_y + (layout.rows_per_page - 1) * layout.row_step)
          << "page " << row.page;
    }
  }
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
  std::vector<Row> rows = Rows(Print(kAcquisition));
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string line = LineOf(LayoutOf(kAcquisition), rows, i);
    // Physical Port # stands 5 wide from character 70; the TCP port is the last column.
    std::string expected = cases[i].second + std::string(5 - cases[i].second.size(), ' ');
    EXPECT_EQ(line.substr(70, 5), expected) << cases[i].first;
    std::string port = std::to_string(cases[i].first);
    EXPECT_EQ(line.substr(line.size() - 6, port.size()), port);
  }
}

TEST_F(DeviceReportTest, HardwareIdPlaceholdersPrintEmpty) {
  // What the 10 characters of the column show on the row's first line; anything else only
  // looks like a placeholder and prints, wrapped in the column.
  const std::pair<std::string, std::string> cases[] = {
      {"Not available", "          "},
      {"Entry recommended", "          "},
      {"entry recommended", "entry     "},
      {"Not available ", "Not       "},
      {"A1B2C3", "A1B2C3    "},
  };
  for (const auto& [stored, column] : cases) {
    DeviceFields fields;
    fields.hardware_id = stored;
    std::vector<std::string> lines = RowLines(kAcquisition, fields);
    ASSERT_FALSE(lines.empty()) << stored;
    const std::string& row = lines[0];
    // MERO Unique ID stands 10 wide from character 55, then five blanks.
    std::string expected = column + "     3";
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
    std::vector<Row> rows = Rows(Print(layout.report));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(LineOf(layout, rows, 0).find("Box05"), std::string::npos) << layout.name;
    EXPECT_NE(LineOf(layout, rows, 1).find("Box02"), std::string::npos) << layout.name;
    EXPECT_NE(LineOf(layout, rows, 2).find("Box09"), std::string::npos) << layout.name;
  }
}

}  // namespace
