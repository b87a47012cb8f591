// The test mail dialog: a thin Qt dialog over TestEmailLogic. Object names: toEdit,
// messageEdit, sendButton, closeButton. Send runs the whole SMTP conversation on the
// user-interface thread under the wait cursor; the dialog stays open after either outcome.
//
// User-interface thread only.
#pragma once

#include <QDialog>

#include "configure/qt_exchange_fields.h"
#include "configure/test_email_logic.h"

class CDacsConfig;

class CTestEmailDialog : public QDialog {
  Q_OBJECT

 public:
  // `config` (not owned) receives the date of a good test and is saved then; it must outlive
  // the dialog. The mail settings come from CSmtpSettings.
  explicit CTestEmailDialog(CDacsConfig& config, QWidget* parent = nullptr);
  ~CTestEmailDialog() override;

  // Shows the opening values, then runs the dialog modally. The result carries no meaning.
  int exec() override;

  // The control with `id`, or nullptr.
  QWidget* Control(int id) const { return fields_.Control(id); }

 private:
  void SendTestEmail();

  TestEmailLogic logic_;
  QtExchangeFields fields_;
};
