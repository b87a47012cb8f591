/*
 * Checks QtExchangeFields, which links numbered field ids to Qt controls and moves text between
 * them and the program, and checks how DataExchange reads through it. The fixture builds one
 * window holding two line edits, a plain text edit, a combo box and a check box, and binds them to
 * ids 1 to 5. Each test then sets, types or pastes text and compares what the widgets show with
 * what FieldText returns. Typing, pasting and focus run on real widgets, so the tests rely on the
 * QApplication that qt_test_application.h creates.
 */
#include "configure/qt_exchange_fields.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/prompts.h"
#include "tests/configure/qt_test_application.h"

namespace {

class QtExchangeFieldsTest : public ::testing::Test {
 protected:
  QtExchangeFieldsTest() {
    auto* layout = new QVBoxLayout(&window_);
    edit_ = new QLineEdit;
    second_edit_ = new QLineEdit;
    plain_ = new QPlainTextEdit;
    combo_ = new QComboBox;
    // The empty middle item means "Probe A" sits at index 2, so a match has to be found by text
    // and not by position.
    combo_->addItems({"Custom", "", "Probe A"});
    check_ = new QCheckBox("flag");
    for (QWidget* w :
         std::initializer_list<QWidget*>{edit_, second_edit_, plain_, combo_, check_}) {
      layout->addWidget(w);
    }
    // Ids 1 to 5 are bound here; id 99 is never bound and reads back as empty.
    fields_.Bind(1, edit_);
    fields_.Bind(2, second_edit_);
    fields_.Bind(3, plain_);
    fields_.Bind(4, combo_);
    fields_.Bind(5, check_);
  }

