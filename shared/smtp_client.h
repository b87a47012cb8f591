// One SMTP conversation: greeting, EHLO (HELO as the fallback), AUTH LOGIN when credentials
// are held, MAIL FROM, RCPT TO for each recipient, the message after DATA, QUIT. Progress,
// the sender, recipient and DATA commands, the whole message (made printable) and the failing
// step go to the daily log at level 1; every failure that ends an attempt gets a line
// "SMTP <step> failed: <why>" naming what the server answered (made printable, never a
// password or its Base64 form).
//
// With use-SSL the whole conversation is encrypted: implicit TLS on port 465, otherwise
// STARTTLS right after the EHLO reply; a server that does not offer STARTTLS, or whose
// certificate does not verify (system trust store, server name), gets no further command,
// so credentials never travel in clear while use-SSL is set. Without use-SSL it is plain TCP.
//
// Bounded: name lookup, connect and TLS handshake take at most 10 s each; a reply must be
// whole within 40 s however it trickles in, and may hold at most 100 lines or 64 KiB; a
// command or the message must be taken within 40 s; one attempt (Connect and SendMail) ends
// after 120 s in all. The stop check (SetStopCheck) is asked at least every 250 ms during
// every wait. A reply that does not come whole ends the attempt and closes the connection.
// Once the whole message is sent, the server may commit the mail at any moment, so its answer
// is awaited even when the stop comes, for at most 5 s from then.
// The message itself is built by FormatMailMessage (shared/mail_message.h).
//
// A client is used by one thread at a time and holds no lock; separate clients share nothing
// but the daily log.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/socket.h"
#include "shared/smtp_reply.h"

class TlsStream;

class CSmtpClient {
 public:
  // Time bounds and trust for tests; the defaults are those of the running system.
  struct TestingOptions {
    std::chrono::milliseconds connect_bound{10000};   // name lookup, connect, TLS handshake each
    std::chrono::milliseconds reply_bound{40000};     // one whole reply
    std::chrono::milliseconds send_bound{40000};      // one command, or the whole message
    std::chrono::milliseconds attempt_bound{120000};  // from Connect to the end of SendMail
    std::string extra_ca_file;                        // PEM file trusted beside the system's
    int implicit_tls_port = 465;
  };

  // A client without credentials, stop check and connection.
  CSmtpClient();
  // Closes the connection if one is held.
  ~CSmtpClient();
  CSmtpClient(const CSmtpClient&) = delete;
  CSmtpClient& operator=(const CSmtpClient&) = delete;

  // Stores the credentials for AUTH LOGIN (an empty user name counts as credentials);
  // setting them again replaces both.
  void SetCredentials(std::string user, std::string password);

  // `stopping` is asked, on the conversation's thread, at least every 250 ms while the
  // client waits for the network; once it returns true the step under way fails at once
  // ("cut short by the stop") and the connection is closed, except the wait for the answer
  // to the end of the data, which goes on for at most 5 s more. Null: no stop check.
  void SetStopCheck(std::function<bool()> stopping);

  // Connects to `server` (host name or dotted IPv4 address) on `port` within the bounds
  // above, reads the greeting and sends EHLO; starts the attempt's total bound. A connection
  // held before is closed first. True when the connection is made (and, with `useSSL`,
  // encrypted and verified), the server greeted with 220 and answered EHLO (with any code).
  // False: no connection is held, a level-1 line says why, and a following SendMail fails
  // at its EHLO step.
  bool Connect(const std::string& server, bool useSSL, int port);

  // Closes the connection if one is held.
  void Disconnect();

  // Sends one mail over the connection that Connect made. `from`: the sender, with or without
  // a display name before "<address>"; `to`: one address or several separated by commas
  // (blanks around each are dropped); `subject` and `body` as text (line ends of the body are
  // sent as CR LF). `port` is not used. True when the server accepted the message and QUIT
  // was reached. False when a step was refused or failed, or before anything is sent when
  // `from` or `subject` holds CR, LF or NUL or `to` fails MailFieldsProblem
  // (shared/mail_recipients.h); the connection is then closed.
  bool SendMail(const std::string& from, const std::string& to, const std::string& subject,
                const std::string& body, int port);

  // True when the last SendMail failed after the whole message went out without an answer to
  // it: the server may still deliver the mail.
  bool MailMayHaveArrived() const { return mail_may_have_arrived_; }

  // Replaces the time bounds and trust (test-only).
  void SetOptionsForTesting(const TestingOptions& options) { options_ = options; }

 private:
  using Clock = std::chrono::steady_clock;

  // Each within the bounds above; on failure the connection is closed and failure_ says why
  // (nullopt for a reply that did not come whole).
  bool SendText(const std::string& text);
  // With `after_stop` above zero, a stop does not end the read at once but bounds it to that
  // much longer.
  std::optional<SmtpReply> ReadReply(std::chrono::milliseconds after_stop = {});
  std::optional<SmtpReply> Command(const std::string& text);
  // The next wait of a step that must end by `step_deadline`: false (failure_ set) when the
  // stop check says so (unless `heed_stop` is false) or a bound has run out.
  bool NextWait(Clock::time_point step_deadline, const char* timed_out,
                std::chrono::milliseconds step_bound, std::chrono::microseconds* slice,
                bool heed_stop = true);
  bool Stopping() const { return stopping_ && stopping_(); }
  // A connect step's bound: its own, or what is left of the attempt when that is less.
  std::chrono::milliseconds ConnectStepBound() const;
  bool OpenConnection(const std::string& server, int port);
  bool StartTls(const std::string& server);
  // What the server answered, for a log line: printable, cut short, credentials hidden.
  std::string Answer(const std::optional<SmtpReply>& reply) const;
  // Logs "SMTP <step> failed: <why>", then `closing_line` when given; closes; false.
  bool Fail(const std::string& step, const std::string& why, const char* closing_line = nullptr);
  void Close();

  TestingOptions options_;
  std::function<bool()> stopping_;
  bool credentials_present_ = false;
  std::string user_name_;
  std::string password_;
  std::optional<platform::Socket> socket_;
  std::unique_ptr<TlsStream> tls_;
  SmtpReplyReader reader_;
  Clock::time_point attempt_deadline_ = Clock::time_point::max();
  std::string failure_;  // why the last send or reply read failed
  bool mail_may_have_arrived_ = false;
};
