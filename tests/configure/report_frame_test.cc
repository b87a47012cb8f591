// The frame shared by the printed reports: print area, print driver, page header and bells.
#include <gtest/gtest.h>

#include <algorithm>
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
using report_fixture::LetterArea;
using report_fixture::LetterMetrics;

TEST(PrintAreaTest, ComesFromThePhysicalMetrics) {
  struct Case {
    PageMetrics metrics;
    PrintRect area;
  };
  const Case cases[] = {
      // Right and bottom keep as far inside the printable area as left and top do.
      {{100, 100, 5100, 6600}, {105, 105, 4795, 6295}},
      // Without margins, 40 units short of the paper's width less left.
      {{0, 0, 5100, 6600}, {5, 5, 5055, 6590}},
      {{150, 72, 4960, 7016}, {155, 77, 4505, 6795}},
      // A printable area told by the printer, narrower on the right than on the left.
      {{150, 72, 4960, 7016, 4500, 6800}, {155, 77, 4345, 6723}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputePrintArea(c.metrics), c.area)
        << c.metrics.physical_offset_x << "," << c.metrics.physical_offset_y;
  }
}

class ReportFrameTest : public ::testing::Test {
 protected:
  ReportFrameTest() : store_("/nonexistent-halvorine-config"), reports_(store_) {}

  // The header of report `report` alone, on the first page of a letter page.
  RecordingPrintCanvas Header(int report) {
    RecordingPrintCanvas canvas(LetterMetrics());
    EXPECT_TRUE(canvas.StartDocument());
    reports_.PrintPageHeader(canvas, LetterArea(), report);
    return canvas;
  }

  platform::ScriptedPrompts prompts_;
  platform::FakeClock clock_ = report_fixture::ClockAt(2026, 3, 7, 14, 5);
  platform::ScopedClockForTesting scoped_clock_{clock_};
  CDacsConfig store_;
  CConfigReports reports_;
};

TEST_F(ReportFrameTest, RefusedDocumentShowsUnableToPrintAndDrawsNothing) {
  RecordingPrintCanvas canvas(LetterMetrics());
  canvas.RefuseDocumentForTesting();
  reports_.PrintReportOn(canvas, 3);
  EXPECT_EQ(prompts_.texts(), std::vector<std::string>{"Unable to Print"});
  EXPECT_TRUE(canvas.calls().empty());
}

TEST_F(ReportFrameTest, DriverPrintsTheReportTheNumberNamesBetweenStartAndEnd) {
  struct Case {
    int report;
    std::string title;  // empty: nothing is drawn
  };
  const Case cases[] = {
      {1, "Halvorine™ System Change History Report"},
      {2, "Halvorine™ System Data Acquisition Report"},
      {3, "Halvorine™ System Alarm Parameter Report"},
      {4, "Halvorine™ System Data Detail Report"},
      {0, ""},
      {5, ""},
      {-1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    RecordingPrintCanvas canvas(PageMetrics{50, 60, 4000, 5000});
    reports_.PrintReportOn(canvas, c.report);
    const auto& calls = canvas.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front().kind, Kind::kStartDocument);
    EXPECT_EQ(calls.back().kind, Kind::kEndDocument);
    if (c.title.empty()) {
      EXPECT_EQ(calls.size(), 2u);
      continue;
    }
    // The title shows that the header ran with the area worked out from these metrics: 3790
    // units wide, narrower than the 4616 the layout is drawn for, so the page is drawn scaled
    // down about the area's corner, and the report lays out in an area of the layout's width.
    std::vector<Call> texts = canvas.CallsOf(Kind::kText);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].text, c.title);
    const double factor = 3790.0 / 4616;
    EXPECT_EQ(texts[0].rect,
              (PrintRect{55, 65 + 500, 55 + 4616, 65 + static_cast<int32_t>(4750 / factor)}));
    EXPECT_DOUBLE_EQ(texts[0].scale.factor, factor);
    EXPECT_EQ(texts[0].scale.x, 55);
    EXPECT_EQ(texts[0].scale.y, 65);
  }
}

