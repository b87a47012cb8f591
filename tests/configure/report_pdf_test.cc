// The reports printed through the Qt printer into PDF files, read back with pdftotext; the
// first page of each is also rendered into a PNG in the build folder for a look by eye.
#include <gtest/gtest.h>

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
    }
    fs::create_directories(fs::path(folder_) / "History/2025/2025_12_24");
    platform::WriteProfileString("2025_12_24", "Reason", "Added the holiday freezer",
                                 folder_ + "/ChangeHistory.cfg");
  }
  ~ReportPdfTest() override {
    std::error_code error;
    fs::remove_all(folder_, error);
  }

  // Prints `report` into <build>/report_pdf/<name>.pdf and returns pdftotext's layout text;
  // renders the first page to <name>-1.png beside it.
  std::string PrintToPdf(int report, const std::string& name) {
    std::string pdf = output_ + "/" + name + ".pdf";
    fs::remove(pdf);
    {
      QPrinter printer(QPrinter::HighResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(pdf));
      printer.setPageSize(QPageSize(QPageSize::Letter));
      QtPrintCanvas canvas(printer);
      reports_.PrintReportOn(canvas, report);
    }
    EXPECT_TRUE(fs::exists(pdf)) << pdf;
    auto text = testing_support::RunProgram("/usr/bin/pdftotext", {"-layout", pdf, "-"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    std::string prefix = output_ + "/" + name;
    auto png = testing_support::RunProgram("/usr/bin/pdftoppm",
                                           {"-png", "-r", "60", "-f", "1", "-l", "1", pdf, prefix});
    EXPECT_EQ(png.exit_code, 0) << png.err;
    EXPECT_TRUE(fs::exists(prefix + "-1.png") || fs::exists(prefix + "-01.png")) << prefix;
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
  auto fonts = testing_support::RunProgram("/usr/bin/pdffonts", {output_ + "/alarm_parameter.pdf"});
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
