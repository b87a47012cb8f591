/*
 * Builds the SMTP settings dialog from the kControls table, converting dialog units to pixels and
 * binding each control that has an id into fields_. Every button and check-box click is forwarded
 * to SmtpServerConfigLogic, which reaches the controls only through fields_, so the ids in
 * kControls must match the ones it uses. exec() loads the values from the configuration before
 * each modal run, and the test button opens CTestEmailDialog over the same configuration.
 */
#include "configure/smtp_server_config.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "configure/dialog_template.h"
#include "configure/test_email_dialog.h"

namespace {

using L = SmtpServerConfigLogic;

// Pixels between a label and the field it names.
constexpr int kLabelGap = 6;

// kDefault is the push button that is the dialog's default; kButton is any other push button.
enum class Kind { kLabel, kEdit, kCheck, kButton, kDefault };

struct ControlSpec {
  int id;  // 0 for a label
  Kind kind;
  const char* text;
  const char* object_name;
  int x, y, width, height;
};

// Template order, which is the tab order.
constexpr ControlSpec kControls[] = {
    {0, Kind::kLabel, "From Email Address:", nullptr, 24, 47, 66, 9},
    {L::kFrom, Kind::kEdit, "", "fromEdit", 98, 47, 199, 12},
    {0, Kind::kLabel, "Smtp Mail Server:", nullptr, 24, 63, 68, 10},
    {L::kServer, Kind::kEdit, "", "serverEdit", 98, 63, 199, 12},
    {L::kLogin, Kind::kCheck, "Login", "loginCheck", 80, 76, 33, 15},
    {L::kSsl, Kind::kCheck, "SSL", "sslCheck", 50, 79, 24, 11},
    {L::kTest, Kind::kButton, "Server-side Email Test", "testButton", 267, 95, 88, 12},
    {0, Kind::kLabel, "Username:", nullptr, 50, 100, 39, 8},
    {L::kUserName, Kind::kEdit, "", "userNameEdit", 90, 98, 85, 13},
    {L::kShowHide, Kind::kButton, "Show/Hide", "showHideButton", 185, 113, 39, 14},
    {0, Kind::kLabel, "Password:", nullptr, 50, 116, 44, 11},
    {L::kPassword, Kind::kEdit, "", "passwordEdit", 90, 114, 85, 12},
    {0, Kind::kLabel, "Last Successful Server-side Mail Test", nullptr, 254, 124, 118, 8},
    {L::kMailPort, Kind::kEdit, "", "mailPortEdit", 146, 132, 43, 14},
    {0, Kind::kLabel, "via Mailserver TCP Port: ", nullptr, 56, 135, 97, 12},
    {L::kLastGoodTest, Kind::kEdit, "", "lastGoodTestEdit", 283, 138, 56, 14},
    {0, Kind::kLabel, "ShowTemplate Settings for Common Mailserver Connections", nullptr, 50, 156,
     202, 11},
    {L::kSendgrid, Kind::kButton, "Sendgrid", "sendgridButton", 28, 172, 83, 14},
    {0, Kind::kLabel,
     "Local and remote Halvorine Monitors initiate alarm notification requests to this "
     "Halvorine Server over TCP Port: ",
     nullptr, 25, 197, 135, 24},
    {L::kAlarmPort, Kind::kEdit, "", "alarmPortEdit", 172, 201, 40, 14},
    {L::kOk, Kind::kDefault, "OK", "okButton", 194, 234, 50, 14},
    {L::kCancel, Kind::kButton, "Cancel", "cancelButton", 262, 233, 50, 14},
};

}  // namespace

CSmtpServerConfig::CSmtpServerConfig(CDacsConfig& config, QWidget* parent)
    : QDialog(parent), config_(config), logic_(config) {
  setObjectName("smtpServerConfig");
  setWindowTitle("Configure Email & Text Alarm Notifications");
  BuildControls();
}

CSmtpServerConfig::~CSmtpServerConfig() = default;

