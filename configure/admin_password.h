// The Set Administrator Password dialog: a thin Qt dialog over AdminPasswordLogic. Object
// names: okButton, cancelButton, newPasswordEdit, confirmPasswordEdit, showHideNewButton,
// showHideConfirmButton. Tab order as in the template: OK, Cancel, the two fields, the two
// Show/Hide buttons. User-interface thread only.
#pragma once

#include <QDialog>

#include "configure/admin_password_logic.h"
#include "configure/qt_exchange_fields.h"

class CDacsConfig;

class AdminPassword : public QDialog {
  Q_OBJECT

 public:
  // `config` (not owned) receives the new password; it must outlive the dialog.
  explicit AdminPassword(CDacsConfig& config, QWidget* parent = nullptr);
  ~AdminPassword() override;

  // Runs the opening steps, then the dialog modally.
  int exec() override;
  // The opening steps alone (exec() calls it).
  void OnInitDialog();

  QWidget* Control(int id) const { return fields_.Control(id); }

 private:
  void OnBnClickedOk();
  void OnShowHideNewPassword();
  void OnShowHideConfirmPassword();

  CDacsConfig& config_;
  AdminPasswordLogic logic_;
  QtExchangeFields fields_;
};
