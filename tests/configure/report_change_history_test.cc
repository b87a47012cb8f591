// The change history report: snapshot days of this and last year with their reasons.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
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
using report_fixture::LetterArea;
using report_fixture::LetterMetrics;

// The font of dates, reasons and column headings. Lines and Headings use it to pick out their
// calls.
const PrintFont kBody{"DejaVu Sans Mono", 85, true};

// One day of the report: its date and the lines of its reason, with where they stand.
struct Line {
  // Page number as the canvas counts it, starting at 1.
  int page = 0;
  // Top of the date text's rectangle.
  int32_t y = 0;
  std::string date;
  std::string reason;  // the first line
  std::string second;  // the second line, if any
  int32_t second_y = 0;
  // Every reason line in print order, kept alongside its top and page at the same index.
  std::vector<std::string> reason_lines;
  std::vector<int32_t> reason_ys;
  std::vector<int> reason_pages;
};

// Where the day lines of a page start: below the headings and the rule.
int32_t FirstLineY(int page) { return LetterArea().top + (page == 1 ? 1820 : 940); }

class ChangeHistoryReportTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order: prompts and clock are in place before the store and
  // report objects are built, and folder_ is set before store_ reads it.
  ChangeHistoryReportTest()
      : folder_(testing_support::MakeTempFolder("report_history")),
        store_(folder_),
        reports_(store_) {}
  ~ChangeHistoryReportTest() override {
    // Taking an error_code keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    fs::remove_all(folder_, error);
  }

  // A snapshot folder History/<yyyy>/<name>, with `reason` in ChangeHistory.cfg unless null.
  void AddDay(const std::string& name, const char* reason = nullptr) {
    // The year folder is the first four characters of the day name, so "2026_03_07" goes under
    // History/2026.
    fs::create_directories(fs::path(folder_) / "History" / name.substr(0, 4) / name);
    if (reason != nullptr) {
      // Reasons live in one file at the folder root, with a section per day name and the key
      // "Reason".
      ASSERT_TRUE(
          platform::WriteProfileString(name, "Reason", reason, folder_ + "/ChangeHistory.cfg"));
    }
  }

  // `n` day names of 2026, newest first from 31 December.
  static std::vector<std::string> Days(int n) {
    std::vector<std::string> names;
    // For example, Days(3) gives 2026_12_31, 2026_12_30 and 2026_12_29.
    platform::Date date{2026, 12, 31};
    for (int i = 0; i < n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%04d_%02d_%02d", date.year, date.month, date.day);
      names.push_back(name);
      date = platform::AddDays(date, -1);
    }
    return names;
  }

  RecordingPrintCanvas Print() {
    RecordingPrintCanvas canvas(LetterMetrics());
    // Prints report 1 on a fresh letter-size recording canvas; the calls recorded are returned
    // with it.
    reports_.PrintReportOn(canvas, 1);
    return canvas;
  }

  // The report's days: date texts at left + 500 and reason texts at left + 1100, below the
  // headings.
  static std::vector<Line> Lines(const RecordingPrintCanvas& canvas) {
    const PrintRect area = LetterArea();
    std::vector<Line> lines;
    for (const Call& call : canvas.CallsOf(Kind::kText)) {
      // Text above the first day line of its page is header or heading, and is skipped.
      if (call.rect.top < FirstLineY(call.page)) continue;
      if (call.rect.left == area.left + 500) {
        Line line;
        line.page = call.page;
        line.y = call.rect.top;
        line.date = call.text;
        lines.push_back(line);
        EXPECT_EQ(call.font, kBody);
        EXPECT_EQ(call.color, (PrintColor{0, 0, 0}));
      } else if (call.rect.left == area.left + 1100) {
        // A reason line before any date is a failure. It is skipped so that lines.back() is never
        // used on an empty vector.
        EXPECT_FALSE(lines.empty());
        if (lines.empty()) continue;
        Line& line = lines.back();
        line.reason_lines.push_back(call.text);
        line.reason_ys.push_back(call.rect.top);
        line.reason_pages.push_back(call.page);
        if (line.reason_lines.size() == 1) line.reason = call.text;
        if (line.reason_lines.size() == 2) {
          line.second = call.text;
          line.second_y = call.rect.top;
        }
      }
    }
    return lines;
  }

  // The heading texts of `page`, in order.
  static std::vector<std::string> Headings(const RecordingPrintCanvas& canvas, int page) {
    std::vector<std::string> texts;
    for (const Call& call : canvas.TextsOnPage(page)) {
      // Only left-aligned body text above the day lines counts, which leaves out the right-aligned
      // "Page N" header of later pages.
      if (call.font == kBody && call.rect.top < FirstLineY(page) &&
          call.align == TextAlign::kLeft) {
        texts.push_back(call.text);
      }
    }
    return texts;
  }

  platform::ScriptedPrompts prompts_;
  // The report reads the date from this clock: 31 December 2026 at 10:00, unless a test moves it.
  platform::FakeClock clock_ = report_fixture::ClockAt(2026, 12, 31, 10, 0);
  platform::ScopedClockForTesting scoped_clock_{clock_};
  std::string folder_;
  CDacsConfig store_;
  CConfigReports reports_;
};

