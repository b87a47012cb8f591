/*
 * Sends one mail over SMTP with bounded waits on a socket that may move into TLS. Connect
 * resolves, opens and reads the greeting, and turns on TLS either at once on the implicit-TLS port
 * or by STARTTLS after EHLO. SendMail then says EHLO again, may log in with AUTH LOGIN, and sends
 * MAIL FROM, each RCPT TO, DATA and the dot-stuffed message. Every send and read waits through
 * NextWait, which slices waits into at most 250 ms, looks at the stop and keeps both a per-step
 * bound and the whole attempt's deadline set in Connect.
 */
#include "shared/smtp_client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/system_facts.h"
#include "shared/base64.h"
#include "shared/daily_log.h"
#include "shared/mail_message.h"
#include "shared/mail_recipients.h"
#include "shared/printable_log_text.h"
#include "shared/tls_stream.h"

using platform::IsOneLineText;

namespace {

using platform::SocketError;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Credentials are sent only when user name and password together are shorter than this.
constexpr std::size_t kCredentialLimit = 900;
// Largest single receive of a reply read.
constexpr std::size_t kReceiveSize = 1000;
// Longest wait between two looks at the stop check.
constexpr microseconds kStopPoll(250000);
// How long the answer to the end of the data is still awaited once the stop has come.
constexpr milliseconds kDataAnswerAfterStop(5000);
// Most of a server's answer that goes into a log line.
constexpr std::size_t kMaxAnswerInLog = 300;

// An empty platform name falls back to a fixed one, so EHLO and HELO always carry a name.
std::string HeloName() {
  std::string name = platform::ComputerName();
  return name.empty() ? "MyComputer" : name;
}

// The address inside the first "<" and ">" of `from`, or all of `from` without them.
std::string SenderAddress(const std::string& from) {
  const std::size_t open = from.find('<');
  const std::size_t close = from.find('>');
  // "Ann <a@x>" gives "a@x"; with '>' before '<', as in "x> <a@x", everything after the '<' is
  // taken; without both brackets the whole text is the address.
  if (open == std::string::npos || close == std::string::npos) return from;
  if (close < open) return from.substr(open + 1);
  return from.substr(open + 1, close - open - 1);
}

// The message with a full stop doubled at the start of every line, so that no line of it
// can end the data early, and the line that does end it.
std::string DataForSmtp(const std::string& message) {
  std::string data;
  data.reserve(message.size() + message.size() / 32 + 8);
  bool line_start = true;
  for (const char c : message) {
    // line_start follows each LF, so "a\r\n.b" becomes "a\r\n..b"; FormatMailMessage ends the
    // message with a line break, so the final ".\r\n" stands on a line of its own.
    if (line_start && c == '.') data.push_back('.');
    data.push_back(c);
    line_start = c == '\n';
  }
  return data + ".\r\n";
}

bool OffersStartTls(const SmtpReply& reply) {
  for (const auto& line : reply) {
    if (line.code != 250) continue;
    // The keyword is the text up to the first blank, upper-cased, so "starttls" and "STARTTLS x"
    // both match; only lines with code 250 count.
    std::string keyword = line.text.substr(0, line.text.find(' '));
    for (char& c : keyword) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (keyword == "STARTTLS") return true;
  }
  return false;
}

std::string BoundText(const char* what, milliseconds bound) {
  char text[96];
  // Whole seconds are shown as seconds: 30000 ms gives "what 30 s", 1500 ms gives "what 1500 ms".
  if (bound.count() % 1000 == 0) {
    std::snprintf(text, sizeof text, "%s %lld s", what,
                  static_cast<long long>(bound.count() / 1000));
  } else {
    std::snprintf(text, sizeof text, "%s %lld ms", what, static_cast<long long>(bound.count()));
  }
  return text;
}

void ReplaceAll(std::string& text, const std::string& part, const std::string& by) {
  if (part.empty()) return;
  // The search resumes after the inserted text, so a replacement that contains the part cannot
  // loop; an empty part would match everywhere and is skipped.
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + by.size())) {
    text.replace(at, part.size(), by);
  }
}

}  // namespace