  // fields_ is declared after window_, so it is destroyed first, while the widgets it refers to
  // still exist; the layout gives the widgets to window_, which deletes them.
  QWidget window_;
  QLineEdit* edit_;
  QLineEdit* second_edit_;
  QPlainTextEdit* plain_;
  QComboBox* combo_;
  QCheckBox* check_;
  QtExchangeFields fields_;
};

TEST_F(QtExchangeFieldsTest, TextsPassThroughEveryKindOfControl) {
  // The text goes through unchanged in both directions, trailing blank included.
  const std::string text = "K\xc3\xbchlraum \xe2\x84\xa2 ";
  fields_.SetFieldText(1, text);
  fields_.SetFieldText(3, "line one\nline two");
  fields_.SetFieldText(4, "Probe A");
  // For a check box the text "1" checks it, and FieldText gives "1" back.
  fields_.SetFieldText(5, "1");
  EXPECT_EQ(edit_->text(), QString::fromUtf8(text.c_str()));
  EXPECT_EQ(fields_.FieldText(1), text);
  EXPECT_EQ(fields_.FieldText(3), "line one\nline two");
  EXPECT_EQ(combo_->currentIndex(), 2);
  EXPECT_EQ(fields_.FieldText(4), "Probe A");
  EXPECT_TRUE(check_->isChecked());
  EXPECT_EQ(fields_.FieldText(5), "1");
  // A text that matches no item leaves the current selection as it was.
  fields_.SetFieldText(4, "not listed");
  EXPECT_EQ(combo_->currentIndex(), 2);
  EXPECT_EQ(fields_.FieldText(99), "");
}

TEST_F(QtExchangeFieldsTest, LimitStopsTypingAtTheByteLimit) {
  // Limits count bytes, not characters.
  fields_.LimitFieldText(1, 9);
  fields_.LimitFieldText(3, 5);
  // "Freezer 10" is ten bytes, so the final '0' is refused and nine bytes remain.
  QTest::keyClicks(edit_, "Freezer 10");
  EXPECT_EQ(fields_.FieldText(1), "Freezer 1");
  edit_->clear();
  // Nine characters, ten bytes: the last one cannot be typed.
  QTest::keyClick(edit_, 'K');
  // One key event carries the whole two-byte character. K (1) plus it (2) plus "hlraum" (6) makes
  // nine bytes, so the '1' would make ten.
  QTest::sendKeyEvent(QTest::Click, edit_, Qt::Key_unknown, QString::fromUtf8("\xc3\xbc"),
                      Qt::NoModifier);
  QTest::keyClicks(edit_, "hlraum1");
  EXPECT_EQ(fields_.FieldText(1), "K\xc3\xbchlraum");
  // Text set straight on the plain edit, without typing, still reads back cut to the limit of five
  // bytes.
  plain_->setPlainText("abcdefgh");
  EXPECT_EQ(fields_.FieldText(3), "abcde");
}

// What a paste leaves in a bound line edit: a trailing line break is dropped, a paste with an
// inner one (or a NUL) is refused and the edit keeps its text.
TEST_F(QtExchangeFieldsTest, APasteIntoALineEditKeepsOneLine) {
  struct Case {
    const char* name;
    QString before;
    int cursor;
    QString pasted;
    QString after;
  };
  // Built by concatenation because a NUL inside a string literal would end the text at 'a'.
  const QString nul_inside = QString("a") + QChar(0) + QString("b");
  const Case cases[] = {
      {"trailing LF", "", 0, "C-77\n", "C-77"},
      {"trailing CR LF", "", 0, "C-77\r\n", "C-77"},
      {"trailing CR", "", 0, "C-77\r", "C-77"},
      {"a spreadsheet cell after text", "HW-", 3, "77\r\n", "HW-77"},
      {"trailing LF into the middle", "HW", 1, "x\n", "HxW"},
      {"inner LF", "HW", 2, "a\nb", "HW"},
      {"inner CR", "HW", 2, "a\rb", "HW"},
      {"two rows", "HW", 2, "a\r\nb\r\n", "HW"},
      {"NUL", "HW", 2, nul_inside, "HW"},
      {"line break alone", "HW", 2, "\n", "HW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edit_->setText(c.before);
    edit_->setCursorPosition(c.cursor);
    QGuiApplication::clipboard()->setText(c.pasted);
    // Fails here if the platform clipboard changes the text, rather than in the paste check below.
    ASSERT_EQ(QGuiApplication::clipboard()->text(), c.pasted);
    edit_->paste();
    EXPECT_EQ(edit_->text(), c.after);
  }

  // The limit still counts, after the line break is dropped.
  fields_.LimitFieldText(1, 9);
  edit_->clear();
  QGuiApplication::clipboard()->setText("Freezer 1\n");
  edit_->paste();
  EXPECT_EQ(fields_.FieldText(1), "Freezer 1");
  edit_->clear();
  // A paste over the limit is refused whole rather than cut, so the edit stays empty.
  QGuiApplication::clipboard()->setText("Freezer 10");
  edit_->paste();
  EXPECT_EQ(fields_.FieldText(1), "");

  // A line edit's own validator still applies.
  QLineEdit digits;
  digits.setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), &digits));
  // The validator is set before binding, and the edit's parent owns it.
  fields_.Bind(6, &digits);
  QGuiApplication::clipboard()->setText("8088\r\n");
  digits.paste();
  EXPECT_EQ(digits.text(), "8088");
  digits.clear();
  // "80a" fails the digits validator even after its line break is dropped.
  QGuiApplication::clipboard()->setText("80a\n");
  digits.paste();
  EXPECT_EQ(digits.text(), "");

  // Text set by the program keeps an inner line break, and taking refuses it.
  fields_.SetFieldText(2, "a\nb");
  std::string value = "old";
  DataExchange exchange;
  exchange.BindText(2, &value, "Note");
  // The prompts object records each message shown while it exists.
  platform::ScriptedPrompts prompts;
  // Take refuses the two-line text, leaves value untouched and names the field by its label
  // "Note".
  EXPECT_FALSE(exchange.Take(fields_).ok);
  EXPECT_EQ(value, "old");
  EXPECT_EQ(prompts.texts(), std::vector<std::string>{"Enter one line of text for Note."});
}

TEST_F(QtExchangeFieldsTest, ReadOnlyAndFocusReachTheControls) {
  // The window must be shown and exposed before any control can take the focus.
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  window_.activateWindow();
  fields_.SetFieldReadOnly(1, true);
  // A combo box has no read-only state, so it is disabled instead.
  fields_.SetFieldReadOnly(4, true);
  EXPECT_TRUE(edit_->isReadOnly());
  EXPECT_FALSE(combo_->isEnabled());
  fields_.SetFieldReadOnly(1, false);
  EXPECT_FALSE(edit_->isReadOnly());

  // A refused field gets the focus with its text selected.
  int value = 0;
  DataExchange exchange;
  // Both ids write into the same int. Field 1 parses, and field 2 ("twelve") is the one refused.
  exchange.BindInt(1, &value);
  exchange.BindInt(2, &value);
  fields_.SetFieldText(1, "12");
  fields_.SetFieldText(2, "twelve");
  platform::ScriptedPrompts prompts;
  EXPECT_FALSE(exchange.Take(fields_).ok);
  // The focus may only arrive through the event loop, so the check waits for it for up to 20000
  // ms.
  EXPECT_TRUE(QTest::qWaitFor([&] { return second_edit_->hasFocus(); }, 20000));
  EXPECT_EQ(second_edit_->selectedText(), QString("twelve"));
}

}  // namespace