TEST_F(ChangeHistoryReportTest, DaysPrintNewestFirstWithTheirReasons) {
  // Days are added out of order and must print newest first.
  AddDay("2026_03_07", "Added freezer 3 & moved probe");
  AddDay("2026_12_25", "Holiday check");
  AddDay("2026_11_02");  // no reason stored
  RecordingPrintCanvas canvas = Print();
  const PrintRect area = LetterArea();

  std::vector<Call> texts = canvas.CallsOf(Kind::kText);
  // Three header texts and four headings come before any day.
  ASSERT_GE(texts.size(), 7u);
  EXPECT_EQ(texts[0].text, "Halvorine™ System Change History Report");
  // Each heading stands over the start of its column; the dates' heading wraps upwards inside
  // its column.
  const int32_t right = area.right - 300;
  const struct {
    const char* text;
    PrintRect rect;
  } headings[] = {
      {"Admin ", {area.left + 500, area.top + 950, area.left + 1100, area.bottom}},
      {"Configuration ", {area.left + 500, area.top + 1070, area.left + 1100, area.bottom}},
      {"Changes", {area.left + 500, area.top + 1190, area.left + 1100, area.bottom}},
      {"Reason or Explanation", {area.left + 1100, area.top + 1190, right, area.bottom}},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(texts[3 + i].text, headings[i].text);
    EXPECT_EQ(texts[3 + i].rect, headings[i].rect);
    EXPECT_EQ(texts[3 + i].font, kBody);
  }
  std::vector<Call> rules = canvas.CallsOf(Kind::kLine);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].x, area.left + 300);
  EXPECT_EQ(rules[0].x2, area.right - 300);
  EXPECT_EQ(rules[0].y, area.top + 1340);
  EXPECT_EQ(rules[0].y2, area.top + 1340);
  EXPECT_EQ(rules[0].color, (PrintColor{0, 41, 41}));

  std::vector<Line> lines = Lines(canvas);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].date, "12-25 2026");
  EXPECT_EQ(lines[0].reason, "Holiday check");
  EXPECT_EQ(lines[0].y, area.top + 1820);
  EXPECT_EQ(lines[1].date, "11-02 2026");
  EXPECT_EQ(lines[1].reason, "");
  EXPECT_EQ(lines[1].y, area.top + 2060);
  // Months are padded to two places with a blank.
  EXPECT_EQ(lines[2].date, " 3-07 2026");
  EXPECT_EQ(lines[2].reason, "Added freezer 3 & moved probe");
  // Day lines stand 240 apart: 1820, 2060, 2300.
  EXPECT_EQ(lines[2].y, area.top + 2300);
  EXPECT_EQ(canvas.pages(), 1);
  EXPECT_TRUE(prompts_.texts().empty());
}

TEST_F(ChangeHistoryReportTest, JanuaryAddsLastYearAndSkipsWhatIsNotADay) {
  // In January, last year's folder is read too; the 2024 day is still left out.
  clock_.Set(report_fixture::ClockAt(2026, 1, 5).Now());
  AddDay("2026_01_02", "New year");
  AddDay("2025_12_30", "Year end");
  AddDay("2025_06_01", "Summer");
  AddDay("2024_12_31", "Two years old");
  // Each of these names is either not a valid date (month 13, 30 February) or not in the exact
  // yyyy_mm_dd form, so none of them is a day.
  for (const char* name : {"notes", "2025_13_01", "2025_02_30", "2025_6_01x", "2025_06_01_old"}) {
    fs::create_directories(fs::path(folder_) / "History/2025" / name);
  }
  testing_support::WriteTextFile(folder_ + "/History/2025/2025_05_05", "a file, not a folder");

  std::vector<Line> lines = Lines(Print());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].date, " 1-02 2026");
  EXPECT_EQ(lines[0].reason, "New year");
  EXPECT_EQ(lines[1].date, "12-30 2025");
  EXPECT_EQ(lines[2].date, " 6-01 2025");
  EXPECT_EQ(lines[2].reason, "Summer");
  EXPECT_TRUE(prompts_.texts().empty());
}

