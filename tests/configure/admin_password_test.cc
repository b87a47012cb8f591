/*
 * Checks the administrator-password dialog against a temporary home. The logic's OK handler is
 * driven directly to show that a mismatch is checked before the length, that a failed store keeps
 * the old password, and what the check and refusal texts say. The real Qt dialog is then driven by
 * key and mouse events posted from a single-shot timer once exec has started. Prompts are captured
 * by ScriptedPrompts objects, and the tests expect the newest one alive to receive them.
 */
#include "configure/admin_password.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "configure/admin_password_logic.h"
#include "platform/prompts.h"
#include "shared/dacs_config.h"
#include "tests/configure/qt_test_application.h"
#include "tests/fixtures/temp_home.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using L = AdminPasswordLogic;

constexpr char kMismatch[] = "The two passwords do not match. Please reenter. ";
constexpr char kTooShort[] = "The administrator password must be 8 characters or longer. ";
constexpr char kSaved[] = "The administrator password has been saved. ";
constexpr char kRecord[] =
    "Record this password in a secure location. You will need it whenver the Halvorine System "
    "configuration needs to be changed";

class AdminPasswordTest : public ::testing::Test {
 protected:
  // EnsureAdminPassword runs inside its own scoped ScriptedPrompts, so the prompt it raises on a
  // fresh home lands there and prompts_ starts empty for each test; the stored password is then
  // the installation's initial one.
  AdminPasswordTest() : config_(home_.config()) {
    {
      platform::ScriptedPrompts first_start;  // "Initializing Password File"
      config_.EnsureAdminPassword();
    }
  }

  // Fills both exchange fields and runs the OK handler; the result is whether the dialog would
  // close.
  bool PressOk(const std::string& new_password, const std::string& confirmation) {
    fields_.texts[L::kNewPassword] = new_password;
    fields_.texts[L::kConfirmPassword] = confirmation;
    return logic_.OnBnClickedOk(config_, fields_);
  }

  testing_support::TempHome home_;
  CDacsConfig config_;
  AdminPasswordLogic logic_;
  MemoryExchangeFields fields_;
  platform::ScriptedPrompts prompts_;
};

struct OkCase {
  const char* what;
  std::string new_password, confirmation;
  std::vector<std::string> messages;
  bool closes;
};

TEST_F(AdminPasswordTest, OkChecksMismatchBeforeLengthThenStores) {
  // The rows share one config, so a saved row replaces the stored password for the rows after it.
  // A row whose OK fails leaves the old password, so the check of its typed value fails too; a row
  // that saves makes its value the one that checks. Equal values shorter than eight bytes get the
  // length message, unequal ones get the mismatch message whatever their length, and the case
  // named four two-byte characters passes on its eight bytes.
  const OkCase cases[] = {
      {"seven bytes", "abcdefg", "abcdefg", {kTooShort}, false},
      {"both empty", "", "", {kTooShort}, false},
      {"differ in case only", "Abcdefgh", "abcdefgh", {kMismatch}, false},
      {"short and different", "abc", "xyz", {kMismatch}, false},
      {"trailing blank", "abcdefgh ", "abcdefgh", {kMismatch}, false},
      {"four two-byte characters",
       "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f",
       "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f",
       {kSaved, kRecord},
       true},
      {"eight bytes", "abcdefgh", "abcdefgh", {kSaved, kRecord}, true},
  };
  for (const OkCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh ScriptedPrompts for each row, so each row sees only its own messages.
    platform::ScriptedPrompts prompts;
    EXPECT_EQ(PressOk(c.new_password, c.confirmation), c.closes);
    EXPECT_EQ(prompts.texts(), c.messages);
    EXPECT_EQ(CheckTypedAdminPassword(config_, c.new_password), c.closes);
  }
}

TEST_F(AdminPasswordTest, AStoreThatFailsLeavesTheOldPasswordInForce) {
  // A folder that cannot be created: its parent is a file.
  testing_support::WriteTextFile(home_.root() + "/plain-file", "x");
  CDacsConfig broken(home_.root() + "/plain-file/config");
  fields_.texts[L::kNewPassword] = fields_.texts[L::kConfirmPassword] = "larchwood99";
  EXPECT_FALSE(logic_.OnBnClickedOk(broken, fields_));
  EXPECT_THAT(prompts_.texts(),
              ElementsAre("Password was not stored",
                          "There was an error. The administrator password has not been saved. "));
  // The check runs on the fixture's config_, whose file the failed store never reached, so the
  // initial password still holds.
  EXPECT_TRUE(CheckTypedAdminPassword(config_, "pinecastle"));
}