CSmtpClient::CSmtpClient() = default;

CSmtpClient::~CSmtpClient() { Close(); }

void CSmtpClient::SetCredentials(std::string user, std::string password) {
  user_name_ = std::move(user);
  password_ = std::move(password);
  credentials_present_ = true;
}

void CSmtpClient::SetStopCheck(std::function<bool()> stopping) { stopping_ = std::move(stopping); }

bool CSmtpClient::Connect(const std::string& server, bool useSSL, int port) {
  Close();
  // This deadline for the whole attempt bounds every later wait, those of SendMail included.
  attempt_deadline_ = Clock::now() + options_.attempt_bound;
  if (!OpenConnection(server, port)) return false;

  // TLS from the first byte only on the configured implicit-TLS port; on any other port a TLS
  // request goes through STARTTLS below.
  if (useSSL && port == options_.implicit_tls_port && !StartTls(server)) {
    Close();
    return false;
  }
  const std::optional<SmtpReply> greeting = ReadReply();
  if (!greeting || !ReplyHasCode(*greeting, 220)) return Fail("greeting", Answer(greeting));
  if (!SendText("EHLO " + HeloName() + "\r\n")) return Fail("EHLO", failure_);
  const std::optional<SmtpReply> ehlo = ReadReply();
  if (!ehlo) return Fail("EHLO", failure_);
  // With TLS asked for but not yet running, Connect gives up unless STARTTLS is both offered and
  // accepted, so nothing of the mail goes in clear.
  if (useSSL && !tls_) {
    if (!OffersStartTls(*ehlo)) {
      WriteLogLevel1("STARTTLS not offered by " + server + "; nothing sent");
      Close();
      return false;
    }
    const std::optional<SmtpReply> reply = Command("STARTTLS\r\n");
    if (!reply || !ReplyHasCode(*reply, 220)) {
      WriteLogLevel1("STARTTLS refused by " + server + ": " + Answer(reply));
      Close();
      return false;
    }
    // The EHLO answer given inside TLS is not read here; SendMail says EHLO anew.
    if (!StartTls(server)) {
      Close();
      return false;
    }
  }
  return true;
}

milliseconds CSmtpClient::ConnectStepBound() const {
  // What is left of the attempt caps the step; past the deadline this is zero or negative.
  return std::min(options_.connect_bound,
                  std::chrono::duration_cast<milliseconds>(attempt_deadline_ - Clock::now()));
}

bool CSmtpClient::OpenConnection(const std::string& server, int port) {
  const std::string step = "connection to " + server + ":" + std::to_string(port);
  platform::SocketStatus status;
  const auto address = platform::ResolveIpv4(server, port, ConnectStepBound(), &status, stopping_);
  if (!address) {
    return Fail(step, Stopping() ? "cut short by the stop" : "name lookup: " + status.Describe());
  }
  auto socket = platform::Socket::CreateTcp(&status);
  if (socket) status = socket->SetNonBlocking(true);
  if (status.ok()) status = socket->StartConnect(*address);
  // The connect wait has its own full bound from now, apart from the time the lookup took, though
  // NextWait still holds it to the attempt deadline.
  const Clock::time_point deadline = Clock::now() + options_.connect_bound;
  // kWouldBlock and kTimedOut both mean the connection is still pending; any other status ends the
  // loop.
  while (status.error == SocketError::kWouldBlock || status.error == SocketError::kTimedOut) {
    microseconds slice;
    if (!NextWait(deadline, "no connection within", options_.connect_bound, &slice)) {
      return Fail(step, failure_);
    }
    status = socket->WaitConnected(slice);
  }
  if (!status.ok()) return Fail(step, status.Describe());
  socket_ = std::move(socket);
  return true;
}

bool CSmtpClient::StartTls(const std::string& server) {
  // Nothing that arrived in clear may be read as a reply inside TLS.
  reader_.Reset();
  std::string error;
  tls_ = TlsStream::Start(*socket_, server, ConnectStepBound(), options_.extra_ca_file, &error,
                          stopping_);
  if (!tls_) WriteLogLevel1("TLS with " + server + " failed: " + error);
  return tls_ != nullptr;
}

