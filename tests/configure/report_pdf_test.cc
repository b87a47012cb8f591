// The reports printed through the Qt printer into PDF files, read back with pdftotext; the
// first pages of each are also rendered into PNGs in the build folder for a look by eye.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractPrintDialog>
#include <QApplication>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "configure/config_reports.h"
#include "configure/qt_print_canvas.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/prompts.h"
#include "shared/dacs_config.h"
#include "tests/configure/qt_test_application.h"
#include "tests/configure/report_fixture.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_home.h"

namespace {

namespace fs = std::filesystem;
using report_fixture::Device;
using report_fixture::DeviceFields;

// Draws through another canvas and records every call as well: what the printed page must
// hold, wrapped with the printer's own font metrics.
class KeepingCanvas : public RecordingPrintCanvas {
 public:
  explicit KeepingCanvas(PrintCanvas& printer) : printer_(printer) {}
  bool StartDocument() override {
    return printer_.StartDocument() && RecordingPrintCanvas::StartDocument();
  }
  void NewPage() override {
    printer_.NewPage();
    RecordingPrintCanvas::NewPage();
  }
  void EndDocument() override {
    printer_.EndDocument();
    RecordingPrintCanvas::EndDocument();
  }
  PageMetrics GetPageMetrics() const override { return printer_.GetPageMetrics(); }
  void SetFont(const PrintFont& font) override {
    printer_.SetFont(font);
    RecordingPrintCanvas::SetFont(font);
  }
  void SetTextColor(PrintColor color) override {
    printer_.SetTextColor(color);
    RecordingPrintCanvas::SetTextColor(color);
  }
  void DrawText(std::string_view text, const PrintRect& rect, TextAlign align) override {
    printer_.DrawText(text, rect, align);
    RecordingPrintCanvas::DrawText(text, rect, align);
  }
  int32_t MeasureText(std::string_view text) const override { return printer_.MeasureText(text); }
  bool GetPictureSize(ReportPicture picture, int& width, int& height) override {
    return printer_.GetPictureSize(picture, width, height);
  }
  void DrawPicture(ReportPicture picture, int32_t x, int32_t y, int width, int height) override {
    printer_.DrawPicture(picture, x, y, width, height);
    RecordingPrintCanvas::DrawPicture(picture, x, y, width, height);
  }
  void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, PrintColor color,
                int width) override {
    printer_.DrawLine(x1, y1, x2, y2, color, width);
    RecordingPrintCanvas::DrawLine(x1, y1, x2, y2, color, width);
  }
  void SetScale(double factor, int32_t x, int32_t y) override {
    printer_.SetScale(factor, x, y);
    RecordingPrintCanvas::SetScale(factor, x, y);
  }

 private:
  PrintCanvas& printer_;
};

// A reason of more than three lines of its column.
const std::string kLongReason =
    "Fridge low limit raised from 2 to 3 after the December audit of cold room B; Freezer-2 "
    "moved to the new building network. Probe MX-77 replaced, calibration checked against the "
    "reference thermometer; alarm delays of the walk-in shortened to 30 minutes on request of "
    "the pharmacy. "
    "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"
    " end.";

// As long as a device record holds a host name.
const std::string kLongHost = "probe-gateway-17.cold-rooms.example.org";
// Several words, one word, one word: each longer than its column.
const std::string kLongParameter = "Temperature of the upper shelf, rear side";
const std::string kLongUnits = "Degrees-Celsius-at-the-rear-probe";
const std::string kLongHardwareId = "MX-0000-1111-2222-3333";
// Exactly as wide as its column: it prints on one line.
const std::string kFieldWideHardwareId = "HW-1234567";

// The line of `text` that holds `part`; empty when none does.
std::string LineWith(const std::string& text, const std::string& part) {
  size_t at = text.find(part);
  if (at == std::string::npos) return {};
  size_t begin = text.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return text.substr(begin, text.find('\n', at) - begin);
}

