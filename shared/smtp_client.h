// One SMTP conversation: greeting, EHLO (HELO as the fallback), AUTH LOGIN when credentials
// are held, MAIL FROM, RCPT TO for each recipient, the message after DATA, QUIT. Progress,
// the sender, recipient and DATA commands, the whole message and the failing step go to the
// daily log at level 1.
//
// With use-SSL the whole conversation is encrypted: implicit TLS on port 465, otherwise
// STARTTLS right after the EHLO reply; a server that does not offer STARTTLS, or whose
// certificate does not verify (system trust store, server name), gets no further command,
// so credentials never travel in clear while use-SSL is set. Without use-SSL it is plain TCP.
//
// Every reply is awaited up to 4 waits of 10 s each, so a silent server costs about 40 s per
// reply: callers run the conversation on a thread that may block that long.
//
// A client is used by one thread at a time and holds no lock; separate clients share nothing
// but the daily log.
#pragma once

#include <chrono>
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
    std::chrono::milliseconds reply_wait{10000};     // one wait for reply data
    int idle_waits = 4;                              // waits without data before a read gives up
    std::chrono::milliseconds idle_pause{50};        // pause after a wait without data
    std::chrono::milliseconds send_wait{1000};       // one wait for the socket to take data
    std::chrono::milliseconds connect_bound{10000};  // name lookup, connect, TLS handshake each
    std::string extra_ca_file;                       // PEM file trusted beside the system's
    int implicit_tls_port = 465;
  };

  // A client without credentials and without connection.
  CSmtpClient();
  // Closes the connection if one is held.
  ~CSmtpClient();
  CSmtpClient(const CSmtpClient&) = delete;
  CSmtpClient& operator=(const CSmtpClient&) = delete;

  // Stores the credentials for AUTH LOGIN (an empty user name counts as credentials);
  // setting them again replaces both.
  void SetCredentials(std::string user, std::string password);

  // Connects to `server` (host name or dotted IPv4 address) on `port`, each of name lookup,
  // connect and TLS handshake bounded by 10 s; reads the greeting and sends EHLO. A
  // connection held before is closed first. True when the connection is made (and, with
  // `useSSL`, encrypted and verified); true does not mean that the server accepted EHLO.
  // False: no connection is held, and a following SendMail fails at its EHLO step.
  bool Connect(const std::string& server, bool useSSL, int port);

  // Closes the connection if one is held.
  void Disconnect();

  // Sends one mail over the connection that Connect made. `from`: the sender, with or without
  // a display name before "<address>"; `to`: one address or several separated by commas
  // (blanks around each are dropped); `subject` and `body` as text (line ends of the body are
  // sent as CR LF). `port` is not used. True when the server accepted the message and QUIT
  // was reached. False when a step was refused or failed, or before anything is sent when
  // `from`, `to` or `subject` holds CR, LF or NUL or `to` names no address; the connection
  // is then closed.
  bool SendMail(const std::string& from, const std::string& to, const std::string& subject,
                const std::string& body, int port);

  // Replaces the time bounds and trust (test-only).
  void SetOptionsForTesting(const TestingOptions& options) { options_ = options; }

 private:
  bool SendAll(const char* data, std::size_t length);
  bool SendText(const std::string& text) { return SendAll(text.data(), text.size()); }
  SmtpReply ReadReply();
  bool StartTls(const std::string& server);
  void Close();
  bool FailureExit(const char* log_line);

  TestingOptions options_;
  bool credentials_present_ = false;
  std::string user_name_;
  std::string password_;
  std::optional<platform::Socket> socket_;
  std::unique_ptr<TlsStream> tls_;
  SmtpReplyReader reader_;
};