TEST_F(ChangeHistoryReportTest, WithoutSnapshotsThePageKeepsHeaderHeadingAndRule) {
  RecordingPrintCanvas canvas = Print();
  EXPECT_EQ(canvas.pages(), 1);
  EXPECT_EQ(canvas.CallsOf(Kind::kText).size(), 7u);  // header (3) and headings (4)
  EXPECT_EQ(canvas.CallsOf(Kind::kLine).size(), 1u);
  EXPECT_TRUE(prompts_.texts().empty());

  // A year "folder" that is a file is no folder either.
  testing_support::WriteTextFile(folder_ + "/History/2026", "");
  EXPECT_TRUE(Lines(Print()).empty());
  EXPECT_EQ(Headings(Print(), 1).size(), 4u);
  EXPECT_TRUE(prompts_.texts().empty());
}

TEST_F(ChangeHistoryReportTest, UnreadableYearFolderShowsTheMessage) {
  AddDay("2025_06_01", "Summer");
  fs::create_directories(fs::path(folder_) / "History");
  // A link to itself cannot be opened as a folder, even by root.
  fs::create_directory_symlink("2026", fs::path(folder_) / "History/2026");
  RecordingPrintCanvas canvas = Print();
  // An unreadable year folder shows this message and prints no day, but the page keeps its header,
  // headings and rule.
  EXPECT_EQ(prompts_.texts(),
            std::vector<std::string>{"Can not find any changes in the change history folder. "
                                     "There may not be any changes for this year."});
  EXPECT_TRUE(Lines(canvas).empty());
  EXPECT_EQ(canvas.CallsOf(Kind::kText).size(), 7u);  // header (3) and headings (4)
  EXPECT_EQ(canvas.CallsOf(Kind::kLine).size(), 1u);
}

// Letters cycle a to z, with blanks at the given positions. For example, Letters(5, {2}) is "ab
// de".
std::string Letters(size_t n, std::initializer_list<size_t> blanks) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
  for (size_t at : blanks) text[at] = ' ';
  return text;
}

// The reason column holds 78 characters of the recording canvas: from left + 1100 to 300
// short of the area's right edge.
constexpr size_t kReasonColumn = 78;

TEST_F(ChangeHistoryReportTest, LongReasonsWrapWholeWordsAndBreakOnlyWordsLongerThanTheColumn) {
  std::string accents;
  for (int i = 0; i < 90; ++i) accents += "é";
  std::string accents_78;
  for (int i = 0; i < 78; ++i) accents_78 += "é";

  struct Case {
    const char* what;
    std::string reason;
    std::vector<std::string> lines;
  };
  // Blanks at 10 and 40, total 78 characters: exactly one full line.
  const std::string fits = Letters(78, {10, 40});
  // The word after the blank at 70 runs to 89, past the column, so the line breaks after that
  // blank: 71 characters, then 29.
  const std::string blanks_70_90 = Letters(100, {10, 70, 90});
  const std::string no_blank = Letters(120, {});
  // "abcde " takes line one alone. The 94-letter word after it is longer than the column, so it is
  // cut at 78, leaving 16.
  const std::string long_word_late = Letters(100, {5});
  const Case cases[] = {
      {"78 characters", fits, {fits}},
      {"blank before the column's end",
       blanks_70_90,
       {blanks_70_90.substr(0, 71), blanks_70_90.substr(71)}},
      {"no blank", no_blank, {no_blank.substr(0, 78), no_blank.substr(78)}},
      {"a long word after a short one",
       long_word_late,
       {long_word_late.substr(0, 6), long_word_late.substr(6, 78), long_word_late.substr(84)}},
      {"two-byte characters", accents, {accents_78, accents.substr(accents_78.size())}},
  };
  const PrintRect area = LetterArea();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty history and reasons file.
    fs::remove_all(fs::path(folder_) / "History");
    fs::remove(fs::path(folder_) / "ChangeHistory.cfg");
    AddDay("2026_05_04", c.reason.c_str());
    AddDay("2026_05_01", "next");
    std::vector<Line> lines = Lines(Print());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].reason_lines, c.lines);
    for (size_t i = 0; i < lines[0].reason_ys.size(); ++i) {
      // Reason lines start level with the date at 1820 and stand 120 apart.
      EXPECT_EQ(lines[0].reason_ys[i], area.top + 1820 + 120 * static_cast<int32_t>(i));
    }
    // The next day follows 240 below the last line of the reason.
    EXPECT_EQ(lines[1].y, lines[0].reason_ys.back() + 240);
  }
}

