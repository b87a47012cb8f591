// What the e-mail notification settings dialog does, apart from its widgets: the opening
// values from the store, the Login box and the read-only state of the user name and password,
// Show/Hide, the Sendgrid template, the test mail hand-over and OK. CSmtpServerConfig turns
// widget events into calls on this class; tests drive it through MemoryExchangeFields.
//
// The check boxes hold no value of their own: their state is read from the fields ("1" when
// checked) whenever it is needed.
//
// Used on the user-interface thread only. Not copyable: the exchange list points at the
// members.
#pragma once

#include <functional>
#include <string>

#include "configure/data_exchange.h"
#include "shared/password_scrambler.h"

class CDacsConfig;

class SmtpServerConfigLogic {
 public:
  enum Control : int {
    kOk = 1,
    kCancel = 2,
    kShowHide = 1011,
    kTest = 1012,
    kPassword = 1034,
    kServer = 1048,
    kSsl = 1049,
    kLogin = 1050,
    kUserName = 1051,
    kFrom = 1053,
    kSendgrid = 1062,
    kMailPort = 1071,
    kAlarmPort = 1072,
    kLastGoodTest = 1075,
  };

  // The ports a TCP connection can use (the mail port and the alarm-request port).
  static constexpr int kLowestPort = 1;
  static constexpr int kHighestPort = 65535;

  // The longest password that the configuration stores whatever its bytes.
  static constexpr int kMaxPasswordBytes = kMaxStoredMailPasswordBytes;

  // The Sendgrid template: that service's public relay, and a sender address of our domain.
  static constexpr char kSendgridServer[] = "smtp.sendgrid.net";
  static constexpr char kSendgridFrom[] = "notifications@halvorine.example";
  static constexpr char kSendgridUserName[] = "apikey";

  // `config` (not owned) is read at opening and written by OK; it must outlive this object.
  explicit SmtpServerConfigLogic(CDacsConfig& config);
  SmtpServerConfigLogic(const SmtpServerConfigLogic&) = delete;
  SmtpServerConfigLogic& operator=(const SmtpServerConfigLogic&) = delete;

  // The opening steps: values from the store, all shown, the password masked, Login checked
  // with user name and password editable when a user name is stored (clear and read-only
  // otherwise), SSL checked when the store's SSL setting is on.
  void OnInitDialog(ExchangeFields& fields);

  // The Login box changed: user name and password editable when it is checked, read-only
  // when not. Their texts stay.
  void OnBnClickedLogin(ExchangeFields& fields);

  // Takes the fields, then switches the password between clear and masked (the first press
  // after opening shows it). Leaves the password field editable.
  void OnShowHidePassword(ExchangeFields& fields);

  // OK pressed. Takes the fields; when that succeeds, stores them (user name and password
  // emptied when Login is clear) and returns true: the dialog closes with OK. After a refused
  // field (its prompt shown) returns false and the store is unchanged. A mail port or an
  // alarm-request port outside kLowestPort..kHighestPort is refused with the device editor's
  // port prompt, the focus in that port's field.
  bool OnBnClickedOk(ExchangeFields& fields);

  // The test button. Takes the fields, puts them into the process-wide CSmtpSettings (use-SSL
  // as the SSL box stands; user name and password as typed, whatever the Login box), runs
  // `run_test` (the test mail dialog, modally), then shows the store's last good test date
  // with all other values. The store is not written here. After a refused field (its prompt
  // shown), or a mail port outside the TCP range, nothing else happens: the settings are not
  // touched and the test does not run.
  void OnServerSideEmailTest(ExchangeFields& fields, const std::function<void()>& run_test);

  // The Sendgrid template: its message first, then SSL clear, Login checked, user name and
  // password editable, server, from address and user name filled in, then the fields taken.
  // Password and ports stay.
  void OnBnClickedSendgrid(ExchangeFields& fields);

  // The message of the Sendgrid template.
  static std::string SendgridMessage();

 private:
  void SetLoginFieldsReadOnly(ExchangeFields& fields, bool read_only);
  // True when `port`, taken from field `id`, lies in the TCP range; otherwise shows the port
  // prompt, focuses that field and returns false.
  static bool AcceptPort(ExchangeFields& fields, int id, int port);

  CDacsConfig& config_;
  bool password_shown_ = false;
  std::string server_;
  std::string user_name_;
  std::string password_;
  int mail_port_ = 0;
  int alarm_port_ = 0;
  std::string last_good_test_;
  std::string from_;
  DataExchange exchange_;
};
