// The e-mail notification settings dialog: a thin Qt dialog over SmtpServerConfigLogic.
// Controls carry object names (see the .cc) and sit where the template places them; the tab
// order follows the template. The test button runs CTestEmailDialog modally.
//
// User-interface thread only.
#pragma once

#include <QDialog>

#include "configure/qt_exchange_fields.h"
#include "configure/smtp_server_config_logic.h"

class CDacsConfig;

class CSmtpServerConfig : public QDialog {
  Q_OBJECT

 public:
  // `config` (not owned) gives the opening values and receives them on OK; a successful test
  // mail stores its date there and saves it. It must outlive the dialog.
  explicit CSmtpServerConfig(CDacsConfig& config, QWidget* parent = nullptr);
  ~CSmtpServerConfig() override;

  // Runs the opening steps, then the dialog modally. Accepted: the store holds the values.
  int exec() override;
  // The opening steps alone (exec() calls it).
  void OnInitDialog();

  // The control with `id`, or nullptr.
  QWidget* Control(int id) const { return fields_.Control(id); }

 private:
  void BuildControls();
  void OnBnClickedLogin();
  void OnBnClickedOk();
  void OnShowHidePassword();
  void OnServerSideEmailTest();
  void OnBnClickedSendgrid();

  CDacsConfig& config_;
  SmtpServerConfigLogic logic_;
  QtExchangeFields fields_;
};
