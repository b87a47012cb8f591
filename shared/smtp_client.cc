#include "shared/smtp_client.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/system_facts.h"
#include "shared/base64.h"
#include "shared/daily_log.h"
#include "shared/tls_stream.h"

namespace {

using platform::SocketError;

// Credentials are sent only when user name and password together are shorter than this.
constexpr std::size_t kCredentialLimit = 900;
// Largest single receive of a reply read.
constexpr std::size_t kReceiveSize = 1000;
// Bytes of subject per encoded word: 60 base64 characters, within the 75 an encoded word
// may have.
constexpr std::size_t kEncodedWordBytes = 45;

std::string HeloName() {
  std::string name = platform::ComputerName();
  return name.empty() ? "MyComputer" : name;
}

bool HoldsLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The addresses of a comma-separated list, without blanks around them and without empty parts.
std::vector<std::string> SplitRecipients(const std::string& to) {
  std::vector<std::string> addresses;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = to.find(',', start);
    std::string part =
        Trimmed(to.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!part.empty()) addresses.push_back(std::move(part));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return addresses;
}

// The address inside the first "<" and ">" of `from`, or all of `from` without them.
std::string SenderAddress(const std::string& from) {
  const std::size_t open = from.find('<');
  const std::size_t close = from.find('>');
  if (open == std::string::npos || close == std::string::npos) return from;
  if (close < open) return from.substr(open + 1);
  return from.substr(open + 1, close - open - 1);
}

// RFC 5322 date in UTC, with English names whatever the locale.
std::string DateHeaderValue(int64_t now) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t seconds = static_cast<time_t>(now);
  struct tm fields {};
  gmtime_r(&seconds, &fields);
  char buffer[200];
  snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[fields.tm_wday],
           fields.tm_mday, kMonths[fields.tm_mon], fields.tm_year + 1900, fields.tm_hour,
           fields.tm_min, fields.tm_sec);
  return buffer;
}

// ASCII subjects go as they are; others as UTF-8 encoded words (RFC 2047), split between
// characters and folded so that no header line grows too long.
std::string SubjectHeaderValue(const std::string& subject) {
  bool ascii = true;
  for (unsigned char c : subject) ascii = ascii && c < 0x80;
  if (ascii) return subject;
  std::string value;
  std::size_t start = 0;
  while (start < subject.size()) {
    std::size_t end = std::min(subject.size(), start + kEncodedWordBytes);
    while (end < subject.size() && end > start + 1 &&
           (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80) {
      --end;
    }
    if (!value.empty()) value += "\r\n ";
    value +=
        "=?UTF-8?B?" + Base64Encode(std::string_view(subject).substr(start, end - start)) + "?=";
    start = end;
  }
  return value;
}

// The body with every line end as CR LF and a full stop doubled at the start of a line, so
// that no line of it can end the data early.
std::string BodyForData(const std::string& body) {
  std::string out;
  out.reserve(body.size() + body.size() / 32 + 8);
  bool line_start = true;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      out += "\r\n";
      line_start = true;
      continue;
    }
    if (line_start && c == '.') out.push_back('.');
    out.push_back(c);
    line_start = false;
  }
  return out;
}

bool OffersStartTls(const SmtpReply& reply) {
  for (const auto& line : reply) {
    if (line.code != 250) continue;
    std::string keyword = Trimmed(line.text.substr(0, line.text.find(' ')));
    for (char& c : keyword) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (keyword == "STARTTLS") return true;
  }
  return false;
}

}  // namespace

CSmtpClient::CSmtpClient() = default;

CSmtpClient::~CSmtpClient() { Close(); }

void CSmtpClient::SetCredentials(std::string user, std::string password) {
  user_name_ = std::move(user);
  password_ = std::move(password);
  credentials_present_ = true;
}

bool CSmtpClient::Connect(const std::string& server, bool useSSL, int port) {
  Close();
  auto address = platform::ResolveIpv4(server, port, options_.connect_bound);
  if (!address) return false;
  auto socket = platform::Socket::CreateTcp();
  if (!socket) return false;
  if (!socket->ConnectWithTimeout(*address, options_.connect_bound).ok()) return false;
  socket_ = std::move(socket);

  if (useSSL && port == options_.implicit_tls_port && !StartTls(server)) {
    Close();
    return false;
  }
  ReadReply();  // the greeting
  SendText("EHLO " + HeloName() + "\r\n");
  const SmtpReply ehlo = ReadReply();
  if (useSSL && !tls_) {
    if (!OffersStartTls(ehlo)) {
      WriteLogLevel1("STARTTLS not offered by " + server + "; nothing sent");
      Close();
      return false;
    }
    SendText("STARTTLS\r\n");
    if (!ReplyHasCode(ReadReply(), 220)) {
      WriteLogLevel1("STARTTLS refused by " + server);
      Close();
      return false;
    }
    if (!StartTls(server)) {
      Close();
      return false;
    }
  }
  return true;
}

bool CSmtpClient::StartTls(const std::string& server) {
  // Nothing that arrived in clear may be read as a reply inside TLS.
  reader_.Reset();
  std::string error;
  tls_ = TlsStream::Start(*socket_, server, options_.connect_bound, options_.extra_ca_file, &error);
  if (!tls_) WriteLogLevel1("TLS with " + server + " failed: " + error);
  return tls_ != nullptr;
}

void CSmtpClient::Disconnect() { Close(); }

void CSmtpClient::Close() {
  if (tls_) {
    tls_->Shutdown();
    tls_.reset();
  }
  socket_.reset();
  reader_.Reset();
}

