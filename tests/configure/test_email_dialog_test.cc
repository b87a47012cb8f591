/*
 * Checks that the test dialog's message box keeps its text on one centred line and scrolls
 * horizontally instead of wrapping.
 */
#include "configure/test_email_dialog.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

#include "shared/dacs_config.h"
#include "tests/configure/qt_test_application.h"

namespace {

// The message field scrolls in both directions: its prepared text stays one centred line.
TEST(TestEmailDialogTest, MessageIsCentredWithoutWordWrap) {
  // This test neither loads nor saves the config, so a folder that does not exist is enough to
  // build the dialog.
  CDacsConfig config("/nonexistent-halvorine-config");
  CTestEmailDialog dlg(config);
  auto* message = dlg.findChild<QPlainTextEdit*>("messageEdit");
  ASSERT_NE(message, nullptr);
  const QTextOption option = message->document()->defaultTextOption();
  EXPECT_EQ(option.wrapMode(), QTextOption::NoWrap);
  EXPECT_EQ(option.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  message->setPlainText(
      "The reception of this message verifies that the Halvorine Server can send email and text "
      "alarm notifications using the configuration parameters that have been entered.");
  // Events are processed so the text is laid out before its lines are counted. One line with a
  // positive scroll maximum shows that the long text overflows sideways instead of wrapping.
  QApplication::processEvents();
  QTextLayout* layout = message->document()->firstBlock().layout();
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->lineCount(), 1);
  EXPECT_GT(message->horizontalScrollBar()->maximum(), 0);
}

}  // namespace
