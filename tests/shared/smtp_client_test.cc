/*
 * Drives CSmtpClient through whole mail conversations and checks both the bytes it sends and the
 * level 1 entries it writes to the daily log under a temporary home. Most tests pair it with a
 * ScriptedPeer on loopback whose script, built by Conversation from a Replies value, says each
 * server reply and hears each client line, so a reply can be cut into pieces, delayed, refused or
 * never given. Connect sends one EHLO; SendMail checks its fields, then sends a second EHLO,
 * optional AUTH LOGIN, MAIL FROM, one RCPT TO per recipient, DATA, the message and QUIT.
 * SmtpClientServerTest uses a real test SMTP server with a generated certificate to cover
 * STARTTLS, implicit TLS and certificate checks.
 */
#include "shared/smtp_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"
#include "platform/system_facts.h"
#include "shared/base64.h"
#include "tests/fixtures/scripted_peer.h"
#include "tests/fixtures/smtp_test_server.h"
#include "tests/fixtures/temp_home.h"

namespace {

using std::chrono::milliseconds;
using testing::HasSubstr;
using testing::Not;
using namespace testing_support;

// 2022-06-13 14:05:09 UTC, a Monday.
constexpr int64_t kMondayAfternoon = 1655129109;

std::string HeloName() {
  // The expected EHLO and HELO argument is the computer name, or "MyComputer" when the name is
  // empty; the transcripts match only if the client picks the same text.
  const std::string name = platform::ComputerName();
  return name.empty() ? "MyComputer" : name;
}

// The first line of every level-1 entry of the daily log, in order.
std::vector<std::string> Level1Lines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    // Each entry starts with a 19-character timestamp whose fifth character is '-', followed by "
    // level 1:" at offsets 19 to 27, so the message begins at offset 28. Lines of any other shape
    // are skipped, and the CR of CR LF endings is stripped first.
    if (line.size() >= 28 && line.compare(19, 9, " level 1:") == 0 && line[4] == '-') {
      lines.push_back(line.substr(28));
    }
    start = end + 1;
  }
  return lines;
}

uint16_t ClosedPort() {
  // Opens a listener on a free loopback port and closes it on return, leaving a port with nothing
  // listening. Falls back to port 1 if no listener could be opened.
  auto listener = platform::Listener::Open(platform::SocketAddress::Loopback(0), 1);
  return listener ? listener->port() : 1;
}

// The replies of a scripted server to one conversation; each member may hold several steps
// (a reply in pieces, a refusal followed by the next command and its reply, ...).
struct Replies {
  // Reply to the second EHLO. The default is a two-line reply that advertises AUTH LOGIN.
  std::vector<PeerStep> ehlo = {Say("250-peer\r\n250 AUTH LOGIN\r\n")};
  // Whether the script expects the AUTH LOGIN exchange. It has to match whether the client logs
  // in, or the heard lines and replies fall out of step.
  bool auth = false;
  std::vector<PeerStep> password = {Say("235 2.7.0 Accepted\r\n")};
  std::vector<PeerStep> mail_from = {Say("250 OK\r\n")};
  // Number of RCPT TO lines the script hears, each answered with the rcpt steps.
  int recipients = 1;
  std::vector<PeerStep> rcpt = {Say("250 OK\r\n")};
  std::vector<PeerStep> data = {Say("354 Go ahead\r\n")};
  std::vector<PeerStep> end_of_data = {Say("250 Queued\r\n")};
};

std::vector<PeerStep> Conversation(const Replies& replies) {
  // Steps in the order the client sends: greeting, first EHLO answered with a plain 250, second
  // EHLO answered from replies.ehlo, the two AUTH prompts with three heard lines when auth is set,
  // then MAIL FROM, each RCPT, DATA, the message and QUIT. A member with no Say step leaves the
  // client waiting for a reply that never comes.
  std::vector<PeerStep> script = {Say("220 peer ESMTP\r\n"), HearLine(), Say("250 peer\r\n"),
                                  HearLine()};
  auto add = [&](const std::vector<PeerStep>& steps) {
    script.insert(script.end(), steps.begin(), steps.end());
  };
  add(replies.ehlo);
  if (replies.auth) {
    add({HearLine(), Say("334 VXNlcm5hbWU6\r\n"), HearLine(), Say("334 UGFzc3dvcmQ6\r\n"),
         HearLine()});
    add(replies.password);
  }
  add({HearLine()});
  add(replies.mail_from);
  for (int i = 0; i < replies.recipients; ++i) {
    add({HearLine()});
    add(replies.rcpt);
  }
  add({HearLine()});
  add(replies.data);
  add({HearData()});
  add(replies.end_of_data);
  add({HearLine(), Say("221 Bye\r\n")});
  return script;
}