// A reason longer than three lines prints every character once and in order, and nothing of
// the page lies outside the printer's printable area.
TEST_F(ChangeHistoryReportTest, AReasonOfManyLinesPrintsEveryCharacterInsideThePrintableArea) {
  std::string reason =
      "Fridge low limit raised from 2 to 3 after the December audit of cold room B; "
      "Freezer-2 moved to the new building network.";
  // A 100-letter word, longer than the column, must be broken and not dropped.
  reason += " " + std::string(100, 'X') + " ";
  while (reason.size() < 400) reason += "probe check " + std::to_string(reason.size()) + "; ";
  AddDay("2026_12_01", reason.c_str());
  AddDay("2026_11_30", "next");
  RecordingPrintCanvas canvas = Print();
  std::vector<Line> lines = Lines(canvas);
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_GT(lines[0].reason_lines.size(), 3u);
  std::string printed;
  for (const std::string& line : lines[0].reason_lines) {
    printed += line;
    // Blanks at a break draw nothing, so they are trimmed before the width is measured.
    std::string inked = line.substr(0, line.find_last_not_of(' ') + 1);
    EXPECT_LE(canvas.MeasureText(inked), canvas.MeasureText(std::string(kReasonColumn, ' ')))
        << line;
  }
  // Joined, the lines give back the reason exactly, so no character is lost, repeated or moved.
  EXPECT_EQ(printed, reason);
  EXPECT_EQ(lines[1].reason, "next");

  // The printable area of letter paper with 100 units of margin, in the canvas's coordinates.
  const PrintRect printable{0, 0, 5100 - 200, 6600 - 200};
  for (const Call& call : canvas.calls()) {
    if (call.kind == Kind::kText) {
      EXPECT_GE(call.rect.left, printable.left) << call.text;
      EXPECT_GE(call.rect.top, printable.top) << call.text;
      EXPECT_LE(call.rect.right, printable.right) << call.text;
      EXPECT_LE(call.rect.bottom, printable.bottom) << call.text;
      // Even a narrow rectangle must not have its right edge before its left.
      EXPECT_LE(call.rect.left, call.rect.right) << call.text;
    } else if (call.kind == Kind::kLine) {
      for (int32_t x : {call.x, call.x2}) {
        EXPECT_GE(x, printable.left);
        EXPECT_LE(x, printable.right);
      }
    }
  }
}

