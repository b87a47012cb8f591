// The test mail dialog: a thin Qt dialog over TestEmailLogic. Object names: toEdit,
// messageEdit, sendButton, closeButton. Send runs the whole SMTP conversation on the
// user-interface thread under the wait cursor; the dialog stays open after either outcome.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>

#include "configure/qt_exchange_fields.h"
#include "configure/test_email_logic.h"

class CDacsConfig;
class QLabel;

// A label of a dialog template at `units` (dialog units), owned by `parent`. Our fonts are wider
// than the template's, so a one-line label (12 units high or less) grows to its text instead of
// wrapping, and a taller label wraps and grows downwards. Shared with the e-mail settings
// dialog.
QLabel* TemplateLabel(const QString& text, const QRect& units, QWidget* parent);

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