// Each test gets a temporary home whose logs Log reads, and a fake clock installed for the
// fixture's lifetime, so the Date header of every message is the same.
class SmtpClientTest : public testing::Test {
 protected:
  // Short bounds for the tests in which a reply never comes.
  static CSmtpClient::TestingOptions Quick() {
    CSmtpClient::TestingOptions options;
    options.reply_bound = milliseconds(300);
    return options;
  }

  std::string Log() const { return home_.ReadAllLogs(); }

  // Runs one mail against a scripted server; returns SendMail's result and the transcript.
  bool SendThrough(ScriptedPeer& peer, CSmtpClient& client, const std::string& to,
                   std::string* transcript, const std::string& subject = "Freezer 3",
                   const std::string& from = "Halvorine <alarm@example.com>") {
    EXPECT_TRUE(client.Connect("127.0.0.1", false, peer.port()));
    const bool sent = client.SendMail(from, to, subject, "line one\nline two", 25);
    // Disconnect comes before the wait so that the peer's conversation can end. at(0) throws if
    // the peer recorded no connection.
    client.Disconnect();
    EXPECT_TRUE(peer.WaitForFinished(1));
    *transcript = peer.Transcripts().at(0);
    return sent;
  }

  TempHome home_;
  platform::FakeClock clock_{kMondayAfternoon};
  // Declared after clock_ so that clock_ already exists when this member is built from it.
  platform::ScopedClockForTesting scoped_clock_{clock_};
  // A mail that goes through puts this line in the transcript twice, once from Connect and once
  // from SendMail.
  const std::string ehlo_ = "EHLO " + HeloName() + "\r\n";
};

TEST_F(SmtpClientTest, NormalConversationSendsExactlyTheseBytesAndLogsInOrder) {
  const std::string kMessage =
      "Date: Mon, 13 Jun 2022 14:05:09 +0000\r\n"
      "From: Halvorine <alarm@example.com>\r\n"
      "Subject: Freezer 3\r\n"
      "To: ops@example.com\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: 7bit\r\n"
      "\r\n"
      "line one\r\n"
      "line two\r\n";
  Replies replies;
  replies.auth = true;
  ScriptedPeer peer({Conversation(replies)});
  CSmtpClient client;
  client.SetCredentials("mailer", "s3cret");
  std::string transcript;
  EXPECT_TRUE(SendThrough(peer, client, "ops@example.com", &transcript));

  // AUTH LOGIN sends the user name and the password each as its own base64 line, between the EHLOs
  // and the envelope.
  EXPECT_EQ(transcript, ehlo_ + ehlo_ +
                            "AUTH LOGIN\r\n"
                            "bWFpbGVy\r\n"
                            "czNjcmV0\r\n"
                            "MAIL FROM:<alarm@example.com>\r\n"
                            "RCPT TO:<ops@example.com>\r\n"
                            "DATA\r\n" +
                            kMessage +
                            ".\r\n"
                            "QUIT\r\n");
  // The message is logged whole on one line, its line ends spelled out.
  std::string logged = kMessage;
  // Each CR LF becomes the four characters \r\n. Searching on from the replaced position works
  // because the replacement holds no CR LF.
  for (std::size_t at = logged.find("\r\n"); at != std::string::npos; at = logged.find("\r\n", at))
    logged.replace(at, 2, "\\r\\n");
  // These are the exact level 1 entries in order, with the whole message on one line; neither the
  // AUTH steps nor the encoded credentials appear.
  EXPECT_THAT(Level1Lines(Log()),
              testing::ElementsAre("attempting to send email", "Sending EHLO", "Sending Mail From",
                                   "MAIL FROM:<alarm@example.com>", "Sending Destination addresses",
                                   "RCPT TO:<ops@example.com>", "Sending Mail Message Data", "DATA",
                                   logged, "Quit - reached the end of SMTP protocol normally"));
  EXPECT_THAT(Log(), Not(HasSubstr("bWFpbGVy")));
  EXPECT_THAT(Log(), Not(HasSubstr("czNjcmV0")));
}

