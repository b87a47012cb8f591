/*
 * Builds the Set Administrator Password dialog's widgets, binds each one to a control id in
 * fields_, and forwards the buttons to AdminPasswordLogic, which is handed fields_ rather than the
 * widgets. exec runs the logic's opening steps before the modal loop, so the read-only fields are
 * unlocked and masked by the time they appear. OK closes the dialog only when the logic reports
 * the new password stored in config_. Cancel rejects without touching the configuration.
 */
#include "configure/admin_password.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "configure/dialog_template.h"

namespace {

using L = AdminPasswordLogic;

QLineEdit* PasswordEdit(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setEchoMode(QLineEdit::Password);
  edit->setReadOnly(true);  // made editable by the opening steps
  return edit;
}

QPushButton* Button(const char* text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  return button;
}

}  // namespace

AdminPassword::AdminPassword(CDacsConfig& config, QWidget* parent)
    : QDialog(parent), config_(config) {
  setObjectName("adminPassword");
  setWindowTitle(QString::fromUtf8("Halvorine\xe2\x84\xa2 System Set Administrator Password"));

  // Template order, which is the tab order.
  QPushButton* ok = Button("OK", "okButton", this);
  ok->setDefault(true);
  QPushButton* cancel = Button("Cancel", "cancelButton", this);
  auto* new_label = new QLabel("Enter the New Administrator Password", this);
  QLineEdit* new_password = PasswordEdit("newPasswordEdit", this);
  QLineEdit* confirm_password = PasswordEdit("confirmPasswordEdit", this);
  auto* confirm_label = new QLabel("Confirm the New Administrator Password", this);
  QLabel* separator = DialogBitmap(171, this);
  QLabel* heading = DialogBitmap(172, this);
  auto* rule = new QLabel("must be 8 characters or longer", this);
  QPushButton* show_new = Button("Show/Hide", "showHideNewButton", this);
  QPushButton* show_confirm = Button("Show/Hide", "showHideConfirmButton", this);
  // Each call links one pair, so these calls chain the focusable widgets in turn; labels and
  // pictures stay out of the chain.
  setTabOrder(ok, cancel);
  setTabOrder(cancel, new_password);
  setTabOrder(new_password, confirm_password);
  setTabOrder(confirm_password, show_new);
  setTabOrder(show_new, show_confirm);

  // The ids are AdminPasswordLogic's Control values, and the logic reaches each widget only by
  // looking up its id here.
  fields_.Bind(L::kOk, ok);
  fields_.Bind(L::kCancel, cancel);
  fields_.Bind(L::kNewPassword, new_password);
  fields_.Bind(L::kConfirmPassword, confirm_password);
  fields_.Bind(L::kShowHideNew, show_new);
  fields_.Bind(L::kShowHideConfirm, show_confirm);

  auto* top = new QHBoxLayout;
  top->addWidget(heading);
  top->addStretch(1);
  top->addWidget(rule);
  auto* grid = new QGridLayout;
  grid->addWidget(new_label, 0, 0);
  grid->addWidget(new_password, 0, 1);
  grid->addWidget(show_new, 0, 2);
  grid->addWidget(confirm_label, 1, 0);
  grid->addWidget(confirm_password, 1, 1);
  grid->addWidget(show_confirm, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  // Because it is created with this as parent, this layout becomes the dialog's own and takes over
  // the nested layouts added to it.
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(separator);
  layout->addLayout(grid);
  layout->addLayout(buttons);

  connect(ok, &QPushButton::clicked, this, &AdminPassword::OnBnClickedOk);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(show_new, &QPushButton::clicked, this, &AdminPassword::OnShowHideNewPassword);
  connect(show_confirm, &QPushButton::clicked, this, &AdminPassword::OnShowHideConfirmPassword);
}

AdminPassword::~AdminPassword() = default;

void AdminPassword::OnInitDialog() { logic_.OnInitDialog(fields_); }

// Without OnInitDialog first, the fields would stay read-only as PasswordEdit left them.
int AdminPassword::exec() {
  OnInitDialog();
  return QDialog::exec();
}

// On false the dialog stays open; the logic has already shown any message.
void AdminPassword::OnBnClickedOk() {
  if (logic_.OnBnClickedOk(config_, fields_)) accept();
}

// The logic takes both texts into its strings before toggling, so what was typed is kept.
void AdminPassword::OnShowHideNewPassword() { logic_.OnShowHideNewPassword(fields_); }

void AdminPassword::OnShowHideConfirmPassword() { logic_.OnShowHideConfirmPassword(fields_); }