void CSmtpServerConfig::BuildControls() {
  setFont(DialogFont());
  setFixedSize(DialogUnits(0, 0, 401, 264).size());
  TemplateBitmap(167, QRect(7, 15, 217, 15), this);
  TemplateBitmap(171, QRect(7, 31, 386, 8), this);

  // previous chains the tab order. label holds a label only until the next table entry, so only a
  // label listed directly before an edit is moved clear of it.
  QWidget* previous = nullptr;
  QLabel* label = nullptr;
  for (const ControlSpec& spec : kControls) {
    const QString text = QString::fromUtf8(spec.text);
    QWidget* control = nullptr;
    switch (spec.kind) {
      case Kind::kLabel:
        label = TemplateLabel(text, QRect(spec.x, spec.y, spec.width, spec.height), this);
        // Labels get no id, object name or tab stop; continue keeps one as the pending label for
        // the next entry.
        continue;
      case Kind::kEdit:
        control = new QLineEdit(this);
        break;
      case Kind::kCheck:
        control = new QCheckBox(text, this);
        break;
      case Kind::kButton:
      case Kind::kDefault: {
        auto* button = new QPushButton(text, this);
        button->setDefault(spec.kind == Kind::kDefault);
        // With no button auto-default, Enter goes to OK whichever button has focus.
        button->setAutoDefault(false);
        control = button;
        break;
      }
    }
    QRect pixels = DialogUnits(spec.x, spec.y, spec.width, spec.height);
    // Check boxes grow to their text, as one-line labels do.
    if (spec.kind == Kind::kCheck) {
      // The template width is a minimum; a longer caption widens the box to its size hint.
      pixels.setWidth(std::max(pixels.width(), control->sizeHint().width()));
    }
    control->setGeometry(pixels);
    // A label grown to its text keeps clear of the field it names on its row.
    if (label != nullptr && spec.kind == Kind::kEdit &&
        label->geometry().center().y() >= pixels.top() &&
        label->geometry().center().y() <= pixels.bottom() &&
        label->geometry().right() + kLabelGap >= pixels.left()) {
      // Moves the label left so its right edge sits kLabelGap pixels before the field, clamped at
      // the dialog's left edge. The row test compares the label's vertical centre with the field's
      // top and bottom.
      label->move(std::max(0, pixels.left() - kLabelGap - label->width()), label->y());
    }
    label = nullptr;
    if (spec.id == 0) continue;
    control->setObjectName(spec.object_name);
    fields_.Bind(spec.id, control);
    // Tab order follows table order, with labels skipped.
    if (previous != nullptr) setTabOrder(previous, control);
    previous = control;
  }

  // The casts rely on the kinds in kControls: password, user name and last test are edits, login
  // is a check box, and the rest are push buttons.
  auto* password = static_cast<QLineEdit*>(Control(L::kPassword));
  password->setEchoMode(QLineEdit::Password);
  // Sets the mask character through Qt's style-sheet property, which takes a character code.
  password->setStyleSheet("lineedit-password-character: 42");
  // All three start read-only; OnInitDialog then makes the login fields editable when a user name
  // is stored.
  for (int id : {L::kUserName, L::kPassword, L::kLastGoodTest}) {
    static_cast<QLineEdit*>(Control(id))->setReadOnly(true);
  }

  connect(static_cast<QCheckBox*>(Control(L::kLogin)), &QCheckBox::clicked, this,
          &CSmtpServerConfig::OnBnClickedLogin);
  connect(static_cast<QPushButton*>(Control(L::kOk)), &QPushButton::clicked, this,
          &CSmtpServerConfig::OnBnClickedOk);
  connect(static_cast<QPushButton*>(Control(L::kCancel)), &QPushButton::clicked, this,
          &QDialog::reject);
  connect(static_cast<QPushButton*>(Control(L::kShowHide)), &QPushButton::clicked, this,
          &CSmtpServerConfig::OnShowHidePassword);
  connect(static_cast<QPushButton*>(Control(L::kTest)), &QPushButton::clicked, this,
          &CSmtpServerConfig::OnServerSideEmailTest);
  connect(static_cast<QPushButton*>(Control(L::kSendgrid)), &QPushButton::clicked, this,
          &CSmtpServerConfig::OnBnClickedSendgrid);
}

void CSmtpServerConfig::OnInitDialog() { logic_.OnInitDialog(fields_); }

int CSmtpServerConfig::exec() {
  // Runs before every modal run, so reopening the same dialog reloads the values from the
  // configuration.
  OnInitDialog();
  return QDialog::exec();
}

void CSmtpServerConfig::OnBnClickedLogin() { logic_.OnBnClickedLogin(fields_); }

void CSmtpServerConfig::OnBnClickedOk() {
  // The dialog stays open when the logic refuses a field or a port.
  if (logic_.OnBnClickedOk(fields_)) accept();
}

void CSmtpServerConfig::OnShowHidePassword() { logic_.OnShowHidePassword(fields_); }

void CSmtpServerConfig::OnServerSideEmailTest() {
  // The logic calls this only after the fields and the mail port are accepted and the settings are
  // handed to CSmtpSettings.
  logic_.OnServerSideEmailTest(fields_, [this] {
    CTestEmailDialog dialog(config_);
    dialog.exec();
  });
}

void CSmtpServerConfig::OnBnClickedSendgrid() { logic_.OnBnClickedSendgrid(fields_); }
