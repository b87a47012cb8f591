#include "configure/test_email_logic.h"

#include <cstdio>
#include <optional>

#include "configure/config_list_logic.h"
#include "platform/clock.h"
#include "platform/prompts.h"
#include "shared/dacs_config.h"
#include "shared/smtp_settings.h"

namespace {

// Set by tests only, on the user-interface thread.
std::optional<CSmtpClient::TestingOptions>& ClientOptionsForTesting() {
  static std::optional<CSmtpClient::TestingOptions> options;
  return options;
}

}  // namespace

TestEmailLogic::TestEmailLogic(CDacsConfig& config) : config_(config) {
  exchange_.BindText(kTo, &to_, "the recipient (To)");
  exchange_.BindMultiLineText(kMessage, &message_);
}

void TestEmailLogic::OnInitDialog(ExchangeFields& fields) { exchange_.Show(fields); }

bool TestEmailLogic::SendTestEmail(ExchangeFields& fields,
                                   const std::function<void(bool busy)>& set_busy) {
  if (!exchange_.Take(fields).ok) return false;
  const CSmtpSettings& settings = CSmtpSettings::Instance();
  const bool use_ssl = settings.GetUseSSL();
  const int port = settings.GetPort();

  if (set_busy) set_busy(true);
  bool sent = false;
  {
    CSmtpClient client;
    if (ClientOptionsForTesting()) client.SetOptionsForTesting(*ClientOptionsForTesting());
    // As the server's relay does, so that a relay without authentication passes the test
    // exactly when it would serve the server.
    const std::string user_name = settings.GetUsername();
    if (!user_name.empty()) client.SetCredentials(user_name, settings.GetPassword());
    // A failed connection shows up as a failed send.
    client.Connect(settings.GetServer(), use_ssl, port);
    sent = client.SendMail(settings.GetFromEmail(), to_, kSubject, message_, port);
  }
  if (set_busy) set_busy(false);

  if (!sent) {
    platform::ShowPrompt(kFailureText);
    return false;
  }
  platform::ShowPrompt(kSuccessText);
  // The date of the moment the message was dismissed.
  config_.SetSMTPLastGoodTest(LastGoodTestText(platform::NowSeconds()));
  if (!config_.Save(0)) platform::ShowPrompt(kUnableToSaveText);
  return true;
}

std::string TestEmailLogic::LastGoodTestText(int64_t seconds) {
  const platform::Date date = platform::LocalDate(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d %04d", date.month, date.day, date.year);
  return text;
}

void TestEmailLogic::SetClientOptionsForTesting(const CSmtpClient::TestingOptions* options) {
  if (options == nullptr) {
    ClientOptionsForTesting().reset();
  } else {
    ClientOptionsForTesting() = *options;
  }
}