bool CSmtpClient::FailureExit(const char* log_line) {
  if (log_line != nullptr) WriteLogLevel1(log_line);
  Close();
  return false;
}

bool CSmtpClient::SendMail(const std::string& from, const std::string& to,
                           const std::string& subject, const std::string& body, int /*port*/) {
  WriteLogLevel1("attempting to send email");
  const std::string name = HeloName();

  // A line break here would let the caller's text add commands or headers of its own.
  if (HoldsLineBreakOrNul(from) || HoldsLineBreakOrNul(to) || HoldsLineBreakOrNul(subject)) {
    return FailureExit(nullptr);
  }
  const std::vector<std::string> recipients = SplitRecipients(to);
  if (recipients.empty()) return FailureExit(nullptr);

  WriteLogLevel1("Sending EHLO");
  if (!SendText("EHLO " + name + "\r\n")) return FailureExit("closing on EHLO send");
  const SmtpReply ehlo = ReadReply();
  if (!ReplyHasCode(ehlo, 250) && !ReplyHasCode(ehlo, 220)) {
    if (!SendText("HELO " + name + "\r\n")) return FailureExit("Closing on HELO Send");
    const SmtpReply helo = ReadReply();
    if (!ReplyHasCode(helo, 250) && !ReplyHasCode(helo, 220)) {
      return FailureExit("closing after HELO RESPONSE");
    }
  }

  if (credentials_present_ && user_name_.size() + password_.size() < kCredentialLimit) {
    SendText("AUTH LOGIN\r\n");
    if (!ReplyHasCode(ReadReply(), 334)) return FailureExit(nullptr);
    SendText(Base64Encode(user_name_) + "\r\n");
    if (!ReplyHasCode(ReadReply(), 334)) return FailureExit(nullptr);
    SendText(Base64Encode(password_) + "\r\n");
    if (!ReplyHasCode(ReadReply(), 235)) return FailureExit(nullptr);
  }

  const std::string mail_from = "MAIL FROM:<" + SenderAddress(from) + ">";
  WriteLogLevel1("Sending Mail From");
  WriteLogLevel1(mail_from);
  if (!SendText(mail_from + "\r\n")) return FailureExit("closing on MAIL FROM send");
  if (!ReplyHasCode(ReadReply(), 250)) return FailureExit("closing on MAIL FROM response");

  WriteLogLevel1("Sending Destination addresses");
  WriteLogLevel1("RCPT TO:<" + to + ">");
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    SendText("RCPT TO:<" + recipients[i] + ">\r\n");
    const SmtpReply reply = ReadReply();
    if (!ReplyHasCode(reply, 250) && !ReplyHasCode(reply, 251)) {
      return FailureExit(i + 1 < recipients.size() ? "closing on MAIL TO send Case A"
                                                   : "closing on MAIL TO send Case B");
    }
  }

  WriteLogLevel1("Sending Mail Message Data");
  WriteLogLevel1("DATA\r\n");
  SendText("DATA\r\n");
  const SmtpReply data_reply = ReadReply();
  if (!ReplyHasCode(data_reply, 354) && !ReplyHasCode(data_reply, 250)) {
    return FailureExit("closing on Data Start send response");
  }

  const std::string message = "Date: " + DateHeaderValue(platform::NowSeconds()) + "\r\n" +
                              "From: " + from + "\r\n" + "Subject: " + SubjectHeaderValue(subject) +
                              " \r\n" + "To: " + to + "\r\n\r\n" + BodyForData(body) + " \r\n.\r\n";
  WriteLogLevel1(message);
  SendText(message);
  SmtpReply end_reply = ReadReply();
  if (end_reply.empty()) end_reply = ReadReply();
  if (!ReplyHasCode(end_reply, 354) && !ReplyHasCode(end_reply, 250)) {
    return FailureExit("closing on Data Start send response");
  }

  WriteLogLevel1("Quit - reached the end of SMTP protocol normally");
  SendText("QUIT\r\n");
  ReadReply();
  Close();
  return true;
}

bool CSmtpClient::SendAll(const char* data, std::size_t length) {
  if (!socket_) return false;
  const std::chrono::microseconds wait = options_.send_wait;
  if (tls_) return tls_->SendAll(data, length, wait).ok();
  std::size_t sent = 0;
  while (sent < length) {
    if (!socket_->Wait(platform::Interest::kWrite, wait).writable) return false;
    const platform::IoResult io = socket_->Send(data + sent, length - sent);
    if (io.status.error == SocketError::kWouldBlock) continue;
    if (!io.ok() || io.bytes == 0) return false;
    sent += io.bytes;
  }
  return true;
}

SmtpReply CSmtpClient::ReadReply() {
  char buffer[kReceiveSize];
  int idle_waits = 0;
  while (socket_ && !reader_.complete() && !reader_.overflowed() &&
         idle_waits < options_.idle_waits) {
    const std::chrono::microseconds wait = options_.reply_wait;
    const platform::IoResult io = tls_ ? tls_->Receive(buffer, sizeof buffer, wait)
                                       : socket_->ReceiveWithTimeout(buffer, sizeof buffer, wait);
    if (io.bytes > 0) reader_.Feed(buffer, io.bytes);
    if (io.ok()) continue;
    if (io.status.error != SocketError::kTimedOut) break;  // closed, reset or failed
    ++idle_waits;
    std::this_thread::sleep_for(options_.idle_pause);
  }
  const bool complete = reader_.complete();
  SmtpReply reply = reader_.TakeReply();
  // What is left of a reply given up on must not be read as the next one.
  if (!complete) reader_.Reset();
  return reply;
}