class ReportPdfTest : public ::testing::Test {
 protected:
  ReportPdfTest()
      : folder_(testing_support::MakeTempFolder("report_pdf")),
        output_(std::string(HALVORINE_BINARY_DIR) + "/report_pdf"),
        store_(folder_),
        reports_(store_) {
    fs::create_directories(output_);
    store_.SetServerDescription("North Campus Cold Storage");
    // 21 devices: two pages in every device report.
    for (int i = 1; i <= 21; ++i) {
      DeviceFields fields;
      fields.id = i;
      fields.name = "Box" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      // One device with texts far longer than their columns: page 1 of every device report
      // shows them wrapped inside their columns, with the columns beside them in place.
      fields.host = i == 2 ? kLongHost : "10.0.0." + std::to_string(i);
      if (i == 2) {
        fields.parameter = kLongParameter;
        fields.units = kLongUnits;
      }
      fields.port = 8087 + i % 6;
      fields.hardware_id = i % 3 == 0 ? "Entry recommended"
                           : i == 2   ? kLongHardwareId
                           : i == 4   ? kFieldWideHardwareId
                                      : "HW-" + std::to_string(100 + i);
      fields.calibration = -0.5 * i;
      devices_.push_back(fields);
      EXPECT_TRUE(store_.AddEntry(Device(fields)));
    }
    // 18 snapshot days of 2026 and one of 2025: two pages of change history.
    for (int day = 1; day <= 18; ++day) {
      char name[16];
      std::snprintf(name, sizeof name, "2026_04_%02d", day);
      fs::create_directories(fs::path(folder_) / "History/2026" / name);
      std::string reason = "Calibrated probe " + std::to_string(day);
      if (day == 17) reason = kLongReason;
      platform::WriteProfileString(name, "Reason", reason, folder_ + "/ChangeHistory.cfg");
      days_.insert(days_.begin(), {std::string(" 4-") + (name + 8) + " 2026", reason});
    }
    fs::create_directories(fs::path(folder_) / "History/2025/2025_12_24");
    platform::WriteProfileString("2025_12_24", "Reason", "Added the holiday freezer",
                                 folder_ + "/ChangeHistory.cfg");
    days_.push_back({"12-24 2025", "Added the holiday freezer"});
  }
  ~ReportPdfTest() override {
    std::error_code error;
    fs::remove_all(folder_, error);
  }

  // A page set-up of the printer: paper, orientation and margins (negative: the printer's).
  struct Paper {
    QPageSize::PageSizeId size;
    QPageLayout::Orientation orientation;
    double margin_mm;
  };