void CSmtpClient::Disconnect() { Close(); }

void CSmtpClient::Close() {
  // TLS is shut down before the socket it rides on is released, and the reader is emptied so no
  // stale bytes meet the next connection.
  if (tls_) {
    tls_->Shutdown();
    tls_.reset();
  }
  socket_.reset();
  reader_.Reset();
}

bool CSmtpClient::Fail(const std::string& step, const std::string& why, const char* closing_line) {
  WriteLogLevel1("SMTP " + step + " failed: " + why);
  if (closing_line != nullptr) WriteLogLevel1(closing_line);
  Close();
  return false;
}

std::string CSmtpClient::Answer(const std::optional<SmtpReply>& reply) const {
  // With no reply, the stored failure reason stands in for the answer.
  if (!reply) return failure_;
  std::string text;
  for (const auto& line : *reply) {
    if (!text.empty()) text += " / ";
    char code[16];
    // Codes are shown as three digits and lines joined by " / ", e.g. "250 ok / 250 SIZE 1000".
    std::snprintf(code, sizeof code, "%03d", line.code);
    text += code;
    if (!line.text.empty()) text += " " + line.text;
  }
  if (text.empty()) return "empty reply";
  // The server's text could echo a credential back.
  if (credentials_present_) {
    // Both the clear password and its Base64 form, as sent during AUTH LOGIN, are masked; an empty
    // password is passed over by ReplaceAll.
    ReplaceAll(text, password_, "[password]");
    ReplaceAll(text, Base64Encode(password_), "[password]");
  }
  // The cut to 300 bytes comes before escaping, so the logged text can be longer than 300.
  if (text.size() > kMaxAnswerInLog) text = text.substr(0, kMaxAnswerInLog) + "...";
  return PrintableLogText(text);
}

