/*
 * Turns a form posted to the notification server into one mail. Parse copies the known form keys
 * into fields. Send checks them, builds an SMTP client from the process-wide settings, connects,
 * and calls SendMail up to kAttempts times, disconnecting and reconnecting between tries.
 * RelayMailNotification chains Parse, Send and LogRelayOutcome. It adds a level-1 line when Send
 * failed after an attempt may have delivered the mail.
 */
#include "server/http_mail_receiver.h"

#include "shared/daily_log.h"
#include "shared/mail_recipients.h"
#include "shared/printable_log_text.h"
#include "shared/smtp_settings.h"

namespace {

// A decoded %00 ends the text, as the mail has always been built from C strings.
std::string UpToNul(const std::string& text) { return std::string(text.c_str()); }

}  // namespace

CHttpMailReceiver::CHttpMailReceiver() = default;

void CHttpMailReceiver::Parse(const std::string& body) {
  for (auto& [key, value] : DecodeForm(body)) {
    if (key == "from")
      from_ = std::move(value);
    else if (key == "to")
      to_ = std::move(value);
    else if (key == "subj")
      subj_ = std::move(value);
    else if (key == "client name")
      client_name_ = std::move(value);
    else if (key == "dev_name")
      dev_name_ = std::move(value);
    else if (key == "dev_num")
      dev_num_ = std::move(value);
    else if (key == "body")
      body_ = std::move(value);
  }
}

bool CHttpMailReceiver::Send(const StopCheck& stopping) {
  if (to_.empty() || body_.empty()) return false;
  // Checked as the SMTP client would check them, before any connection: a form it would
  // refuse must not cost eleven conversations.
  if (!MailFieldsProblem(to_, subj_).empty()) return false;

  const CSmtpSettings& settings = CSmtpSettings::Instance();
  CSmtpClient client;
  client.SetOptionsForTesting(smtp_options_);
  client.SetStopCheck(stopping);
  const std::string user = settings.GetUsername();
  if (!user.empty()) client.SetCredentials(user, settings.GetPassword());
  const int port = settings.GetPort();
  const std::string server = settings.GetServer();
  const bool use_ssl = settings.GetUseSSL();
  // Sender and text are cut at the first NUL: a body decoded as "a", NUL, "b" sends just "a".
  const std::string from = UpToNul(settings.GetFromEmail());
  const std::string text = UpToNul(body_);

  // With no server configured no Connect is made, but SendMail is still called on each attempt.
  if (!server.empty()) client.Connect(server, use_ssl, port);
  for (int attempt = 1;; ++attempt) {
    if (client.SendMail(from, to_, subj_, text, port)) return true;
    // Combined with OR, so one attempt that may have delivered keeps the flag through later
    // failures.
    mail_may_have_arrived_ = mail_may_have_arrived_ || client.MailMayHaveArrived();
    // Checked only after a failed attempt, so a stop never costs another reconnect.
    if (stopping && stopping()) {
      WriteLogLevel1("Mail relay cut short by the stop of the service");
      return false;
    }
    // With 11 attempts there are at most 10 reconnects; the last failure returns without
    // Disconnect.
    if (attempt == kAttempts) return false;
    client.Disconnect();
    if (!server.empty()) client.Connect(server, use_ssl, port);
  }
}

void LogRelayOutcome(bool sent, const std::string& body) {
  // The form is the client's text: spelled out, so that it cannot forge log lines.
  WriteLogLevel1((sent ? "Suceeded in sending" : "Failed to send") + PrintableLogText(body));
}

void RelayMailNotification(const std::string& body, const CHttpMailReceiver::StopCheck& stopping) {
  CHttpMailReceiver receiver;
  receiver.Parse(body);
  const bool sent = receiver.Send(stopping);
  LogRelayOutcome(sent, body);
  // Only after a failed send: the form is logged a second time with the warning that the mail may
  // still arrive.
  if (!sent && receiver.mail_may_have_arrived()) {
    WriteLogLevel1(
        "The mail server may still have delivered this mail: it took the whole message but "
        "gave no answer: " +
        PrintableLogText(body));
  }
}