  // Prints `report` into <name>.pdf in the test's folder, keeping what was drawn in kept_, and
  // returns pdftotext's layout text, pages apart by form feeds. The PDF and its first two
  // pages as PNG at 80 dpi go to <build>/report_pdf for a look by eye, each put in place
  // whole, so that copies of the test running at once do not mix them.
  std::string PrintToPdf(int report, const std::string& name,
                         const Paper& paper = {QPageSize::Letter, QPageLayout::Portrait, -1}) {
    const std::string pdf = folder_ + "/" + name + ".pdf";
    {
      QPrinter printer(QPrinter::HighResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(pdf));
      printer.setPageSize(QPageSize(paper.size));
      printer.setPageOrientation(paper.orientation);
      if (paper.margin_mm >= 0) {
        const double m = paper.margin_mm;
        printer.setPageMargins(QMarginsF(m, m, m, m), QPageLayout::Millimeter);
      }
      QtPrintCanvas canvas(printer);
      kept_ = std::make_unique<KeepingCanvas>(canvas);
      reports_.PrintReportOn(*kept_, report);
    }
    EXPECT_TRUE(fs::exists(pdf)) << pdf;
    auto text = testing_support::RunProgram("/usr/bin/pdftotext", {"-layout", pdf, "-"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    const std::string prefix = folder_ + "/" + name;
    auto png = testing_support::RunProgram("/usr/bin/pdftoppm",
                                           {"-png", "-r", "80", "-f", "1", "-l", "2", pdf, prefix});
    EXPECT_EQ(png.exit_code, 0) << png.err;
    EXPECT_TRUE(fs::exists(prefix + "-1.png") || fs::exists(prefix + "-01.png")) << prefix;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string file = entry.path().filename().string();
      if (file.rfind(name + ".pdf", 0) != 0 && file.rfind(name + "-", 0) != 0) continue;
      const fs::path part = fs::path(output_) / (file + "." + std::to_string(::getpid()));
      fs::copy_file(entry.path(), part, fs::copy_options::overwrite_existing);
      fs::rename(part, fs::path(output_) / file);
    }
    auto info = testing_support::RunProgram("/usr/bin/pdfinfo", {pdf});
    pdf_info_ = info.out;
    return text.out;
  }

  // The page count that pdfinfo reported for the last PDF; -1 when it named none.
  int PageCount() const {
    size_t at = pdf_info_.find("Pages:");
    if (at == std::string::npos) return -1;
    return std::atoi(pdf_info_.c_str() + at + 6);
  }

  static void ExpectContains(const std::string& text, const std::vector<std::string>& parts) {
    for (const std::string& part : parts) {
      EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\n" << text;
    }
  }

  platform::ScriptedPrompts prompts_;
  platform::FakeClock clock_ = report_fixture::ClockAt(2026, 4, 20, 16, 45);
  platform::ScopedClockForTesting scoped_clock_{clock_};
  std::string folder_;
  std::string output_;
  std::string pdf_info_;
  CDacsConfig store_;
  CConfigReports reports_;
  std::unique_ptr<KeepingCanvas> kept_;
  std::vector<DeviceFields> devices_;
  // Date text and reason, in the report's order.
  std::vector<std::pair<std::string, std::string>> days_;
};

TEST_F(ReportPdfTest, AlarmParameterReport) {
  std::string text = PrintToPdf(3, "alarm_parameter");
  ExpectContains(text, {"Halvorine™ System Alarm Parameter Report", "North Campus Cold Storage",
                        "04/20/2026 16:45", "Alarm Threshold Times (hh:mm)", "Minimum", "Maximum",
                        "Stage 1", "Parameter", "Box01", "Temperature", "Celsius", "-30", "0:15",
                        "12:00", "Box15", "Page 2", "Box16"});
  EXPECT_EQ(PageCount(), 2) << pdf_info_;
  EXPECT_TRUE(prompts_.texts().empty());
  // Arial's substitute for the header, a fixed-pitch face for the body.
  auto fonts = testing_support::RunProgram("/usr/bin/pdffonts", {folder_ + "/alarm_parameter.pdf"});
  EXPECT_NE(fonts.out.find("LiberationSans"), std::string::npos) << fonts.out;
  EXPECT_TRUE(fonts.out.find("DejaVuSansMono") != std::string::npos ||
              fonts.out.find("LiberationMono") != std::string::npos)
      << fonts.out;
}

TEST_F(ReportPdfTest, DataAcquisitionReport) {
  std::string text = PrintToPdf(2, "data_acquisition");
  ExpectContains(text, {"Halvorine™ System Data Acquisition Report", "MERO", "Physical",
                        "Unique ID", "IP Address", "TCP Port", "Box01", "HW-101", "10.0.0.1",
                        "8088", "Page 2", "Box21", "10.0.0.21"});
  EXPECT_EQ(text.find("Entry recommended"), std::string::npos);
  EXPECT_EQ(PageCount(), 2) << pdf_info_;
  // The long texts wrap inside their columns, each piece under the last, and the columns
  // beside them keep their places: the TCP port prints after the host name's first line.
  const std::string row = LineWith(text, "Box02");
  ASSERT_NE(row.find("8089", row.find("probe-")), std::string::npos) << row;
  std::vector<std::string> lines;
  for (size_t at = text.find(row); at < text.size() && lines.size() < 6;) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  const std::string texts[] = {kLongParameter, kLongUnits, kLongHardwareId, kLongHost};
  // Where each text starts on the row, and what follows its column there.
  const std::pair<const char*, const char*> columns[] = {
      {"Temperature", "Degrees"}, {"Degrees", "MX-"}, {"MX-", "  2  "}, {"probe-", "8089"}};
  for (size_t c = 0; c < std::size(texts); ++c) {
    const size_t from = row.find(columns[c].first);
    const size_t to = row.find(columns[c].second, from);
    ASSERT_NE(to, std::string::npos) << columns[c].first << "\n" << row;
    std::string printed;
    for (const std::string& line : lines) {
      if (line.size() > from) printed += line.substr(from, to - from);
    }
    std::erase(printed, ' ');
    std::string stored = texts[c];
    std::erase(stored, ' ');
    EXPECT_EQ(printed, stored) << text;
  }
  EXPECT_EQ(text.find("\u2026"), std::string::npos) << text;
  EXPECT_NE(LineWith(text, "Box04").find(kFieldWideHardwareId), std::string::npos) << text;
}

TEST_F(ReportPdfTest, DataDetailReport) {
  std::string text = PrintToPdf(4, "data_detail");
  ExpectContains(text, {"Halvorine™ System Data Detail Report", "Calibration", "Precision",
                        "Factor", "Box01", "-0.5", "Box20", "-10.0", "Page 2", "Box21", "-10.5"});
  EXPECT_EQ(PageCount(), 2) << pdf_info_;
}

TEST_F(ReportPdfTest, ChangeHistoryReport) {
  std::string text = PrintToPdf(1, "change_history");
  ExpectContains(text, {"Halvorine™ System Change History Report", "Admin", "Configuration",
                        "Changes", "Reason or Explanation", "4-18 2026", "Calibrated probe 18",
                        "4-03 2026", "Page 2", "4-01 2026", "12-24 2025",
                        "Added the holiday freezer", "Freezer-2 moved", "the pharmacy.", "end."});
  EXPECT_EQ(PageCount(), 2) << pdf_info_;
  EXPECT_TRUE(prompts_.texts().empty());
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Every value of `rows` (a text per column) is in the printed `text`: whole where it was
// drawn on one line, otherwise each line of it, in order. What was drawn comes from `kept`:
// the rows' lines below each page's rule, their columns told apart by where they start, give
// every value back whole.
void ExpectEveryValuePrinted(const RecordingPrintCanvas& kept, const std::string& text,
                             const std::vector<std::vector<std::string>>& rows) {
  std::map<int, int32_t> rules;
  for (const auto& line : kept.CallsOf(RecordingPrintCanvas::Kind::kLine)) {
    rules[line.page] = line.y;
  }
  std::map<int32_t, std::vector<RecordingPrintCanvas::Call>> columns;
  for (const auto& call : kept.CallsOf(RecordingPrintCanvas::Kind::kText)) {
    if (call.align == TextAlign::kLeft && call.font.tenths_of_point == 85 &&
        call.rect.top > rules[call.page]) {
      columns[call.rect.left].push_back(call);
    }
  }
  ASSERT_FALSE(rows.empty());
  ASSERT_EQ(columns.size(), rows[0].size());
  std::vector<std::string> pages;
  for (size_t at = 0; at <= text.size();) {
    size_t end = std::min(text.find('\f', at), text.size());
    pages.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  size_t c = 0;
  for (const auto& [left, lines] : columns) {
    std::vector<std::string> values;
    for (const auto& row : rows) values.push_back(row[c]);
    std::vector<report_fixture::Piece> pieces = report_fixture::AssignRows(lines, values, c);
    for (size_t r = 0; r < rows.size(); ++r) {
      std::vector<report_fixture::Piece> mine;
      for (const auto& piece : pieces) {
        if (piece.row == r) mine.push_back(piece);
      }
      if (Trimmed(values[r]).empty()) continue;
      ASSERT_FALSE(mine.empty()) << values[r];
      ASSERT_LE(static_cast<size_t>(mine.back().page), pages.size());
      if (mine.size() == 1) {
        EXPECT_NE(pages[mine[0].page - 1].find(Trimmed(values[r])), std::string::npos)
            << "missing on page " << mine[0].page << ": " << values[r] << "\n"
            << pages[mine[0].page - 1];
        continue;
      }
      size_t after = 0;
      int page = mine[0].page;
      for (const auto& piece : mine) {
        if (piece.page != page) after = 0;
        page = piece.page;
        const size_t at = pages[page - 1].find(Trimmed(piece.text), after);
        EXPECT_NE(at, std::string::npos)
            << "missing on page " << page << ": \"" << piece.text << "\" of " << values[r] << "\n"
            << pages[page - 1];
        if (at != std::string::npos) after = at + 1;
      }
    }
    ++c;
  }
}

// On A4 with 25 mm margins the page is scaled down to fit; in landscape, rows break pages by
// the page's height. Either way every value is in the printed text.
TEST_F(ReportPdfTest, EveryValuePrintsWithWideMarginsAndInLandscape) {
  store_.SetServerDescription(
      "North Campus Cold Storage, building 4, basement level: walk-in freezers, pharmacy "
      "fridges and the blood bank, monitored day and night by the facilities team on call");
  struct Setup {
    const char* name;
    Paper paper;
  };
  const Setup setups[] = {
      {"a4_25mm", {QPageSize::A4, QPageLayout::Portrait, 25}},
      {"a4_landscape", {QPageSize::A4, QPageLayout::Landscape, -1}},
      {"a4_landscape_25mm", {QPageSize::A4, QPageLayout::Landscape, 25}},
      {"a4", {QPageSize::A4, QPageLayout::Portrait, -1}},
  };
  const struct {
    int report;
    const char* name;
    std::vector<std::string> (*row)(const DeviceFields&);
  } reports[] = {{2, "data_acquisition", report_fixture::AcquisitionRow},
                 {3, "alarm_parameter", report_fixture::AlarmRow},
                 {4, "data_detail", report_fixture::DetailRow},
                 {1, "change_history", nullptr}};
  for (const Setup& setup : setups) {
    for (const auto& report : reports) {
      SCOPED_TRACE(std::string(setup.name) + " " + report.name);
      const std::string text =
          PrintToPdf(report.report, std::string(report.name) + "_" + setup.name, setup.paper);
      std::vector<std::vector<std::string>> rows;
      if (report.row != nullptr) {
        for (const DeviceFields& device : devices_) rows.push_back(report.row(device));
      } else {
        for (const auto& [date, reason] : days_) rows.push_back({date, reason});
      }
      ExpectEveryValuePrinted(*kept_, text, rows);
      ExpectContains(text, {"North Campus Cold Storage, building 4", "the facilities team on call",
                            "04/20/2026 16:45", "Page 2"});
      EXPECT_EQ(text.find("\u2026"), std::string::npos) << text;
      EXPECT_TRUE(prompts_.texts().empty());
    }
  }
}

TEST_F(ReportPdfTest, UnwritableFileIsUnableToPrint) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(folder_ + "/no/such/folder/report.pdf"));
  QtPrintCanvas canvas(printer);
  reports_.PrintReportOn(canvas, 2);
  EXPECT_EQ(prompts_.texts(), std::vector<std::string>{"Unable to Print"});
}

TEST_F(ReportPdfTest, PrintDialogOffersFilesAndCopiesButNoChoiceOfPagesAndCancelPrintsNothing) {
  bool seen = false;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    seen = true;
    EXPECT_TRUE(dialog->testOption(QAbstractPrintDialog::PrintToFile));
    EXPECT_FALSE(dialog->testOption(QAbstractPrintDialog::PrintSelection));
    EXPECT_FALSE(dialog->testOption(QAbstractPrintDialog::PrintPageRange));
    EXPECT_FALSE(dialog->testOption(QAbstractPrintDialog::PrintCurrentPage));
    // Open the options part of the dialog: the copy count shows there, the choice of pages not.
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      if (button->text().contains("Options") && button->text().contains(">>")) button->click();
    }
    auto* copies = dialog->findChild<QSpinBox*>("copies");
    ASSERT_NE(copies, nullptr);
    EXPECT_TRUE(copies->isVisibleTo(dialog));
    int page_choices = 0;
    for (const char* name : {"printRange", "from", "to", "pagesRadioButton", "pagesLineEdit",
                             "printSelection", "printCurrentPage"}) {
      auto* choice = dialog->findChild<QWidget*>(name);
      if (choice == nullptr) continue;
      ++page_choices;
      EXPECT_FALSE(choice->isVisibleTo(dialog)) << name;
    }
    EXPECT_GT(page_choices, 0);
    dialog->reject();
  });
  timer.start();
  reports_.PrintReport(3);
  timer.stop();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(prompts_.texts().empty());
}

TEST_F(ReportPdfTest, PrintAreaComesFromThePrintersPage) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setPageSize(QPageSize(QPageSize::Letter));
  printer.setPageMargins(QMarginsF(0.25, 0.5, 0.25, 0.5), QPageLayout::Inch);
  QtPrintCanvas canvas(printer);
  PageMetrics metrics = canvas.GetPageMetrics();
  // 600 device units an inch: letter paper is 8.5 x 11 inches.
  EXPECT_EQ(metrics.physical_width, 5100);
  EXPECT_EQ(metrics.physical_height, 6600);
  EXPECT_EQ(metrics.physical_offset_x, 150);
  EXPECT_EQ(metrics.physical_offset_y, 300);
}

}  // namespace
