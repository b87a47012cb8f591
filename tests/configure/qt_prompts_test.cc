/*
 * Checks QtPrompts, which shows a platform prompt as a QMessageBox and turns the button pressed
 * into a PromptAnswer. Show blocks inside the box's modal loop, so each test first arms
 * WhenBoxShown and then calls Show; the timer callback finds the box, inspects it and clicks a
 * button to end the loop. The cases cover Escape and close, plain-text display, caption, icon,
 * default button choice, and installation as the process-wide prompts.
 */
#include "configure/qt_prompts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "tests/configure/qt_test_application.h"

namespace {

using platform::PromptAnswer;
using platform::PromptButtons;
using platform::PromptIcon;

// Runs `act` on the message box once it is shown (polling, generous deadline).
void WhenBoxShown(std::function<void(QMessageBox*)> act,
                  QDeadlineTimer deadline = QDeadlineTimer(20000)) {
  // The 5 ms timer checks again until a message box is the active modal widget. Each retry arms a
  // new timer, so the stack does not grow.
  QTimer::singleShot(5, [act = std::move(act), deadline] {
    // qobject_cast yields null for a modal widget that is not a message box, which simply waits
    // longer.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      act(box);
    } else if (!deadline.hasExpired()) {
      WhenBoxShown(act, deadline);
    }
  });
}

// A Yes/No box has no Cancel, so neither Escape nor closing the window may answer it; only a
// button click can.
TEST(QtPromptsTest, YesNoBoxIgnoresEscapeAndCloseAndAnswersByButton) {
  QtPrompts prompts;
  bool still_shown_after_escape = false;
  bool still_shown_after_close = false;
  QString caption, text, default_button;
  Qt::TextFormat format = Qt::AutoText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  WhenBoxShown([&](QMessageBox* box) {
    caption = box->windowTitle();
    text = box->text();
    format = box->textFormat();
    icon = box->icon();
    default_button = box->defaultButton()->text();
    QTest::keyClick(box, Qt::Key_Escape);
    still_shown_after_escape = box->isVisible();
    box->close();
    still_shown_after_close = box->isVisible();
    // Clicking No ends the modal loop, so Show returns kNo.
    box->button(QMessageBox::No)->click();
  });

  // Default index 1 picks the second button, No. Markup and trailing blanks must reach the box
  // untouched.
  const PromptAnswer answer = prompts.Show("Restart <b>now</b>?\xe2\x84\xa2  ",
                                           PromptButtons::kYesNo, PromptIcon::kQuestion, 1);

  EXPECT_EQ(answer, PromptAnswer::kNo);
  EXPECT_TRUE(still_shown_after_escape);
  EXPECT_TRUE(still_shown_after_close);
  // The caption used when QtPrompts is built without one.
  EXPECT_EQ(caption, QString("HalvorineConfigure"));
  EXPECT_EQ(text, QString::fromUtf8("Restart <b>now</b>?\xe2\x84\xa2  "));
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(icon, QMessageBox::Question);
  // The expected label comes from a fresh box's own No button, so the check holds whatever
  // language Qt uses.
  EXPECT_EQ(
      default_button,
      QMessageBox(QMessageBox::NoIcon, "", "", QMessageBox::No).button(QMessageBox::No)->text());
}

struct EscapeCase {
  PromptButtons buttons;
  PromptAnswer answer;
};

// Escape gives Cancel when the box has it; a box with only OK answers kOk.
TEST(QtPromptsTest, EscapeAnswersCancelOrTheOnlyButton) {
  const EscapeCase cases[] = {
      {PromptButtons::kOk, PromptAnswer::kOk},
      {PromptButtons::kOkCancel, PromptAnswer::kCancel},
      {PromptButtons::kYesNoCancel, PromptAnswer::kCancel},
  };
  QtPrompts prompts("Caption");
  for (const EscapeCase& c : cases) {
    WhenBoxShown([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    // Default index 0 here; Escape does not depend on the default.
    EXPECT_EQ(prompts.Show("Question", c.buttons, PromptIcon::kNone, 0), c.answer);
  }
}

struct ButtonCase {
  PromptButtons buttons;
  QMessageBox::StandardButton pressed;
  PromptAnswer answer;
};

// With default index 1, an OK/Cancel box defaults to Cancel, and both Yes/No kinds default to No.
TEST(QtPromptsTest, EachButtonGivesItsAnswerAndTheDefaultIsTheRequestedOne) {
  const ButtonCase cases[] = {
      {PromptButtons::kOkCancel, QMessageBox::Ok, PromptAnswer::kOk},
      {PromptButtons::kYesNo, QMessageBox::Yes, PromptAnswer::kYes},
      {PromptButtons::kYesNoCancel, QMessageBox::No, PromptAnswer::kNo},
      {PromptButtons::kYesNoCancel, QMessageBox::Cancel, PromptAnswer::kCancel},
  };
  QtPrompts prompts;
  for (const ButtonCase& c : cases) {
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    WhenBoxShown([&](QMessageBox* box) {
      default_button = box->standardButton(box->defaultButton());
      box->button(c.pressed)->click();
    });
    EXPECT_EQ(prompts.Show("Question", c.buttons, PromptIcon::kWarning, 1), c.answer);
    EXPECT_EQ(default_button,
              c.buttons == PromptButtons::kOkCancel ? QMessageBox::Cancel : QMessageBox::No);
  }
}

TEST(QtPromptsTest, InstalledItAnswersShowPrompt) {
  QtPrompts prompts;
  // InstallPrompts returns the prompts it replaces, and they are put back at the end so later
  // tests are unaffected.
  platform::Prompts* previous = platform::InstallPrompts(&prompts);
  WhenBoxShown([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
  // ShowPrompt reaches the installed QtPrompts, so the scheduled click on Yes answers it.
  EXPECT_EQ(platform::ShowPrompt("Sure?", PromptButtons::kYesNo), PromptAnswer::kYes);
  platform::InstallPrompts(previous);
}

}  // namespace
