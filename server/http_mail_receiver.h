// The mail relay of the HTTP notification server: a form posted to /notify.php becomes one
// mail, sent with the process's SMTP settings (CSmtpSettings) through CSmtpClient.
//
// Runs on a worker of the relay queue (RelayQueue), after the HTTP reply has gone out; a
// receiver lives for one form and is used by that thread only. Each attempt is bounded (see
// CSmtpClient); the caller's stop check ends an attempt in progress within a second (or, once
// the whole message is with the server, within 5 s of waiting for its answer) and ends the
// retries.
#pragma once

#include <functional>
#include <string>

#include "server/http_parser.h"
#include "shared/smtp_client.h"

class CHttpMailReceiver : public HttpParser {
 public:
  // True when the server is stopping: asked during every wait of an attempt (at least every
  // 250 ms) and between attempts. Called on the relay's thread.
  using StopCheck = std::function<bool()>;

  // Attempts of one mail: the first and ten retries.
  static constexpr int kAttempts = 11;

  CHttpMailReceiver();

  // Fills the fields from the posted form: the keys "from", "to", "subj", "client name",
  // "dev_name", "dev_num" and "body" (exact letter case; a key that comes again replaces the
  // earlier value; other keys are ignored).
  void Parse(const std::string& body);

  // Sends the mail to "to" with subject "subj" and text "body", from the configured sender
  // address ("from" of the form is not used). Nothing is sent, and no connection is made,
  // when "to" or "body" is empty or MailFieldsProblem (shared/mail_recipients.h) refuses
  // "to" and "subj" (CR, LF or NUL in the subject, no recipient, a recipient that is not one
  // plain address). Makes up to kAttempts attempts, reconnecting between them. Once
  // `stopping` (when given) returns true, the attempt in progress ends within a second (within
  // 5 s while it awaits the answer to the whole message), no further one starts, and a
  // level-1 line says that the relay was cut short by the stop. True when an attempt
  // succeeded.
  bool Send(const StopCheck& stopping = nullptr);

  // True after a failed Send of which an attempt sent the whole message and got no answer to
  // it: the mail server may still deliver the mail.
  bool mail_may_have_arrived() const { return mail_may_have_arrived_; }

  const std::string& from() const { return from_; }
  const std::string& to() const { return to_; }
  const std::string& subj() const { return subj_; }
  const std::string& client_name() const { return client_name_; }
  const std::string& dev_name() const { return dev_name_; }
  const std::string& dev_num() const { return dev_num_; }
  const std::string& body() const { return body_; }

  // Time bounds and trust of the SMTP client (test-only).
  void SetSmtpOptionsForTesting(const CSmtpClient::TestingOptions& options) {
    smtp_options_ = options;
  }

 private:
  std::string from_;
  std::string to_;
  std::string subj_;
  std::string client_name_;
  std::string dev_name_;
  std::string dev_num_;
  std::string body_;
  bool mail_may_have_arrived_ = false;
  CSmtpClient::TestingOptions smtp_options_;
};

// The whole relay of one body posted to /notify.php, as a relay worker runs it after the HTTP
// reply: parse, send, then the outcome line of LogRelayOutcome, and after a failure whose mail
// may still arrive (mail_may_have_arrived) a level-1 line that says so, with the form. Blocks
// for the whole conversation; `stopping` (when given) is the server's stop check.
void RelayMailNotification(const std::string& body,
                           const CHttpMailReceiver::StopCheck& stopping = nullptr);

// The relay's level-1 outcome line: "Suceeded in sending" (`sent`) or "Failed to send",
// followed directly by the form `body` as received, made printable (PrintableLogText). Also
// the line of a form that never reached a relay. Safe from any thread.
void LogRelayOutcome(bool sent, const std::string& body);