TEST_F(ChangeHistoryReportTest, SixteenLinesOnTheFirstPageSeventeenAfter) {
  const PrintRect area = LetterArea();
  struct Case {
    int days;
    int pages;
  };
  // Page 1 holds 16 days and each later page 17, so 16 days need one page, 17 and 33 need two, and
  // 34 needs three.
  for (const Case c : {Case{16, 1}, Case{17, 2}, Case{33, 2}, Case{34, 3}}) {
    SCOPED_TRACE(c.days);
    fs::remove_all(fs::path(folder_) / "History");
    for (const std::string& day : Days(c.days)) AddDay(day, "r");
    RecordingPrintCanvas canvas = Print();
    ASSERT_EQ(canvas.pages(), c.pages);
    std::vector<Line> lines = Lines(canvas);
    ASSERT_EQ(lines.size(), static_cast<size_t>(c.days));
    for (int i = 0; i < c.days; ++i) {
      // For example, i = 16 is slot 0 of page 2, and i = 33 is slot 0 of page 3.
      const int page = i < 16 ? 1 : (i - 16) / 17 + 2;
      const int on_page = i < 16 ? i : (i - 16) % 17;
      EXPECT_EQ(lines[i].page, page) << i;
      EXPECT_EQ(lines[i].y, area.top + (page == 1 ? 1820 : 940) + 240 * on_page) << i;
    }
    std::vector<Call> rules = canvas.CallsOf(Kind::kLine);
    // One rule per page.
    ASSERT_EQ(rules.size(), static_cast<size_t>(c.pages));
    for (int page = 2; page <= c.pages; ++page) {
      std::vector<Call> texts = canvas.TextsOnPage(page);
      ASSERT_GE(texts.size(), 2u);
      // Later pages begin with a right-aligned page number, padded with blanks, across the whole
      // area.
      EXPECT_EQ(texts[0].text, "Page " + std::to_string(page) + "              ");
      EXPECT_EQ(texts[0].rect, area);
      EXPECT_EQ(texts[0].align, TextAlign::kRight);
      EXPECT_EQ(Headings(canvas, page),
                (std::vector<std::string>{"Admin ", "Configuration ", "Changes",
                                          "Reason or Explanation"}));
      EXPECT_EQ(rules[page - 1].page, page);
      // On later pages the rule sits at top + 720, against 1340 on page 1.
      EXPECT_EQ(rules[page - 1].y, area.top + 720);
      EXPECT_EQ(rules[page - 1].x, area.left + 300);
    }
  }
}

TEST_F(ChangeHistoryReportTest, TwoLineReasonThatWouldRunPastThePageStartsTheNext) {
  const PrintRect area = LetterArea();
  // The first word has 83 letters, so it is cut at 78. The 5 letters left, the blank and the last
  // 16 letters fit on line two: two lines in all.
  const std::string long_reason = Letters(100, {83});
  struct Case {
    const char* what;
    int days;
    int two_line_at;           // print position of the two-line reason
    std::vector<int> page_of;  // page of each day in print order
  };
  std::vector<int> fit(17, 1);  // two-line reason on lines 15 and 16: fits page 1
  fit[15] = fit[16] = 2;
  std::vector<int> moved(17, 1);  // would take lines 16 and 17: moves to page 2
  moved[15] = moved[16] = 2;
  // Page 2 holds lines 17..33: a two-line reason on 33 and 34 moves to page 3.
  std::vector<int> later(34, 1);
  // Positions 16 to 31 fill page 2's first 16 slots. Position 32 would need slots 17 and 18, so it
  // moves to page 3 with what follows.
  for (int i = 16; i < 34; ++i) later[i] = i < 32 ? 2 : 3;
  const Case cases[] = {
      {"fits", 17, 14, fit},
      {"moved", 17, 15, moved},
      {"moved from page 2", 34, 32, later},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(fs::path(folder_) / "History");
    fs::remove(fs::path(folder_) / "ChangeHistory.cfg");
    std::vector<std::string> days = Days(c.days);
    for (int i = 0; i < c.days; ++i) {
      AddDay(days[i], i == c.two_line_at ? long_reason.c_str() : "r");
    }
    RecordingPrintCanvas canvas = Print();
    std::vector<Line> lines = Lines(canvas);
    ASSERT_EQ(lines.size(), static_cast<size_t>(c.days));
    for (int i = 0; i < c.days; ++i) EXPECT_EQ(lines[i].page, c.page_of[i]) << i;
    const Line& two = lines[c.two_line_at];
    EXPECT_FALSE(two.second.empty());
    // The second reason line stands 120 below the date, on the same page.
    EXPECT_EQ(two.second_y, two.y + 120);
    // Every line stays within its page's 16 or 17 line slots.
    for (const Line& line : lines) {
      int first = line.page == 1 ? 1820 : 940;
      int slots = line.page == 1 ? 16 : 17;
      EXPECT_LT(line.y, area.top + first + 240 * slots);
      if (!line.second.empty()) {
        EXPECT_LT(line.second_y, area.top + first + 240 * slots);
      }
    }
    EXPECT_EQ(canvas.pages(), c.page_of.back());
    std::vector<Call> last_page = canvas.TextsOnPage(canvas.pages());
    ASSERT_FALSE(last_page.empty());
    // Only pages after the first begin with "Page ", so the last page starts with it exactly when
    // there is more than one page.
    EXPECT_EQ(last_page[0].text.rfind("Page ", 0) == 0, canvas.pages() > 1);
  }
}

}  // namespace