TEST_F(AdminPasswordTest, TheCheckComparesExactlyAndReadsTheFileAgain) {
  EXPECT_TRUE(CheckTypedAdminPassword(config_, "pinecastle"));
  // Case and a trailing blank both count, and an empty entry never matches.
  EXPECT_FALSE(CheckTypedAdminPassword(config_, "PINECASTLE"));
  EXPECT_FALSE(CheckTypedAdminPassword(config_, "pinecastle "));
  EXPECT_FALSE(CheckTypedAdminPassword(config_, ""));

  ASSERT_TRUE(PressOk("larchwood99", "larchwood99"));
  EXPECT_FALSE(CheckTypedAdminPassword(config_, "pinecastle"));
  EXPECT_TRUE(CheckTypedAdminPassword(config_, "larchwood99"));

  // Another store (another run of the utility) changes the file: the next check sees it.
  CDacsConfig other(home_.config());
  ASSERT_TRUE(other.StoreAdminPassword("birchgrove1"));
  EXPECT_TRUE(CheckTypedAdminPassword(config_, "birchgrove1"));
}

// Insert and device-command refusals end by naming the initial password; the refusal to set a new
// password names none.
TEST_F(AdminPasswordTest, RefusalsNameTheInstallationsInitialPassword) {
  EXPECT_EQ(AdminPasswordRefusal(GuardedCommand::kInsert),
            "The administrator password in the administrator password field is not correct. "
            "Please reenter (case sensitive) and try this function again.  The default password "
            "is the word pinecastle in lower case");
  EXPECT_EQ(AdminPasswordRefusal(GuardedCommand::kDeviceCommand),
            "The administrator password in the administrator password field is not correct. "
            "Please enter the password and try this function again.  The default password is "
            "the word pinecastle in lower case");
  EXPECT_EQ(AdminPasswordRefusal(GuardedCommand::kSetAdministratorPassword),
            "Before you can save a new password, you must enter the correct current "
            "administrator password in the administrator password field  ");
}

// No fixture here: with only the installation setting in the temporary home, both refusals name
// that setting's value instead.
TEST(AdminPasswordRefusalTest, NamesTheInitialPasswordSetAtInstallation) {
  testing_support::TempHome home;
  home.SetInstallationSetting("InitialAdminPassword", "hazelmere");
  EXPECT_THAT(AdminPasswordRefusal(GuardedCommand::kInsert),
              ::testing::EndsWith("The default password is the word hazelmere in lower case"));
  EXPECT_THAT(AdminPasswordRefusal(GuardedCommand::kDeviceCommand),
              ::testing::EndsWith("The default password is the word hazelmere in lower case"));
}

TEST_F(AdminPasswordTest, ShowHideFlipsEachFieldOnItsOwn) {
  // OnInitDialog masks both fields and leaves them editable; each Show/Hide call then flips only
  // its own field and keeps the typed text.
  logic_.OnInitDialog(fields_);
  EXPECT_TRUE(fields_.IsMasked(L::kNewPassword));
  EXPECT_TRUE(fields_.IsMasked(L::kConfirmPassword));
  EXPECT_FALSE(fields_.IsReadOnly(L::kNewPassword));
  EXPECT_FALSE(fields_.IsReadOnly(L::kConfirmPassword));

  fields_.texts[L::kNewPassword] = "typed";
  logic_.OnShowHideNewPassword(fields_);
  EXPECT_FALSE(fields_.IsMasked(L::kNewPassword));
  EXPECT_TRUE(fields_.IsMasked(L::kConfirmPassword));
  EXPECT_FALSE(fields_.IsReadOnly(L::kNewPassword));
  EXPECT_EQ(fields_.texts[L::kNewPassword], "typed");
  logic_.OnShowHideNewPassword(fields_);
  EXPECT_TRUE(fields_.IsMasked(L::kNewPassword));
  logic_.OnShowHideConfirmPassword(fields_);
  EXPECT_FALSE(fields_.IsMasked(L::kConfirmPassword));
  EXPECT_TRUE(fields_.IsMasked(L::kNewPassword));
}