TEST_F(SmtpClientTest, ReplyReaderCopesWithHowTheServerSendsItsReply) {
  const struct {
    const char* name;
    std::vector<PeerStep> mail_from_reply;
    bool sent;
    std::string answer = "";  // as the failure line gives it
  } cases[] = {
      {"split inside the code", {Say("25"), Pause(30), Say("0 OK\r\n")}, true},
      {"CR LF split over two receives", {Say("250 OK\r"), Pause(30), Say("\n")}, true},
      {"multi-line", {Say("250-first\r\n250 second\r\n")}, true},
      {"multi-line split inside a line",
       {Say("250-first\r\n25"), Pause(30), Say("0 last\r\n")},
       true},
      {"bare code", {Say("250\r\n")}, true},
      {"refusal", {Say("550 5.7.1 Not you\r\n")}, false, "550 5.7.1 Not you"},
      {"silent peer", {}, false, "no reply within 300 ms"},
      {"peer that closes", {HangUp()}, false, "connection closed by the server"},
      {"unfinished reply",
       {Say("550-5.7.1 Not\r\n550-you")},
       false,
       "no reply within 300 ms after the lines 550 5.7.1 Not"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh home, so its log holds only its own conversation.
    TempHome home;
    Replies replies;
    replies.mail_from = c.mail_from_reply;
    ScriptedPeer peer({Conversation(replies)});
    CSmtpClient client;
    // Where the reply comes, the client waits as long as it would for a real server.
    client.SetOptionsForTesting(c.sent ? CSmtpClient::TestingOptions{} : Quick());
    std::string transcript;
    EXPECT_EQ(SendThrough(peer, client, "ops@example.com", &transcript), c.sent);
    const std::string log = home.ReadAllLogs();
    if (c.sent) {
      EXPECT_THAT(transcript, HasSubstr("RCPT TO:<ops@example.com>\r\n"));
      EXPECT_THAT(log, HasSubstr("Quit - reached the end of SMTP protocol normally"));
    } else {
      EXPECT_THAT(transcript, Not(HasSubstr("RCPT TO")));
      // After a failed MAIL FROM the client goes no further. A multi-line reply is logged with its
      // hyphens turned into blanks, and an unfinished reply lists only the complete lines that
      // came before the bound.
      EXPECT_THAT(log, HasSubstr("level 1:SMTP MAIL FROM failed: " + c.answer + "\r\n"));
      EXPECT_THAT(log, HasSubstr("level 1:closing on MAIL FROM response\r\n"));
    }
  }
}

TEST_F(SmtpClientTest, RefusedEhloFallsBackToHelo) {
  {
    Replies replies;
    // The refused EHLO is followed by one HELO, which the script hears inside the ehlo member; the
    // transcript then holds both EHLOs and the HELO.
    replies.ehlo = {Say("502 5.5.2 Not recognised\r\n"), HearLine(), Say("250 hello\r\n")};
    ScriptedPeer peer({Conversation(replies)});
    CSmtpClient client;
    std::string transcript;
    EXPECT_TRUE(SendThrough(peer, client, "ops@example.com", &transcript));
    EXPECT_THAT(transcript, HasSubstr(ehlo_ + ehlo_ + "HELO " + HeloName() +
                                      "\r\nMAIL FROM:<alarm@example.com>\r\n"));
  }
  {
    Replies replies;
    // When HELO is refused too, no envelope is sent and the log names HELO as the step that closed
    // the attempt.
    replies.ehlo = {Say("502 5.5.2 Not recognised\r\n"), HearLine(), Say("501 no\r\n")};
    ScriptedPeer peer({Conversation(replies)});
    CSmtpClient client;
    std::string transcript;
    EXPECT_FALSE(SendThrough(peer, client, "ops@example.com", &transcript));
    EXPECT_THAT(transcript, Not(HasSubstr("MAIL FROM")));
    EXPECT_THAT(Log(), HasSubstr("level 1:closing after HELO RESPONSE\r\n"));
  }
}

TEST_F(SmtpClientTest, CredentialsAreSentOnlyBelow900CharactersAndMustBeAccepted) {
  // user500 with a 399- or 400-character password puts the combined length on each side of the 900
  // limit.
  const std::string user500(500, 'u');
  const struct {
    const char* name;
    std::string user;
    std::string password;
    bool auth;
    std::vector<PeerStep> password_reply;
    bool sent;
    std::string expected;  // part of the transcript
  } cases[] = {
      {"empty credentials",
       "",
       "",
       true,
       {Say("235 ok\r\n")},
       true,
       "AUTH LOGIN\r\n\r\n\r\nMAIL FROM"},
      {"899 characters",
       user500,
       std::string(399, 'p'),
       true,
       {Say("235 ok\r\n")},
       true,
       "AUTH LOGIN\r\n" + Base64Encode(user500) + "\r\n" + Base64Encode(std::string(399, 'p')) +
           "\r\nMAIL FROM"},
      {"900 characters", user500, std::string(400, 'p'), false, {}, true, ehlo_ + "MAIL FROM"},
      {"refused password",
       "mailer",
       "wrong",
       true,
       {Say("535 5.7.8 Bad credentials\r\n")},
       false,
       "login (password) failed: 535 5.7.8 Bad credentials"},
      {"password echoed in the refusal",
       "mailer",
       "wrong",
       true,
       {Say("535 5.7.8 d3Jvbmc= is not wrong\r\n")},
       false,
       "login (password) failed: 535 5.7.8 [password] is not [password]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    Replies replies;
    // auth tells the script whether to expect AUTH LOGIN. The empty pair still logs in, with two
    // empty lines, while 900 characters skip AUTH and go from EHLO straight to MAIL FROM.
    replies.auth = c.auth;
    replies.password = c.password_reply;
    ScriptedPeer peer({Conversation(replies)});
    CSmtpClient client;
    client.SetCredentials(c.user, c.password);
    std::string transcript;
    EXPECT_EQ(SendThrough(peer, client, "ops@example.com", &transcript), c.sent);
    if (c.sent) {
      EXPECT_THAT(transcript, HasSubstr(c.expected));
      if (!c.auth) {
        EXPECT_THAT(transcript, Not(HasSubstr("AUTH")));
      }
    } else {
      EXPECT_THAT(transcript, Not(HasSubstr("MAIL FROM")));
      // A refused password leaves exactly three level 1 entries, the last holding the server's
      // text with the password shown as [password] and the echoed token never written as it came.
      EXPECT_EQ(Level1Lines(home.ReadAllLogs()),
                (std::vector<std::string>{"attempting to send email", "Sending EHLO",
                                          "SMTP " + c.expected}));
      EXPECT_THAT(home.ReadAllLogs(), Not(HasSubstr("d3Jvbmc=")));
    }
  }
}

TEST_F(SmtpClientTest, RecipientsAreSplitAtCommasWithoutBlanksAndEmptyParts) {
  const struct {
    std::string to;
    int recipients;
    std::string rcpt_lines;
  } cases[] = {
      {"a@example.com, b@example.com", 2, "RCPT TO:<a@example.com>\r\nRCPT TO:<b@example.com>\r\n"},
      {" ,a@example.com,, ", 1, "RCPT TO:<a@example.com>\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    Replies replies;
    replies.recipients = c.recipients;
    ScriptedPeer peer({Conversation(replies)});
    CSmtpClient client;
    std::string transcript;
    EXPECT_TRUE(SendThrough(peer, client, c.to, &transcript));
    // One RCPT line per non-empty part, directly after MAIL FROM and just before DATA.
    EXPECT_THAT(transcript, HasSubstr(">\r\n" + c.rcpt_lines + "DATA\r\n"));
    // The To header carries the to text exactly as given, blanks and empty parts included; only
    // the envelope is split.
    EXPECT_THAT(transcript, HasSubstr("\r\nTo: " + c.to + "\r\nMIME-Version: 1.0\r\n"));
  }
}

TEST_F(SmtpClientTest, RefusedRecipientNamesWhetherOthersFollowed) {
  const struct {
    std::string to;
    std::vector<PeerStep> rcpt;
    const char* line;
  } cases[] = {
      {"gone@example.com, ops@example.com",
       {Say("550 No such user\r\n")},
       "closing on MAIL TO send Case A"},
      {"ops@example.com, gone@example.com",
       {Say("250 OK\r\n"), HearLine(), Say("550 No\r\n")},
       "closing on MAIL TO send Case B"},
  };
  // Case A is a refused recipient with others still after it; Case B is a refusal of the last
  // recipient. The client stops at the first refusal, so the script needs no replies beyond it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    TempHome home;
    Replies replies;
    replies.rcpt = c.rcpt;
    ScriptedPeer peer({Conversation(replies)});
    CSmtpClient client;
    std::string transcript;
    EXPECT_FALSE(SendThrough(peer, client, c.to, &transcript));
    EXPECT_THAT(transcript, Not(HasSubstr("DATA")));
    EXPECT_EQ(Level1Lines(home.ReadAllLogs()).back(), c.line);
  }
}

TEST_F(SmtpClientTest, LineBreaksInHeaderFieldsOrABadRecipientSendNothing) {
  const struct {
    const char* name;
    std::string from;
    std::string to;
    std::string subject;
  } cases[] = {
      {"parameter after the address", "alarm@example.com", "ops@example.org> NOTIFY=NEVER",
       "Alarm"},
      {"display name", "alarm@example.com", "Ops <ops@example.org>", "Alarm"},
      {"two at signs", "alarm@example.com", "ops@example.org@x", "Alarm"},
      {"no at sign", "alarm@example.com", "ops", "Alarm"},
      {"blank inside", "alarm@example.com", "ops @example.org", "Alarm"},
      {"control byte", "alarm@example.com", "ops\x01@example.org", "Alarm"},
      {"one good, one bad", "alarm@example.com", "a@example.org, b>@example.org", "Alarm"},
      {"255 octets", "alarm@example.com", std::string(243, 'o') + "@example.org", "Alarm"},
      {"CR LF in to", "alarm@example.com", "ops@example.com>\r\nRCPT TO:<spy@example.com", "Alarm"},
      {"LF in to", "alarm@example.com", "ops@example.com\nBcc: spy@example.com", "Alarm"},
      {"CR LF in subject", "alarm@example.com", "ops@example.com", "Alarm\r\nBcc: spy@example.com"},
      {"CR in subject", "alarm@example.com", "ops@example.com", "Alarm\rX"},
      {"NUL in subject", "alarm@example.com", "ops@example.com", std::string("Alarm\0X", 7)},
      {"LF in from", "alarm@example.com\nX: y", "ops@example.com", "Alarm"},
      {"no recipient", "alarm@example.com", " , ", "Alarm"},
      {"empty to", "alarm@example.com", "", "Alarm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({Conversation(Replies{})});
    CSmtpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", false, peer.port()));
    TempHome home;
    EXPECT_FALSE(client.SendMail(c.from, c.to, c.subject, "body", 25));
    ASSERT_TRUE(peer.WaitForFinished(1));
    // Only the EHLO from Connect reaches the peer, because every bad field is caught before
    // SendMail sends anything. That includes one bad recipient among good ones and the 255-octet
    // address.
    EXPECT_EQ(peer.Transcripts().at(0), ehlo_);
    EXPECT_THAT(home.ReadAllLogs(), HasSubstr("level 1:SMTP field check failed: "));
  }
}

// However the server drags a reply out, the reply and the attempt end at their bounds and
// the log says where and why.
TEST_F(SmtpClientTest, SlowOrEndlessRepliesEndAtTheirBounds) {
  std::vector<PeerStep> trickle;
  // Forty continuation lines arrive 100 ms apart, each well inside the 500 ms bound, but the reply
  // never ends. The bound therefore has to cover the whole reply, not each receive.
  for (int i = 0; i < 40; ++i) {
    trickle.push_back(Say("220-please wait\r\n"));
    trickle.push_back(Pause(100));
  }
  // Every reply, greeting included, comes after 150 ms. That is within the far reply bound, but
  // four of them already use up the 600 ms attempt bound.
  std::vector<PeerStep> slow_steps = {Pause(150), Say("220 peer\r\n"), HearLine(), Pause(150),
                                      Say("250 peer\r\n")};
  for (int i = 0; i < 8; ++i) {
    slow_steps.insert(slow_steps.end(), {HearLine(), Pause(150), Say("250 OK\r\n")});
  }
  // Each case leaves the other bound far away, so that a busy machine cannot make the other
  // one fire first.
  const milliseconds far(20'000);
  const struct {
    const char* name;
    std::vector<PeerStep> script;
    milliseconds reply_bound;
    milliseconds attempt_bound;
    std::string failure;  // part of the log
  } cases[] = {
      {"silent greeting", {}, milliseconds(500), far,
       "level 1:SMTP greeting failed: no reply within 500 ms\r\n"},
      {"greeting that trickles in", trickle, milliseconds(500), far,
       "level 1:SMTP greeting failed: no reply within 500 ms after the lines 220 please wait / "},
      {"greeting that floods",
       {Say("220-"), SayForever("220-flooding the client\r\n")},
       far,
       far,
       "level 1:SMTP greeting failed: reply longer than 100 lines or 64 KiB after the lines 220"},
      {"refused greeting",
       {Say("554 5.3.2 No service\r\n")},
       far,
       far,
       "level 1:SMTP greeting failed: 554 5.3.2 No service\r\n"},
      {"every reply slow", slow_steps, far, milliseconds(600),
       "failed: attempt over its bound of 600 ms\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    ScriptedPeer peer({c.script});
    CSmtpClient::TestingOptions options;
    options.reply_bound = c.reply_bound;
    options.attempt_bound = c.attempt_bound;
    CSmtpClient client;
    client.SetOptionsForTesting(options);
    // Connect's result is left unchecked, since the greeting is what these cases spoil and
    // SendMail must fail either way.
    client.Connect("127.0.0.1", false, peer.port());
    EXPECT_FALSE(client.SendMail("alarm@example.com", "ops@example.com", "s", "b", 25));
    // The attempt-bound case checks only the end of the failure line, because the step it hits
    // depends on timing.
    EXPECT_THAT(home.ReadAllLogs(), HasSubstr(c.failure));
    EXPECT_THAT(home.ReadAllLogs(), Not(HasSubstr("Sending Mail Message Data")));
  }
}

// A server's text goes into the log only as printable text.
TEST_F(SmtpClientTest, ServerTextIsLoggedPrintable) {
  Replies replies;
  // The refusal carries a LF, text shaped like a log entry and an escape sequence. In the log they
  // appear as \n and \x1B on the one failure line, so no second entry appears.
  replies.mail_from = {Say("550 no\n2026-12-13 10:00:00 level 1:Service stopped\x1b[0m\r\n")};
  ScriptedPeer peer({Conversation(replies)});
  CSmtpClient client;
  std::string transcript;
  EXPECT_FALSE(SendThrough(peer, client, "ops@example.com", &transcript));
  EXPECT_THAT(Log(), HasSubstr("level 1:SMTP MAIL FROM failed: 550 no\\n2026-12-13 10:00:00 "
                               "level 1:Service stopped\\x1B[0m\r\n"));
}

TEST_F(SmtpClientTest, SendMailAfterAFailedConnectFailsAtEhlo) {
  CSmtpClient client;
  const uint16_t port = ClosedPort();
  EXPECT_FALSE(client.Connect("127.0.0.1", false, port));
  EXPECT_FALSE(client.SendMail("alarm@example.com", "ops@example.com", "s", "b", 25));
  // The failed connect is logged with address, port and error. SendMail still starts its steps and
  // stops at EHLO with "not connected".
  EXPECT_THAT(Level1Lines(Log()),
              testing::ElementsAre("SMTP connection to 127.0.0.1:" + std::to_string(port) +
                                       " failed: connection refused (errno 111)",
                                   "attempting to send email", "Sending EHLO",
                                   "SMTP EHLO failed: not connected", "closing on EHLO send"));
}

TEST_F(SmtpClientTest, SecondConnectClosesTheFirstConnection) {
  ScriptedPeer peer({Conversation(Replies{})});
  CSmtpClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", false, peer.port()));
  ASSERT_TRUE(client.Connect("127.0.0.1", false, peer.port()));
  // The first connection ends while the client still holds the second.
  EXPECT_TRUE(peer.WaitForFinished(1));
  // SendMail works over the connection the second Connect opened.
  EXPECT_TRUE(client.SendMail("alarm@example.com", "ops@example.com", "s", "b", 25));
}

TEST_F(SmtpClientTest, UseSslWithoutStartTlsOfferSendsNoCredentials) {
  ScriptedPeer peer({Conversation(Replies{})});
  CSmtpClient client;
  client.SetCredentials("mailer", "s3cret");
  // With use-SSL set and no STARTTLS in the EHLO reply, Connect fails after its one EHLO and the
  // credentials set before are never sent.
  EXPECT_FALSE(client.Connect("127.0.0.1", true, peer.port()));
  EXPECT_FALSE(client.SendMail("alarm@example.com", "ops@example.com", "s", "b", 25));
  ASSERT_TRUE(peer.WaitForFinished(1));
  EXPECT_EQ(peer.Transcripts().at(0), ehlo_);
  EXPECT_THAT(Log(), HasSubstr("level 1:STARTTLS not offered by 127.0.0.1; nothing sent\r\n"));
}

// Against a real SMTP server.
class SmtpClientServerTest : public SmtpClientTest {
 protected:
  void SetUp() override {
    certificates_ = MakeTempFolder("halvorine-cert-");
    ASSERT_TRUE(MakeTestCertificate(certificates_, "DNS:localhost,IP:127.0.0.1"));
  }
  void TearDown() override {
    std::error_code ec;
    // Removal errors go into ec and are ignored, so teardown does not throw.
    std::filesystem::remove_all(certificates_, ec);
  }
  // A server that takes AUTH LOGIN from mailer / s3cret.
  static SmtpTestServer::Options MailerLogin() {
    SmtpTestServer::Options options;
    options.auth = true;
    options.user = "mailer";
    options.password = "s3cret";
    return options;
  }
  SmtpTestServer::Options TlsOptions() const {
    SmtpTestServer::Options options;
    options.cert_file = certificates_ + "/cert.pem";
    options.key_file = certificates_ + "/key.pem";
    return options;
  }
  // Adds the test certificate as an extra trusted authority; without it verification fails, as the
  // "not trusted" case shows.
  CSmtpClient::TestingOptions Trusting() const {
    CSmtpClient::TestingOptions options;
    options.extra_ca_file = certificates_ + "/cert.pem";
    return options;
  }

  std::string certificates_;
};

TEST_F(SmtpClientServerTest, ServerReceivesTheMailAsGiven) {
  SmtpTestServer::Options options = MailerLogin();
  SmtpTestServer server(options);
  ASSERT_NE(server.port(), 0);
  CSmtpClient client;
  client.SetCredentials("mailer", "s3cret");
  ASSERT_TRUE(client.Connect("127.0.0.1", false, server.port()));
  // The display name is dropped from MAIL FROM but kept in the From header. The body holds a
  // lone-dot line, a line starting with a dot and a CR LF.
  EXPECT_TRUE(client.SendMail("Halvorine Alarm <alarm@example.com>",
                              "ops@example.com, night@example.com", "Température élevée",
                              "Freezer 3 is warm.\n.\n.hidden\r\nend", 25));
  const auto messages = server.WaitForMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  const auto& message = messages[0];
  EXPECT_EQ(message.mail_from, "alarm@example.com");
  EXPECT_THAT(message.recipients, testing::ElementsAre("ops@example.com", "night@example.com"));
  EXPECT_EQ(message.auth_user, "mailer");
  // Every line end arrives as CR LF and a final one is added. A line holding only a dot did not
  // end the data early. The non-ASCII subject arrives as a UTF-8 base64 encoded word, which the
  // server reads back unchanged.
  EXPECT_EQ(message.data,
            "Date: Mon, 13 Jun 2022 14:05:09 +0000\r\n"
            "From: Halvorine Alarm <alarm@example.com>\r\n"
            "Subject: =?UTF-8?B?VGVtcMOpcmF0dXJlIMOpbGV2w6ll?=\r\n"
            "To: ops@example.com, night@example.com\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "\r\n"
            "Freezer 3 is warm.\r\n"
            ".\r\n"
            ".hidden\r\n"
            "end\r\n");
  EXPECT_EQ(message.read_subject, "Température élevée");
  EXPECT_EQ(message.read_body, "Freezer 3 is warm.\n.\n.hidden\nend\n");
  EXPECT_EQ(message.read_defects, 0);
}

TEST_F(SmtpClientServerTest, CredentialsOf900CharactersAreNotSent) {
  SmtpTestServer::Options options;
  options.auth = true;
  options.user = "mailer";
  SmtpTestServer server(options);
  ASSERT_NE(server.port(), 0);
  CSmtpClient client;
  client.SetCredentials(std::string(500, 'u'), std::string(400, 'p'));
  ASSERT_TRUE(client.Connect("127.0.0.1", false, server.port()));
  EXPECT_TRUE(client.SendMail("alarm@example.com", "ops@example.com", "s", "b", 25));
  const auto messages = server.WaitForMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  // Although the server offers AUTH, the 900-character pair is not sent, and the mail is accepted
  // without a login.
  EXPECT_EQ(messages[0].auth_user, "");
}

TEST_F(SmtpClientServerTest, RefusedRecipientIsAFailureOnEveryAttempt) {
  SmtpTestServer::Options options;
  options.refused_recipients = {"gone@example.com"};
  SmtpTestServer server(options);
  ASSERT_NE(server.port(), 0);
  CSmtpClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", false, server.port()));
  // Reconnecting between attempts shows that the refusal repeats. A lone refused recipient is also
  // the last one, hence Case B both times.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(client.SendMail("alarm@example.com", "gone@example.com", "s", "b", 25));
    client.Disconnect();
    ASSERT_TRUE(client.Connect("127.0.0.1", false, server.port()));
  }
  std::vector<std::string> failures;
  for (const auto& line : Level1Lines(Log())) {
    if (line.rfind("closing", 0) == 0) failures.push_back(line);
  }
  EXPECT_THAT(failures, testing::ElementsAre("closing on MAIL TO send Case B",
                                             "closing on MAIL TO send Case B"));
  EXPECT_TRUE(server.Messages().empty());
}

TEST_F(SmtpClientServerTest, StartTlsWithAVerifiedCertificateCarriesTheLogin) {
  SmtpTestServer::Options options = TlsOptions();
  options.starttls = true;
  options.auth = true;
  options.user = "mailer";
  options.password = "s3cret";
  SmtpTestServer server(options);
  ASSERT_NE(server.port(), 0);
  // The certificate names both the host name and the address, so verification passes for each and
  // the login travels inside TLS.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    CSmtpClient client;
    client.SetOptionsForTesting(Trusting());
    client.SetCredentials("mailer", "s3cret");
    ASSERT_TRUE(client.Connect(host, true, server.port()));
    EXPECT_TRUE(client.SendMail("alarm@example.com", "ops@example.com", "TLS", "b", 25));
  }
  const auto messages = server.WaitForMessages(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].auth_user, "mailer");
}

TEST_F(SmtpClientServerTest, ImplicitTlsOnTheSubmissionsPort) {
  SmtpTestServer::Options options = TlsOptions();
  options.implicit_tls = true;
  SmtpTestServer server(options);
  ASSERT_NE(server.port(), 0);
  CSmtpClient::TestingOptions trusting = Trusting();
  // Naming the server's port as the implicit-TLS port makes the client start TLS at once instead
  // of sending STARTTLS.
  trusting.implicit_tls_port = server.port();
  CSmtpClient client;
  client.SetOptionsForTesting(trusting);
  ASSERT_TRUE(client.Connect("localhost", true, server.port()));
  EXPECT_TRUE(client.SendMail("alarm@example.com", "ops@example.com", "TLS", "b", 25));
  EXPECT_EQ(server.WaitForMessages(1).size(), 1u);
}

TEST_F(SmtpClientServerTest, CertificateThatDoesNotVerifyEndsTheConnection) {
  const std::string other = MakeTempFolder("halvorine-cert-");
  ASSERT_TRUE(MakeTestCertificate(other, "DNS:mail.example.com"));
  const struct {
    const char* name;
    std::string server_cert;
    std::string trusted;
  } cases[] = {
      {"not trusted", certificates_, ""},
      {"other name", other, other + "/cert.pem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    SmtpTestServer::Options options;
    options.cert_file = c.server_cert + "/cert.pem";
    options.key_file = c.server_cert + "/key.pem";
    options.starttls = true;
    options.auth = true;
    options.user = "mailer";
    SmtpTestServer server(options);
    ASSERT_NE(server.port(), 0);
    CSmtpClient::TestingOptions trust;
    // With no extra file the test certificate is not trusted. In the other case it is trusted but
    // names only mail.example.com, not localhost.
    trust.extra_ca_file = c.trusted;
    CSmtpClient client;
    client.SetOptionsForTesting(trust);
    // An empty password still counts as credentials; TLS fails first, so the server never sees
    // them.
    client.SetCredentials("mailer", "");
    EXPECT_FALSE(client.Connect("localhost", true, server.port()));
    EXPECT_FALSE(client.SendMail("alarm@example.com", "ops@example.com", "s", "b", 25));
    EXPECT_THAT(home.ReadAllLogs(), HasSubstr("level 1:TLS with localhost failed: certificate"));
    EXPECT_TRUE(server.Messages().empty());
  }
  std::error_code ec;
  std::filesystem::remove_all(other, ec);
}

TEST_F(SmtpClientServerTest, UseSslWithAServerWithoutStartTlsFails) {
  SmtpTestServer::Options options = MailerLogin();
  SmtpTestServer server(options);
  ASSERT_NE(server.port(), 0);
  CSmtpClient client;
  client.SetCredentials("mailer", "s3cret");
  // The server takes the login but offers no STARTTLS, so use-SSL makes Connect fail instead of
  // logging in without encryption.
  EXPECT_FALSE(client.Connect("127.0.0.1", true, server.port()));
  EXPECT_FALSE(client.SendMail("alarm@example.com", "ops@example.com", "s", "b", 25));
  EXPECT_TRUE(server.Messages().empty());
}

}  // namespace
