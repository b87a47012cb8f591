// What the test mail dialog does, apart from its widgets: one SMTP conversation with the
// process-wide mail settings (CSmtpSettings), and on success the date of the last good test
// stored and the configuration saved at once. CTestEmailDialog turns the Send button into a
// call here; tests drive it through MemoryExchangeFields against a real SMTP server.
//
// The conversation runs on the calling (user-interface) thread and blocks it for its
// duration, up to the client's reply waits. Not copyable: the exchange list points at the
// members.
#pragma once

#include <functional>
#include <string>

#include "configure/data_exchange.h"
#include "shared/smtp_client.h"

class CDacsConfig;

class TestEmailLogic {
 public:
  enum Control : int {
    kClose = 1,
    kSend = 1011,
    kMessage = 1054,
    kTo = 1055,
  };

  static constexpr char kPreparedMessage[] =
      "The reception of this message verifies that the Halvorine Server can send email and "
      "text alarm notifications using the configuration parameters that have been entered.";
  static constexpr char kSubject[] = "Halvorine\xe2\x84\xa2 System server-side Mail Test";
  static constexpr char kSuccessText[] =
      "Test email sent sucessfully. Please confirm that you have received it.";
  static constexpr char kFailureText[] =
      "Failed to send test email. Check your email settings and send address and check that "
      "outbound mail is not blocked from this computer.";

  // `config` (not owned) receives the date of a good test and is saved then; it must outlive
  // this object.
  explicit TestEmailLogic(CDacsConfig& config);
  TestEmailLogic(const TestEmailLogic&) = delete;
  TestEmailLogic& operator=(const TestEmailLogic&) = delete;

  // Shows the recipient (empty) and the prepared message.
  void OnInitDialog(ExchangeFields& fields);

  // Send pressed. Takes both fields (a refused recipient, its prompt shown, sends nothing and
  // returns false) and sends one mail through a new client with the
  // settings' server, port and use-SSL; credentials are given when the settings' user name is
  // not empty. `set_busy` (may be empty) is called with true before the conversation and with
  // false after it, before any message. Success: the success message, then today's local
  // date as "mm-dd yyyy" stored as the last good test and the live configuration saved (a
  // failed save then shows kUnableToSaveText). Failure: the failure message; nothing is
  // stored. Returns whether the mail was sent.
  bool SendTestEmail(ExchangeFields& fields, const std::function<void(bool busy)>& set_busy = {});

  // The date text of the last good test for local time `seconds`: "%02d-%02d %04d" of month,
  // day and year.
  static std::string LastGoodTestText(int64_t seconds);

  // Time bounds and trust of the clients made by every TestEmailLogic (test-only); null
  // restores those of the running system.
  static void SetClientOptionsForTesting(const CSmtpClient::TestingOptions* options);

 private:
  CDacsConfig& config_;
  std::string to_;
  std::string message_ = kPreparedMessage;
  DataExchange exchange_;
};