TEST_F(AdminPasswordTest, TheDialogStoresATypedPassword) {
  AdminPassword dialog(config_);
  EXPECT_EQ(dialog.windowTitle(),
            QString::fromUtf8("Halvorine\xe2\x84\xa2 System Set Administrator Password"));
  bool open_after_mismatch = false;
  QLineEdit::EchoMode after_show_hide = QLineEdit::Password;
  // Posted with zero delay, the lambda runs only once exec has started the dialog's loop, so it
  // drives the open modal dialog. A mismatched confirmation comes first and must leave the dialog
  // visible; the matching one then accepts it.
  QTimer::singleShot(0, &dialog, [&] {
    auto* new_password = dialog.findChild<QLineEdit*>("newPasswordEdit");
    auto* confirmation = dialog.findChild<QLineEdit*>("confirmPasswordEdit");
    auto* ok = dialog.findChild<QPushButton*>("okButton");
    QTest::keyClicks(new_password, "maplewood7");
    QTest::keyClicks(confirmation, "maplewood8");
    QTest::mouseClick(dialog.findChild<QPushButton*>("showHideNewButton"), Qt::LeftButton);
    after_show_hide = new_password->echoMode();
    QTest::mouseClick(ok, Qt::LeftButton);
    open_after_mismatch = dialog.isVisible();
    confirmation->clear();
    QTest::keyClicks(confirmation, "maplewood7");
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_TRUE(open_after_mismatch);
  EXPECT_EQ(after_show_hide, QLineEdit::Normal);
  EXPECT_THAT(prompts_.texts(), ElementsAre(kMismatch, kSaved, kRecord));
  EXPECT_TRUE(CheckTypedAdminPassword(config_, "maplewood7"));
}

// Enter presses the focused button: Show/Hide shows, Cancel cancels; neither runs OK.
TEST_F(AdminPasswordTest, EnterPressesTheFocusedButton) {
  AdminPassword dialog(config_);
  auto* new_password = dialog.findChild<QLineEdit*>("newPasswordEdit");
  bool shown_after_enter = false;
  // Waiting for the active window lets the key events reach the focused buttons. If Cancel did not
  // close the dialog, done(-1) ends exec so the test cannot hang, and the Rejected expectation
  // then fails.
  QTimer::singleShot(0, &dialog, [&] {
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClicks(new_password, "maplewood7");
    QTest::keyClicks(dialog.findChild<QLineEdit*>("confirmPasswordEdit"), "maplewood7");
    auto* show_hide = dialog.findChild<QPushButton*>("showHideNewButton");
    show_hide->setFocus(Qt::TabFocusReason);
    QTest::keyClick(show_hide, Qt::Key_Return);
    shown_after_enter = new_password->echoMode() == QLineEdit::Normal;
    auto* cancel = dialog.findChild<QPushButton*>("cancelButton");
    cancel->setFocus(Qt::TabFocusReason);
    QTest::keyClick(cancel, Qt::Key_Return);
    if (dialog.isVisible()) dialog.done(-1);
  });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_TRUE(shown_after_enter);
  EXPECT_THAT(prompts_.texts(), IsEmpty());
  // No prompts, and the initial password still in force, show that OK never ran.
  EXPECT_TRUE(CheckTypedAdminPassword(config_, InitialAdminPassword()));
}

// Template order is the tab order; each field stands right of its label and left of its
// Show/Hide button.
TEST_F(AdminPasswordTest, ControlsLabelsAndTabOrderFollowTheTemplate) {
  AdminPassword dialog(config_);
  dialog.OnInitDialog();
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  testing_support::ExpectTabOrder(
      &dialog, {"okButton", "cancelButton", "newPasswordEdit", "confirmPasswordEdit",
                "showHideNewButton", "showHideConfirmButton"});
  // Maps a widget's rectangle into dialog coordinates, so controls in different parent layouts can
  // be compared.
  auto rect_of = [&](QWidget* w) { return QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size()); };
  const struct {
    const char* label;
    const char* field;
    const char* button;
  } rows[] = {
      {"Enter the New Administrator Password", "newPasswordEdit", "showHideNewButton"},
      {"Confirm the New Administrator Password", "confirmPasswordEdit", "showHideConfirmButton"}};
  QStringList texts;
  // Labels are matched on their whole text, so the hint must be one label of exactly that text.
  for (QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("must be 8 characters or longer"));
  for (const auto& row : rows) {
    QLabel* label = nullptr;
    // The last label with exactly the row's text is taken; if none is found, the row fails.
    for (QLabel* candidate : dialog.findChildren<QLabel*>()) {
      if (candidate->text() == row.label) label = candidate;
    }
    ASSERT_NE(label, nullptr) << row.label;
    const QRect l = rect_of(label);
    const QRect f = rect_of(dialog.findChild<QWidget*>(row.field));
    const QRect b = rect_of(dialog.findChild<QPushButton*>(row.button));
    // The label's vertical centre lies within the field's height, and label, field and button
    // stand in that order from left to right.
    EXPECT_TRUE(l.center().y() >= f.top() && l.center().y() <= f.bottom()) << row.label;
    EXPECT_LE(l.right(), f.left()) << row.label;
    EXPECT_LE(f.right(), b.left()) << row.label;
    EXPECT_EQ(dialog.findChild<QPushButton*>(row.button)->text(), QString("Show/Hide"));
  }
  EXPECT_EQ(dialog.findChild<QPushButton*>("okButton")->text(), QString("OK"));
  EXPECT_EQ(dialog.findChild<QPushButton*>("cancelButton")->text(), QString("Cancel"));
  dialog.hide();
}

}  // namespace