bool CSmtpClient::SendMail(const std::string& from, const std::string& to,
                           const std::string& subject, const std::string& body, int /*port*/) {
  WriteLogLevel1("attempting to send email");
  // Cleared for each mail; set only when the data went out and no answer to its end came back.
  mail_may_have_arrived_ = false;
  const std::string name = HeloName();

  // A line break here would let the caller's text add commands or headers of its own.
  std::string problem = MailFieldsProblem(to, subject);
  // The sender is checked only when recipients and subject passed, so the first problem found is
  // the one logged.
  if (problem.empty() && !IsOneLineText(from)) problem = "the sender holds CR, LF or NUL";
  if (!problem.empty()) return Fail("field check", problem);

  WriteLogLevel1("Sending EHLO");
  if (!SendText("EHLO " + name + "\r\n")) return Fail("EHLO", failure_, "closing on EHLO send");
  const std::optional<SmtpReply> ehlo = ReadReply();
  if (!ehlo) return Fail("EHLO", failure_);
  // An EHLO answer with neither 250 nor 220 in it leads to HELO instead.
  if (!ReplyHasCode(*ehlo, 250) && !ReplyHasCode(*ehlo, 220)) {
    if (!SendText("HELO " + name + "\r\n")) return Fail("HELO", failure_, "Closing on HELO Send");
    const std::optional<SmtpReply> helo = ReadReply();
    if (!helo || (!ReplyHasCode(*helo, 250) && !ReplyHasCode(*helo, 220))) {
      return Fail("HELO", Answer(helo), "closing after HELO RESPONSE");
    }
  }

  // Login is left out, with no log line, when no credentials were set or when user name and
  // password together reach 900 bytes.
  if (credentials_present_ && user_name_.size() + password_.size() < kCredentialLimit) {
    std::optional<SmtpReply> reply = Command("AUTH LOGIN\r\n");
    if (!reply || !ReplyHasCode(*reply, 334)) return Fail("login (AUTH LOGIN)", Answer(reply));
    reply = Command(Base64Encode(user_name_) + "\r\n");
    if (!reply || !ReplyHasCode(*reply, 334)) return Fail("login (user name)", Answer(reply));
    reply = Command(Base64Encode(password_) + "\r\n");
    if (!reply || !ReplyHasCode(*reply, 235)) return Fail("login (password)", Answer(reply));
  }

  const std::string mail_from = "MAIL FROM:<" + SenderAddress(from) + ">";
  WriteLogLevel1("Sending Mail From");
  WriteLogLevel1(mail_from);
  if (!SendText(mail_from + "\r\n")) {
    return Fail("MAIL FROM", failure_, "closing on MAIL FROM send");
  }
  const std::optional<SmtpReply> mail_reply = ReadReply();
  if (!mail_reply || !ReplyHasCode(*mail_reply, 250)) {
    return Fail("MAIL FROM", Answer(mail_reply), "closing on MAIL FROM response");
  }

  WriteLogLevel1("Sending Destination addresses");
  WriteLogLevel1("RCPT TO:<" + to + ">");
  const std::vector<std::string> recipients = SplitRecipients(to);
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    const std::string rcpt = "RCPT TO:<" + recipients[i] + ">";
    const std::optional<SmtpReply> reply = Command(rcpt + "\r\n");
    // 251 also accepts a recipient. The first refusal ends the mail, and the closing line tells
    // whether recipients were still left to send.
    if (!reply || (!ReplyHasCode(*reply, 250) && !ReplyHasCode(*reply, 251))) {
      return Fail(PrintableLogText(rcpt), Answer(reply),
                  i + 1 < recipients.size() ? "closing on MAIL TO send Case A"
                                            : "closing on MAIL TO send Case B");
    }
  }

  WriteLogLevel1("Sending Mail Message Data");
  WriteLogLevel1("DATA\r\n");
  const std::optional<SmtpReply> data_reply = Command("DATA\r\n");
  // Either 354 or 250 lets the message go.
  if (!data_reply || (!ReplyHasCode(*data_reply, 354) && !ReplyHasCode(*data_reply, 250))) {
    return Fail("DATA", Answer(data_reply), "closing on Data Start send response");
  }

  // The Date field takes the clock at this moment.
  const std::string message = FormatMailMessage(from, to, subject, body, platform::NowSeconds());
  // The body is the caller's text: spelled out, so that it cannot forge log lines.
  WriteLogLevel1(PrintableLogText(message));
  if (!SendText(DataForSmtp(message))) {
    return Fail("end of data", failure_, "closing on Data Start send response");
  }
  // From here the server may commit the mail at any moment: only its answer tells, so a stop
  // does not cut the wait for it short.
  const std::optional<SmtpReply> end_reply = ReadReply(kDataAnswerAfterStop);
  // No answer after the whole message went out: the server may have committed the mail, and this
  // flag keeps that known.
  if (!end_reply) mail_may_have_arrived_ = true;
  if (!end_reply || (!ReplyHasCode(*end_reply, 354) && !ReplyHasCode(*end_reply, 250))) {
    return Fail("end of data", Answer(end_reply), "closing on Data Start send response");
  }

  WriteLogLevel1("Quit - reached the end of SMTP protocol normally");
  // The mail is accepted; how QUIT goes changes nothing.
  Command("QUIT\r\n");
  Close();
  return true;
}

bool CSmtpClient::NextWait(Clock::time_point step_deadline, const char* timed_out,
                           milliseconds step_bound, microseconds* slice, bool heed_stop) {
  // heed_stop is false only for a wait that must outlast the stop, as ReadReply asks for the
  // answer to the end of data.
  if (heed_stop && Stopping()) {
    failure_ = "cut short by the stop";
    return false;
  }
  const Clock::time_point now = Clock::now();
  if (now >= attempt_deadline_) {
    failure_ = BoundText("attempt over its bound of", options_.attempt_bound);
    return false;
  }
  if (now >= step_deadline) {
    failure_ = BoundText(timed_out, step_bound);
    return false;
  }
  const Clock::time_point end = std::min(step_deadline, attempt_deadline_);
  *slice =
      std::min(kStopPoll, std::chrono::duration_cast<microseconds>(end - now) + microseconds(1));
  return true;
}

