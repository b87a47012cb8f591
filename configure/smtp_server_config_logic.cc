/*
 * Moves the SMTP settings between the configuration, the logic's members and the dialog's fields.
 * exchange_ binds field ids to members: Show copies members to fields, and Take copies fields back
 * and fails on a refused field. OnInitDialog must run first to load the members. OK and the server
 * test take the fields and check ports, then store the values in the configuration or hand them to
 * CSmtpSettings. Check boxes are read and written as field text "1" or "0".
 */
#include "configure/smtp_server_config_logic.h"

#include "configure/device_config_logic.h"
#include "platform/prompts.h"
#include "shared/dacs_config.h"
#include "shared/dacs_entry.h"
#include "shared/smtp_settings.h"

namespace {

// Any text other than "1" counts as unchecked.
bool IsChecked(const ExchangeFields& fields, int id) { return fields.FieldText(id) == "1"; }

void SetChecked(ExchangeFields& fields, int id, bool checked) {
  fields.SetFieldText(id, checked ? "1" : "0");
}

}  // namespace

SmtpServerConfigLogic::SmtpServerConfigLogic(CDacsConfig& config) : config_(config) {
  // The check boxes and the two login fields are controls only; they move no value.
  exchange_.BindText(kServer, &server_, "Smtp Mail Server");
  exchange_.BindText(kUserName, &user_name_, "Username");
  exchange_.BindText(kPassword, &password_, "Password", kMaxPasswordBytes);
  exchange_.BindText(kFrom, &from_, "From Email Address");
  exchange_.BindInt(kMailPort, &mail_port_);
  exchange_.BindInt(kAlarmPort, &alarm_port_);
  exchange_.BindText(kLastGoodTest, &last_good_test_, "Last Successful Server-side Mail Test");
}

void SmtpServerConfigLogic::OnInitDialog(ExchangeFields& fields) {
  server_ = config_.GetSMTPServer();
  user_name_ = config_.GetSMTPUsername();
  password_ = config_.GetSMTPPassword();
  from_ = config_.GetSMTPFromEmail();
  last_good_test_ = config_.GetSMTPLastGoodTest();
  password_shown_ = false;
  mail_port_ = config_.GetSMTPTCPMailPort();
  alarm_port_ = config_.GetMonitorServerAlarmTCPPort();

  exchange_.Show(fields);
  fields.SetFieldMasked(kPassword, true);
  fields.SetFieldReadOnly(kLastGoodTest, true);
  // Login counts as on when a user name is stored, and its fields are editable only then.
  const bool login = !user_name_.empty();
  SetChecked(fields, kLogin, login);
  SetLoginFieldsReadOnly(fields, !login);
  SetChecked(fields, kSsl, config_.IsSMTPUseSSL());
}

void SmtpServerConfigLogic::OnBnClickedLogin(ExchangeFields& fields) {
  SetLoginFieldsReadOnly(fields, !IsChecked(fields, kLogin));
}

void SmtpServerConfigLogic::OnShowHidePassword(ExchangeFields& fields) {
  // Take copies the fields, including the typed password, into the members before the mask
  // changes.
  exchange_.Take(fields);
  fields.SetFieldReadOnly(kPassword, true);
  password_shown_ = !password_shown_;
  fields.SetFieldMasked(kPassword, !password_shown_);
  fields.SetFieldReadOnly(kPassword, false);
}

bool SmtpServerConfigLogic::OnBnClickedOk(ExchangeFields& fields) {
  // A refused field would store the values taken before it beside stale ones after it.
  if (!exchange_.Take(fields).ok || !AcceptPort(fields, kMailPort, mail_port_) ||
      !AcceptPort(fields, kAlarmPort, alarm_port_)) {
    return false;
  }
  // With Login off, the stored credentials are cleared whatever the fields hold.
  if (!IsChecked(fields, kLogin)) {
    user_name_.clear();
    password_.clear();
  }
  config_.SetSMTPSettings(server_, user_name_, password_, from_, IsChecked(fields, kSsl),
                          mail_port_);
  config_.SetMonitorServerAlarmTCPPort(alarm_port_);
  return true;
}

void SmtpServerConfigLogic::OnServerSideEmailTest(ExchangeFields& fields,
                                                  const std::function<void()>& run_test) {
  // Only the mail port is checked here; the alarm port is checked only on OK.
  if (!exchange_.Take(fields).ok) return;
  if (!AcceptPort(fields, kMailPort, mail_port_)) return;
  // The test uses the SSL setting that the server will use.
  CSmtpSettings::Instance().Set(user_name_, password_, server_, from_, IsChecked(fields, kSsl),
                                mail_port_);
  // run_test may be empty; the settings are handed to CSmtpSettings either way.
  if (run_test) run_test();
  // The test may store a new last-good date in the configuration, so it is re-read, and Show
  // rewrites every bound field from the members.
  last_good_test_ = config_.GetSMTPLastGoodTest();
  exchange_.Show(fields);
}

void SmtpServerConfigLogic::OnBnClickedSendgrid(ExchangeFields& fields) {
  platform::ShowPrompt(SendgridMessage());
  SetChecked(fields, kSsl, false);
  SetChecked(fields, kLogin, true);
  SetLoginFieldsReadOnly(fields, false);
  server_ = kSendgridServer;
  fields.SetFieldText(kServer, server_);
  from_ = kSendgridFrom;
  fields.SetFieldText(kFrom, from_);
  user_name_ = kSendgridUserName;
  fields.SetFieldText(kUserName, user_name_);
  // Take pulls the remaining fields, such as the password and ports, into the members so they
  // match what is shown.
  exchange_.Take(fields);
}

// The sender address is appended from kSendgridFrom, the same value written into the From field.
std::string SmtpServerConfigLogic::SendgridMessage() {
  return std::string(
             "Using Sendgrid as your Halvorine\xe2\x84\xa2 alarm notification mail sender you "
             "must provide an apikey that you get from Quillfen Controls as a password. Alarm "
             "notifications will come from ") +
         kSendgridFrom + ".";
}

bool SmtpServerConfigLogic::AcceptPort(ExchangeFields& fields, int id, int port) {
  // Both bounds are inclusive.
  if (port >= kLowestPort && port <= kHighestPort) return true;
  // On a refused port the user sees the shared invalid-data text and focus moves to that port's
  // field.
  platform::ShowPrompt(DeviceConfigLogic::InvalidDataText(kValidationPort));
  fields.FocusField(id);
  return false;
}

void SmtpServerConfigLogic::SetLoginFieldsReadOnly(ExchangeFields& fields, bool read_only) {
  fields.SetFieldReadOnly(kUserName, read_only);
  fields.SetFieldReadOnly(kPassword, read_only);
}