TEST_F(ReportFrameTest, HeaderDrawsLogoTitleDescriptionAndTime) {
  store_.SetServerDescription("Cold rooms & freezers, Building 4");
  RecordingPrintCanvas canvas = Header(2);
  const PrintRect area = LetterArea();

  std::vector<Call> pictures = canvas.CallsOf(Kind::kPicture);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].picture, ReportPicture::kLogo);
  EXPECT_EQ(pictures[0].x, area.left + 100);
  EXPECT_EQ(pictures[0].y, area.top + 100);
  // Full width, without the lowest 20 of its 415 rows.
  EXPECT_EQ(pictures[0].width, 1262);
  EXPECT_EQ(pictures[0].height, 395);

  std::vector<Call> texts = canvas.CallsOf(Kind::kText);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].text, "Halvorine™ System Data Acquisition Report");
  EXPECT_EQ(texts[0].rect, (PrintRect{105, 605, 4795, 6295}));
  EXPECT_EQ(texts[0].align, TextAlign::kCenter);
  EXPECT_EQ(texts[0].font, (PrintFont{"Arial", 160, false}));
  EXPECT_EQ(texts[0].color, (PrintColor{0, 204, 255}));

  EXPECT_EQ(texts[1].text, "Cold rooms & freezers, Building 4");
  EXPECT_EQ(texts[1].rect, (PrintRect{105, 805, 4795, 6295}));
  EXPECT_EQ(texts[1].align, TextAlign::kCenter);
  EXPECT_EQ(texts[1].font, (PrintFont{"Arial", 90, false}));
  EXPECT_EQ(texts[1].color, (PrintColor{0, 0, 0}));

  // The 13 trailing blanks move the right-aligned time left; its box starts no further left
  // than the printable area.
  EXPECT_EQ(texts[2].text, "03/07/2026 14:05             ");
  EXPECT_EQ(texts[2].rect, (PrintRect{0, 1005, 4795 - 200, 6295}));
  EXPECT_EQ(texts[2].align, TextAlign::kRight);
  EXPECT_EQ(texts[2].font, (PrintFont{"Arial", 90, false}));
  EXPECT_EQ(texts[2].color, (PrintColor{0, 0, 0}));
  EXPECT_TRUE(prompts_.texts().empty());
}

TEST_F(ReportFrameTest, HeaderTitleByNumber) {
  const std::pair<int, std::string> cases[] = {
      {1, "Halvorine™ System Change History Report"},
      {2, "Halvorine™ System Data Acquisition Report"},
      {3, "Halvorine™ System Alarm Parameter Report"},
      {4, "Halvorine™ System Data Detail Report"},
      {0, ""},
      {7, ""},
  };
  for (const auto& [report, title] : cases) {
    RecordingPrintCanvas canvas(LetterMetrics());
    ASSERT_TRUE(canvas.StartDocument());
    reports_.PrintPageHeader(canvas, LetterArea(), report);
    std::vector<Call> texts = canvas.CallsOf(Kind::kText);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].text, title) << report;
    // The title's byte 0x99 of the old code page is the UTF-8 trade mark sign.
    if (!title.empty()) {
      EXPECT_NE(texts[0].text.find("\xE2\x84\xA2"), std::string::npos);
    }
  }
}

TEST_F(ReportFrameTest, HeaderWithoutLogoStillDrawsItsTexts) {
  RecordingPrintCanvas canvas(LetterMetrics());
  canvas.MarkPictureMissingForTesting(ReportPicture::kLogo);
  ASSERT_TRUE(canvas.StartDocument());
  reports_.PrintPageHeader(canvas, LetterArea(), 4);
  EXPECT_TRUE(canvas.CallsOf(Kind::kPicture).empty());
  std::vector<Call> texts = canvas.CallsOf(Kind::kText);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1].text, "");  // an empty description leaves its line blank
}

