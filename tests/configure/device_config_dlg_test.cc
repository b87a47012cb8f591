/*
 * Drives CDeviceConfigDlg through QTest on real widgets found by object name. The fixture points
 * CDeviceTypeList at a temporary folder whose deviceTypes.txt has a first line "h" and two device
 * types, and the tests expect four product choices from it. Some tests call OnInitDialog and
 * show() themselves. Others queue an action with WhenShown and then call exec(), so the action
 * runs inside exec's event loop and must end it by accepting, rejecting or calling done(). Prompts
 * are read from ScriptedPrompts, and each test checks the widgets' state, the prompt texts and the
 * dialog's m_entry.
 */
#include "configure/device_config_dlg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "platform/prompts.h"
#include "shared/dacs_config.h"
#include "tests/configure/qt_test_application.h"
#include "tests/fixtures/temp_home.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using L = DeviceConfigLogic;

// Each test gets its own device-type folder; config_ and prompts_ are shared by the dialog and the
// checks.
class DeviceConfigDlgTest : public ::testing::Test {
 protected:
  // The test below shows how a data line is read: choosing "Probe B" yields the measurement type
  // "Humidity" and the units "%RH", so the first column is the type, the second the units and the
  // last the product name.
  DeviceConfigDlgTest() : folder_(testing_support::MakeTempFolder("device-dialog")) {
    CDeviceTypeList::SetProgramFolderForTesting(folder_);
    testing_support::WriteTextFile(
        folder_ + "/deviceTypes.txt",
        "h\nTemperature,Celsius,T,2,Probe A\nHumidity,%RH,H,1,Probe B\n");
  }
  // The folder is reset to an empty path before the files are removed, so a later test never reads
  // from a deleted folder.
  ~DeviceConfigDlgTest() override {
    CDeviceTypeList::SetProgramFolderForTesting("");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Returns null when no QLineEdit has that object name, so a wrong name fails at the first use.
  QLineEdit* Edit(CDeviceConfigDlg& dlg, const char* name) {
    return dlg.findChild<QLineEdit*>(name);
  }

  // Runs `act` once the dialog is up inside exec().
  static void WhenShown(CDeviceConfigDlg& dlg, std::function<void()> act) {
    // The dialog is the timer's context, so the action runs only once an event loop spins (here,
    // exec's) and is dropped if the dialog is destroyed first. A failed ASSERT returns from this
    // lambda only.
    QTimer::singleShot(0, &dlg, [&dlg, act = std::move(act)] {
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
      act();
    });
  }

  std::string folder_;
  CDacsConfig config_{"/nonexistent-config"};
  platform::ScriptedPrompts prompts_;
};

// OnInitDialog is not called here, so this checks the focus chain that the constructor builds
// alone.
TEST_F(DeviceConfigDlgTest, ControlsFollowTheTemplateInTabOrder) {
  CDeviceConfigDlg dlg(config_);
  EXPECT_EQ(dlg.windowTitle(),
            QString("Monitored Device Identification, Data Collection, and Alarm Configuration"));
  const QStringList expected = {"identificationTitle",
                                "nameEdit",
                                "idEdit",
                                "networkTitle",
                                "hostEdit",
                                "portEdit",
                                "hardwareIdEdit",
                                "productList",
                                "valueTypeEdit",
                                "unitsEdit",
                                "precisionEdit",
                                "controlStringEdit",
                                "selectedProductEdit",
                                "calibrationFactorEdit",
                                "rangeTitle",
                                "minimumEdit",
                                "maximumEdit",
                                "thresholdsTitle",
                                "value1HoursEdit",
                                "value1MinutesEdit",
                                "value1SecondsEdit",
                                "value2HoursEdit",
                                "value2MinutesEdit",
                                "value2SecondsEdit",
                                "comm1HoursEdit",
                                "comm1MinutesEdit",
                                "comm1SecondsEdit",
                                "comm2HoursEdit",
                                "comm2MinutesEdit",
                                "comm2SecondsEdit",
                                "okButton",
                                "cancelButton"};
  QStringList chain;
  QWidget* first = dlg.findChild<QWidget*>("identificationTitle");
  ASSERT_NE(first, nullptr);
  // Follows nextInFocusChain from the first title and records only the names listed, stopping once
  // all are found or the chain wraps back to its start.
  for (QWidget* w = first; chain.size() < expected.size(); w = w->nextInFocusChain()) {
    if (expected.contains(w->objectName())) chain << w->objectName();
    if (w->nextInFocusChain() == first) break;
  }
  EXPECT_EQ(chain, expected);
  EXPECT_TRUE(dlg.findChild<QPushButton*>("okButton")->isDefault());
}

// Each field sits on the row of its label, to the label's right.
TEST_F(DeviceConfigDlgTest, EveryFieldStandsBesideItsLabel) {
  CDeviceConfigDlg dlg(config_);
  dlg.OnInitDialog();
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  const std::pair<const char*, const char*> pairs[] = {
      {"Customer Device Name * :", "nameEdit"},
      {"QC ID:", "idEdit"},
      {"IP Address or DNS Hostname * :", "hostEdit"},
      {"TCP Port * :", "portEdit"},
      {"MERO Unique Hardware ID", "hardwareIdEdit"},
      {"QC Data Collection Product/Parameter:", "productList"},
      {"Value Type * :", "valueTypeEdit"},
      {"Value Units * :", "unitsEdit"},
      {"Value Precision * :", "precisionEdit"},
      {"Control Character * :", "controlStringEdit"},
      {"QC Product Selected:", "selectedProductEdit"},
      {"Calibration Factor:", "calibrationFactorEdit"},
      {"Minimum Value:", "minimumEdit"},
      {"Maximum Value:", "maximumEdit"},
      {"Value Alarm Interval 1:", "value1HoursEdit"},
      {"Value Alarm Interval 2:", "value2HoursEdit"},
      {"Comm Alarm Interval 1:", "comm1HoursEdit"},
      {"Comm Alarm Interval 2:", "comm2HoursEdit"}};
  const QList<QLabel*> labels = dlg.findChildren<QLabel*>();
  for (const auto& [text, field_name] : pairs) {
    QLabel* label = nullptr;
    for (QLabel* candidate : labels) {
      if (candidate->text() == QString::fromUtf8(text)) label = candidate;
    }
    ASSERT_NE(label, nullptr) << text;
    auto* field = dlg.findChild<QWidget*>(field_name);
    ASSERT_NE(field, nullptr) << field_name;
    // Both rectangles are mapped into dialog coordinates. The label's vertical centre must fall
    // within the field's height, and its right edge must not pass the field's left edge.
    const QRect l(label->mapTo(&dlg, QPoint(0, 0)), label->size());
    const QRect f(field->mapTo(&dlg, QPoint(0, 0)), field->size());
    EXPECT_TRUE(l.center().y() >= f.top() && l.center().y() <= f.bottom()) << text;
    EXPECT_LE(l.right(), f.left()) << text;
  }
  QStringList texts;
  for (QLabel* label : labels) texts << label->text();
  for (const char* text : {"Hour", "Min", ":", "* =required", "Quillfen Controls MERO", "Icon"}) {
    EXPECT_TRUE(texts.contains(text)) << text;
  }
  // The heading, separator, alarm icon and right-edge pictures are built in.
  for (int number : {139, 169, 170, 171, 177, 178, 179}) {
    // Pictures are labels named "bitmap" plus the number, and each must carry a pixmap that is not
    // null.
    auto* picture = dlg.findChild<QLabel*>(QString("bitmap%1").arg(number));
    ASSERT_NE(picture, nullptr) << number;
    EXPECT_FALSE(picture->pixmap().isNull()) << number;
  }
  // The section titles are read-only line edits, not labels, which is why they sit in the focus
  // chain above.
  const std::pair<const char*, const char*> titles[] = {
      {"identificationTitle", "Monitored Device Identification"},
      {"networkTitle", "Network Data Source"},
      {"rangeTitle", "Allowable Value Range"},
      {"thresholdsTitle", "Alarm Time Thresholds"}};
  for (const auto& [name, title] : titles) {
    EXPECT_EQ(Edit(dlg, name)->text(), QString(title)) << name;
    EXPECT_TRUE(Edit(dlg, name)->isReadOnly()) << name;
  }
  dlg.hide();
}

// The id starts at "1", and typing "Freezer 12" keeps only "Freezer 1" because of the
// nine-character limit. The list starts on the custom product, and choosing "Probe B" fills in the
// units. The values reach m_entry only when OK accepts.
TEST_F(DeviceConfigDlgTest, AnAdministratorAddsADevice) {
  CDeviceConfigDlg dlg(config_);
  WhenShown(dlg, [&] {
    EXPECT_EQ(Edit(dlg, "idEdit")->text(), QString("1"));
    EXPECT_FALSE(Edit(dlg, "comm1SecondsEdit")->isVisible());
    EXPECT_TRUE(Edit(dlg, "valueTypeEdit")->isReadOnly());
    QTest::keyClicks(Edit(dlg, "nameEdit"), "Freezer 12");  // stops at nine characters
    auto* products = dlg.findChild<QComboBox*>("productList");
    EXPECT_EQ(products->count(), 4);
    EXPECT_EQ(products->currentText(), QString(L::kCustomProduct));
    products->setCurrentIndex(products->findText("Probe B"));
    EXPECT_EQ(Edit(dlg, "unitsEdit")->text(), QString("%RH"));
    Edit(dlg, "hardwareIdEdit")->setText("MERO-0042");
    QTest::mouseClick(dlg.findChild<QPushButton*>("okButton"), Qt::LeftButton);
  });
  ASSERT_EQ(dlg.exec(), QDialog::Accepted);
  EXPECT_THAT(prompts_.texts(), IsEmpty());
  EXPECT_EQ(dlg.m_entry.GetPseudoName(), "Freezer 1");
  EXPECT_EQ(dlg.m_entry.GetMeasurementType(), "Humidity");
  EXPECT_EQ(dlg.m_entry.GetQCProduct(), "Probe B");
  EXPECT_EQ(dlg.m_entry.GetHardwareId(), "MERO-0042");
  EXPECT_EQ(dlg.m_entry.GetId(), 1);
}

// A trailing "\r\n" is dropped from a pasted text, so "C-77" stays. A two-line paste is refused
// whole and leaves the earlier text. The port takes "9001" from "9001\n". Only the refused paste
// adds a prompt.
TEST_F(DeviceConfigDlgTest, AHardwareIdPastedFromASpreadsheetLosesItsLineBreak) {
  CDeviceConfigDlg dlg(config_);
  WhenShown(dlg, [&] {
    QTest::keyClicks(Edit(dlg, "nameEdit"), "Freezer");
    auto* products = dlg.findChild<QComboBox*>("productList");
    products->setCurrentIndex(products->findText("Probe A"));
    QLineEdit* hardware_id = Edit(dlg, "hardwareIdEdit");
    hardware_id->selectAll();
    QGuiApplication::clipboard()->setText("C-77\r\n");
    hardware_id->paste();
    EXPECT_EQ(hardware_id->text(), QString("C-77"));
    // Two cells of a column are refused whole, with the message that typed input gets.
    QGuiApplication::clipboard()->setText("C-78\nC-79\n");
    hardware_id->paste();
    EXPECT_EQ(hardware_id->text(), QString("C-77"));
    // Pending events are processed before the prompt list is read.
    QCoreApplication::processEvents();
    EXPECT_THAT(prompts_.texts(),
                ElementsAre("Enter one line of text for MERO Unique Hardware ID."));
    QLineEdit* port = Edit(dlg, "portEdit");
    port->selectAll();
    QGuiApplication::clipboard()->setText("9001\n");
    port->paste();
    EXPECT_EQ(port->text(), QString("9001"));
    QTest::mouseClick(dlg.findChild<QPushButton*>("okButton"), Qt::LeftButton);
  });
  ASSERT_EQ(dlg.exec(), QDialog::Accepted);
  EXPECT_EQ(prompts_.texts().size(), 1u);
  EXPECT_EQ(dlg.m_entry.GetHardwareId(), "C-77");
  EXPECT_EQ(dlg.m_entry.GetIPPort(), 9001);
}

// A paste with an inner line break into the name or the host is refused by name; the field
// keeps its text and the focus.
TEST_F(DeviceConfigDlgTest, APasteWithAnInnerLineBreakSaysWhy) {
  // Each case builds its own ScriptedPrompts and reads only it, so each case sees its own message
  // alone. The field must keep both its text and the focus.
  CDeviceConfigDlg dlg(config_);
  dlg.OnInitDialog();
  dlg.show();
  // Waits for the window to become active rather than merely exposed, because the focus check
  // needs an active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  const struct {
    const char* field;
    const char* paste;
    const char* message;
  } cases[] = {
      {"nameEdit", "Fri\ndge", "Enter one line of text for Customer Device Name."},
      {"hostEdit", "127.0.0.1\r\nx", "Enter one line of text for IP Address or DNS Hostname."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    platform::ScriptedPrompts prompts;
    QLineEdit* edit = Edit(dlg, c.field);
    const QString before = edit->text();
    edit->setFocus();
    QGuiApplication::clipboard()->setText(c.paste);
    edit->paste();
    QCoreApplication::processEvents();
    EXPECT_EQ(edit->text(), before);
    EXPECT_THAT(prompts.texts(), ElementsAre(c.message));
    EXPECT_EQ(QApplication::focusWidget(), edit);
  }
  dlg.hide();
}

// Tab passes the read-only id and the section titles by: there is nothing to type in them.
TEST_F(DeviceConfigDlgTest, TabSkipsTheIdAndTheSectionTitles) {
  CDeviceConfigDlg dlg(config_);
  dlg.OnInitDialog();
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  testing_support::ExpectTabOrder(&dlg, {"nameEdit", "hostEdit", "portEdit"});
  testing_support::ExpectTabOrder(&dlg, {"calibrationFactorEdit", "minimumEdit"});
  testing_support::ExpectTabOrder(&dlg, {"maximumEdit", "value1HoursEdit"});
  // The read-only fields look read-only: the window's colour behind their text.
  for (const char* name : {"idEdit", "identificationTitle", "valueTypeEdit"}) {
    EXPECT_EQ(Edit(dlg, name)->palette().color(QPalette::Base),
              Edit(dlg, name)->palette().color(QPalette::Window))
        << name;
  }
  EXPECT_NE(Edit(dlg, "nameEdit")->palette().color(QPalette::Base),
            Edit(dlg, "nameEdit")->palette().color(QPalette::Window));
  dlg.hide();
}

// Minutes of 60 breaks the 0..59 range, so OK is refused and the dialog stays visible until Cancel
// rejects it. A second exec on the same dialog must still list four products, so showing the
// dialog again does not add the types twice.
TEST_F(DeviceConfigDlgTest, ARefusedOkKeepsTheDialogOpenAndReopeningListsTypesOnce) {
  CDeviceConfigDlg dlg(config_);
  bool open_after_refusal = false;
  WhenShown(dlg, [&] {
    Edit(dlg, "value1MinutesEdit")->setText("60");
    QTest::mouseClick(dlg.findChild<QPushButton*>("okButton"), Qt::LeftButton);
    open_after_refusal = dlg.isVisible();
    QTest::mouseClick(dlg.findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
  });
  EXPECT_EQ(dlg.exec(), QDialog::Rejected);
  EXPECT_TRUE(open_after_refusal);
  EXPECT_THAT(prompts_.texts(), ElementsAre("Enter an integer between 0 and 59."));

  // The second run closes at once; it is needed only to pass through the dialog's setup again.
  WhenShown(dlg, [&] { dlg.reject(); });
  dlg.exec();
  EXPECT_EQ(dlg.findChild<QComboBox*>("productList")->count(), 4);
}

// Enter presses the focused button, as in any dialog; from a field it presses OK.
TEST_F(DeviceConfigDlgTest, EnterPressesTheFocusedButtonElseOk) {
  // enter_in gives the control focus as Tab would and presses Return. If the dialog is still open,
  // done(-1) ends it, so an exec result of -1 means the press did not close the dialog.
  CDeviceConfigDlg dlg(config_);
  // Presses Enter in `control` and reports whether the dialog is still open; closes it.
  auto enter_in = [&](QWidget* control) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    control->setFocus(Qt::TabFocusReason);
    QTest::keyClick(control, Qt::Key_Return);
    if (dlg.isVisible()) dlg.done(-1);
  };
  WhenShown(dlg, [&] {
    QTest::keyClicks(Edit(dlg, "nameEdit"), "Fridge");
    enter_in(dlg.findChild<QPushButton*>("cancelButton"));
  });
  // Return on the focused Cancel button rejects without any prompt.
  EXPECT_EQ(dlg.exec(), QDialog::Rejected);
  EXPECT_THAT(prompts_.texts(), IsEmpty());

  WhenShown(dlg, [&] {
    QTest::keyClicks(Edit(dlg, "nameEdit"), "Fridge");
    enter_in(Edit(dlg, "nameEdit"));
  });
  // Return in the name field presses OK, which refuses the entry and leaves the dialog open for
  // done(-1).
  EXPECT_EQ(dlg.exec(), -1);
  // OK ran: no product chosen, so the record lacks its units.
  EXPECT_THAT(prompts_.texts(), ElementsAre("Invalid data:Units or device type"));
}

// Leaving the minimum with Tab takes the text and shows it again, so " 5 " becomes "5". The
// maximum "high" is refused on leaving: its prompt appears, and the field keeps both the focus and
// its text. The waits allow up to 20000 ms for focus to arrive.
TEST_F(DeviceConfigDlgTest, LeavingTheMinimumTakesAndShowsTheFields) {
  CDeviceConfigDlg dlg(config_);
  dlg.OnInitDialog();
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  QLineEdit* minimum = Edit(dlg, "minimumEdit");
  minimum->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return minimum->hasFocus(); }, 20000));
  minimum->setText(" 5 ");
  QTest::keyClick(minimum, Qt::Key_Tab);
  EXPECT_EQ(minimum->text(), QString("5"));

  QLineEdit* maximum = Edit(dlg, "maximumEdit");
  maximum->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return maximum->hasFocus(); }, 20000));
  maximum->setText("high");
  QTest::keyClick(maximum, Qt::Key_Tab);
  EXPECT_THAT(prompts_.texts(), ElementsAre("Enter an integer."));
  EXPECT_TRUE(maximum->hasFocus());
  EXPECT_EQ(maximum->text(), QString("high"));
  dlg.hide();
}

// HALVORINE_BINARY_DIR comes from the build, mkpath creates the folder when it is missing, and
// grab() renders the shown dialog to the image that is saved.
TEST_F(DeviceConfigDlgTest, WritesAScreenshotIntoTheBuildFolder) {
  CDeviceConfigDlg dlg(config_);
  dlg.OnInitDialog();
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  const QString folder = QString(HALVORINE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(folder);
  EXPECT_TRUE(dlg.grab().save(folder + "/device_editor.png"));
  dlg.hide();
}

}  // namespace
