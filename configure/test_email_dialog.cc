/*
 * Builds the test mail dialog's widgets in code at fixed dialog-unit positions, binds the four
 * controls to TestEmailLogic's ids in fields_, and hands Send to the logic. exec has the logic
 * show its opening values before the modal loop starts. Send runs under the wait cursor, which the
 * logic sets before the conversation and clears after it.
 */
#include "configure/test_email_dialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextOption>

#include "configure/dialog_template.h"

namespace {

using L = TestEmailLogic;

}  // namespace

CTestEmailDialog::CTestEmailDialog(CDacsConfig& config, QWidget* parent)
    : QDialog(parent), logic_(config) {
  setObjectName("testEmailDialog");
  setWindowTitle("Halvorine Server-side Email Test");
  setFont(DialogFont());
  setFixedSize(DialogUnits(0, 0, 267, 241).size());

  TemplateBitmap(180, QRect(15, 17, 149, 13), this);
  TemplateBitmap(181, QRect(7, 32, 243, 7), this);
  TemplateLabel("To:", QRect(19, 54, 15, 12), this);
  auto* to = new QLineEdit(this);
  to->setObjectName("toEdit");
  to->setGeometry(DialogUnits(35, 54, 182, 12));
  TemplateLabel("Wait for a response from this test. It may take a minute or longer.",
                QRect(25, 89, 189, 20), this);
  TemplateLabel(
      "If the result is successful the current configuration is automatically saved. Restart "
      "the Halvorine Server, and define and test alarm notiifcation groups in the Halvorine "
      "Monitor.",
      QRect(26, 114, 186, 33), this);
  TemplateLabel("Test Mesage:", QRect(58, 159, 45, 10), this);
  auto* message = new QPlainTextEdit(this);
  message->setObjectName("messageEdit");
  message->setGeometry(DialogUnits(7, 168, 158, 66));
  // Centred and never wrapped: the default text option carries both, or it would bring back
  // the word wrap that the line wrap mode turned off.
  QTextOption centred(Qt::AlignHCenter);
  centred.setWrapMode(QTextOption::NoWrap);
  message->setLineWrapMode(QPlainTextEdit::NoWrap);
  message->document()->setDefaultTextOption(centred);
  auto* send = new QPushButton("Send", this);
  send->setObjectName("sendButton");
  send->setGeometry(DialogUnits(185, 174, 49, 14));
  // Neither button becomes the default when it takes the focus, so Enter keeps pressing Close
  // rather than starting a send.
  send->setAutoDefault(false);
  auto* close = new QPushButton("Close", this);
  close->setObjectName("closeButton");
  close->setGeometry(DialogUnits(186, 204, 50, 14));
  close->setAutoDefault(false);
  close->setDefault(true);
  setTabOrder(to, message);
  setTabOrder(message, send);
  setTabOrder(send, close);

  // The ids are TestEmailLogic's Control values; the logic reaches each widget only through
  // fields_ under these ids.
  fields_.Bind(L::kTo, to);
  fields_.Bind(L::kMessage, message);
  fields_.Bind(L::kSend, send);
  fields_.Bind(L::kClose, close);

  connect(send, &QPushButton::clicked, this, &CTestEmailDialog::SendTestEmail);
  // Close is the dialog's OK; nothing it could take is looked at.
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

CTestEmailDialog::~CTestEmailDialog() = default;

int CTestEmailDialog::exec() {
  // Shown on each exec, before the loop, so the widgets carry the logic's current to_ and message_
  // when the dialog appears.
  logic_.OnInitDialog(fields_);
  return QDialog::exec();
}

void CTestEmailDialog::SendTestEmail() {
  // The logic calls this with true before the conversation and with false after it, so each
  // override cursor pushed here is popped once.
  logic_.SendTestEmail(fields_, [](bool busy) {
    if (busy) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  });
}