// A description wider than the print area wraps at whole words into centred lines, a word
// wider than the area broken; the time of printing and everything under it move down by the
// lines added.
TEST_F(ReportFrameTest, WideDescriptionWrapsWithinThePageAndPushesTheRestDown) {
  const PrintRect area = LetterArea();
  // Nine-point characters are 45 units wide on the recording canvas: 104 to a line.
  const std::string word(150, 'w');
  struct Case {
    std::string description;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Cold rooms", {"Cold rooms"}},
      {std::string(104, 'x'), {std::string(104, 'x')}},
      {"Cold rooms " + word + " tail",
       {"Cold rooms", word.substr(0, 104), word.substr(104) + " tail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    store_.SetServerDescription(c.description);
    RecordingPrintCanvas canvas(LetterMetrics());
    ASSERT_TRUE(canvas.StartDocument());
    const int32_t lower = reports_.PrintPageHeader(canvas, area, 2);
    const int32_t added = static_cast<int32_t>(c.lines.size() - 1) * 120;
    EXPECT_EQ(lower, added);
    std::vector<Call> texts = canvas.CallsOf(Kind::kText);
    ASSERT_EQ(texts.size(), c.lines.size() + 2);
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(texts[1 + i].text, c.lines[i]);
      EXPECT_EQ(texts[1 + i].rect,
                (PrintRect{area.left, area.top + 700 + 120 * static_cast<int32_t>(i), area.right,
                           area.bottom}));
      EXPECT_EQ(texts[1 + i].align, TextAlign::kCenter);
    }
    EXPECT_EQ(texts.back().rect.top, area.top + 900 + added);
  }

  // The report's first page moves down with the time: headings, rule and rows.
  store_.SetServerDescription("Cold rooms " + word + " tail");
  ASSERT_TRUE(store_.AddEntry(report_fixture::Device({})));
  RecordingPrintCanvas canvas(LetterMetrics());
  reports_.PrintReportOn(canvas, 4);
  std::vector<Call> rules = canvas.CallsOf(Kind::kLine);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].y, area.top + 1380 + 240);
  std::vector<Call> texts = canvas.CallsOf(Kind::kText);
  auto name = std::find_if(texts.begin(), texts.end(),
                           [](const Call& call) { return call.text == "Freezer1"; });
  ASSERT_NE(name, texts.end());
  EXPECT_EQ(name->rect.top, area.top + 1620 + 240);
}

TEST_F(ReportFrameTest, BellsStandAtTheirOffsetsYellowMagentaBlueBlue) {
  RecordingPrintCanvas canvas(LetterMetrics());
  ASSERT_TRUE(canvas.StartDocument());
  const PrintRect area = LetterArea();
  reports_.PrintAlarmBells(canvas, area, 10, 20, 30, 40, 50, 60, 70, 80);
  std::vector<Call> pictures = canvas.CallsOf(Kind::kPicture);
  ASSERT_EQ(pictures.size(), 4u);
  const ReportPicture order[] = {ReportPicture::kBellYellow, ReportPicture::kBellMagenta,
                                 ReportPicture::kBellBlue, ReportPicture::kBellBlue};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pictures[i].picture, order[i]) << i;
    EXPECT_EQ(pictures[i].x, area.left + 10 + 20 * i) << i;
    EXPECT_EQ(pictures[i].y, area.top + 20 + 20 * i) << i;
    // Copied whole.
    EXPECT_EQ(pictures[i].width, 189) << i;
    EXPECT_EQ(pictures[i].height, 213) << i;
  }
}

TEST_F(ReportFrameTest, MissingBellIsLeftOut) {
  RecordingPrintCanvas canvas(LetterMetrics());
  canvas.MarkPictureMissingForTesting(ReportPicture::kBellBlue);
  ASSERT_TRUE(canvas.StartDocument());
  reports_.PrintAlarmBells(canvas, LetterArea(), 1, 1, 2, 2, 3, 3, 4, 4);
  std::vector<Call> pictures = canvas.CallsOf(Kind::kPicture);
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0].picture, ReportPicture::kBellYellow);
  EXPECT_EQ(pictures[1].picture, ReportPicture::kBellMagenta);
}

}  // namespace