bool CSmtpClient::SendText(const std::string& text) {
  if (!socket_) {
    failure_ = "not connected";
    return false;
  }
  const Clock::time_point deadline = Clock::now() + options_.send_bound;
  std::size_t sent = 0;
  while (sent < text.size()) {
    microseconds slice;
    if (!NextWait(deadline, "not taken within", options_.send_bound, &slice)) break;
    platform::IoResult io;
    if (tls_) {
      io = tls_->SendAll(text.data() + sent, text.size() - sent, slice);
    } else {
      const platform::Readiness readiness = socket_->Wait(platform::Interest::kWrite, slice);
      // Neither writable nor failed: go round again, where NextWait looks at the stop and both
      // deadlines.
      if (!readiness.writable && !readiness.failed) continue;
      io = socket_->Send(text.data() + sent, text.size() - sent);
    }
    // Partial sends count, so a timeout or would-block after some bytes goes on from where the
    // send stopped.
    sent += io.bytes;
    if (io.ok() || io.status.error == SocketError::kTimedOut ||
        io.status.error == SocketError::kWouldBlock) {
      continue;
    }
    failure_ = io.status.Describe();
    break;
  }
  // Any shortfall closes the connection, since part of a command may already be out.
  if (sent == text.size()) return true;
  Close();
  return false;
}

std::optional<SmtpReply> CSmtpClient::ReadReply(milliseconds after_stop) {
  if (!socket_) {
    failure_ = "not connected";
    return std::nullopt;
  }
  Clock::time_point deadline = Clock::now() + options_.reply_bound;
  const char* timed_out = "no reply within";
  milliseconds bound = options_.reply_bound;
  bool stop_seen = false;
  char buffer[kReceiveSize];
  bool waiting = true;
  while (waiting && !reader_.complete() && !reader_.overflowed()) {
    // Only a read given after_stop reacts to the stop: the first time it is seen, the deadline is
    // pulled in to after_stop from now but never pushed later, so with 20 s left and 5 s after the
    // stop, 5 s remain.
    if (after_stop > milliseconds(0) && !stop_seen && Stopping()) {
      stop_seen = true;
      if (Clock::now() + after_stop < deadline) {
        deadline = Clock::now() + after_stop;
        timed_out = "no reply after the stop within";
        bound = after_stop;
      }
    }
    microseconds slice;
    // The stop ends the wait at once only for reads without after_stop.
    if (!NextWait(deadline, timed_out, bound, &slice, after_stop == milliseconds(0))) break;
    const platform::IoResult io = tls_ ? tls_->Receive(buffer, sizeof buffer, slice)
                                       : socket_->ReceiveWithTimeout(buffer, sizeof buffer, slice);
    if (io.bytes > 0) reader_.Feed(buffer, io.bytes);
    if (io.ok() || io.status.error == SocketError::kTimedOut ||
        io.status.error == SocketError::kWouldBlock) {
      continue;
    }
    // A peer close gets its own wording; every other error is described by the socket status.
    failure_ = io.status.error == SocketError::kPeerClosed ? "connection closed by the server"
                                                           : io.status.Describe();
    waiting = false;
  }
  if (reader_.complete()) return reader_.TakeReply();
  // An overflowed reader replaces whatever reason was stored with the size limits it hit.
  if (reader_.overflowed()) {
    failure_ = "reply longer than " + std::to_string(SmtpReplyReader::kMaxReplyLines) +
               " lines or " + std::to_string(SmtpReplyReader::kMaxReplyBytes / 1024) + " KiB";
  }
  const SmtpReply partial = reader_.TakeReply();
  // Lines already received are added to the reason, so the log shows how far the reply got.
  if (!partial.empty()) failure_ = failure_ + " after the lines " + Answer(partial);
  // A reply given up on leaves the conversation out of step: nothing more can be said.
  Close();
  return std::nullopt;
}

std::optional<SmtpReply> CSmtpClient::Command(const std::string& text) {
  if (!SendText(text)) return std::nullopt;
  return ReadReply();
}
