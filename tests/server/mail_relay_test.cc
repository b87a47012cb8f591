/*
 * Tests for the mail relay: how CHttpMailReceiver and HttpParser decode a posted form, and how
 * RelayMailNotification and Send turn it into mail, log lines and retries. Each test gets a
 * TempHome for its logs and points the process-wide CSmtpSettings at a loopback port, either an
 * SmtpTestServer that records whole messages or a ScriptedPeer that plays fixed SMTP steps and
 * counts connections. A test relays a form, then checks what the server received and which outcome
 * lines the log holds. A stop callback passed to the relay or to Send is polled during the
 * dialogue, so tests use it to end a relay at a chosen point and time how long it took.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/socket.h"
#include "server/http_mail_receiver.h"
#include "shared/smtp_settings.h"
#include "tests/fixtures/scripted_peer.h"
#include "tests/fixtures/smtp_test_server.h"
#include "tests/fixtures/temp_home.h"
#include "tests/server/loopback_client.h"

namespace {

using testing::HasSubstr;
using namespace testing_support;
using namespace std::chrono_literals;

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  // The search resumes one byte after each match, so overlapping matches count: "aa" in "aaa"
  // gives 2.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

void UseServer(const std::string& server, int port) {
  // Sets the shared settings for every later relay in this process, so each test calls this before
  // relaying.
  CSmtpSettings::Instance().Set("", "", server, "alarm@example.com", false, port);
}

// A server that greets, takes EHLO twice and refuses every sender.
std::vector<PeerStep> RefusingSender() {
  // Each HearLine takes one client line before the next reply; the 550 answers the third line,
  // which is what the "closing on MAIL FROM response" counts below rely on.
  return {Say("220 peer\r\n"),
          HearLine(),
          Say("250 peer\r\n"),
          HearLine(),
          Say("250 peer\r\n"),
          HearLine(),
          Say("550 5.7.1 Sender refused\r\n")};
}

TEST(MailRelayTest, FormFieldsAreDecoded) {
  // Rows show the decoding rules: '+' stays a '+', malformed escapes such as "%4" or "%G1%" are
  // kept as written, "%2541" is decoded once to "%41", a repeated key keeps its last value, and a
  // decoded NUL survives inside the value.
  const struct {
    std::string body;
    std::vector<std::string> fields;  // from, to, subj, client name, dev_name, dev_num, body
  } cases[] = {
      {"to=ops%40example.com&subj=Freezer%203%20warm&body=Too%20warm",
       {"", "ops@example.com", "Freezer 3 warm", "", "", "", "Too warm"}},
      {"subj=Freezer+3&body=a+b", {"", "", "Freezer+3", "", "", "", "a+b"}},
      {"body=%41%4a%4A", {"", "", "", "", "", "", "AJJ"}},
      {"body=x%4", {"", "", "", "", "", "", "x%4"}},
      {"body=%G1%", {"", "", "", "", "", "", "%G1%"}},
      {"body=%2541", {"", "", "", "", "", "", "%41"}},
      {"body=%FF%00end", {"", "", "", "", "", "", std::string("\xff\0end", 5)}},
      {"to=first&to=second", {"", "second", "", "", "", "", ""}},
      {"junk&to=a&&=lost&body", {"", "a", "", "", "", "", ""}},
      {"body=a=b=c", {"", "", "", "", "", "", "a=b=c"}},
      {"client name=Lab 2&client%20name=x&To=no&BODY=no", {"", "", "", "Lab 2", "", "", ""}},
      {"from=someone%40x.com&dev_name=Freezer&dev_num=3",
       {"someone@x.com", "", "", "", "Freezer", "3", ""}},
      {"", {"", "", "", "", "", "", ""}},
  };
  // Keys are matched exactly and not decoded, so "client%20name", "To" and "BODY" are ignored;
  // pieces without '=' or with an empty key are dropped.
  for (const auto& c : cases) {
    CHttpMailReceiver receiver;
    receiver.Parse(c.body);
    EXPECT_EQ((std::vector<std::string>{receiver.from(), receiver.to(), receiver.subj(),
                                        receiver.client_name(), receiver.dev_name(),
                                        receiver.dev_num(), receiver.body()}),
              c.fields)
        << c.body;
  }
}

TEST(MailRelayTest, DecodeParameterSplitsAtTheFirstEquals) {
  const HttpParser parser;
  // The split happens at the first raw '=' before decoding, so the encoded "%3D" lands in the
  // value; the key is left undecoded.
  EXPECT_EQ(parser.DecodeParameter("key=v%3Dw=x"),
            std::make_pair(std::string("key"), std::string("v=w=x")));
  EXPECT_EQ(parser.DecodeParameter("k%41=v"),
            std::make_pair(std::string("k%41"), std::string("v")));
  // A piece without '=', or with nothing before it, yields an empty pair rather than an empty key.
  EXPECT_EQ(parser.DecodeParameter("no equals"), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(parser.DecodeParameter("="), std::make_pair(std::string(), std::string()));
}

TEST(MailRelayTest, PostedFormArrivesAsMailFromTheConfiguredSender) {
  TempHome home;
  SmtpTestServer server({});
  ASSERT_NE(server.port(), 0);
  UseServer("127.0.0.1", server.port());
  // The posted "from" must not become the sender, the two recipients are split at the comma and
  // trimmed, and everything after the decoded NUL must vanish.
  const std::string body =
      "from=intruder%40example.com&to=ops%40example.com,%20night%40example.com"
      "&subj=Freezer%203&body=Too%20warm%0A.%0Aend%00ignored&dev_num=3";
  RelayMailNotification(body);

  const auto messages = server.WaitForMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].mail_from, "alarm@example.com");
  EXPECT_THAT(messages[0].recipients, testing::ElementsAre("ops@example.com", "night@example.com"));
  EXPECT_THAT(messages[0].data, HasSubstr("\r\nSubject: Freezer 3\r\n"));
  EXPECT_THAT(messages[0].data, HasSubstr("\r\n\r\nToo warm\r\n.\r\nend\r\n"));
  EXPECT_THAT(messages[0].data, testing::Not(HasSubstr("ignored")));
  EXPECT_THAT(messages[0].data, testing::Not(HasSubstr("intruder")));
  // The success line carries the form exactly as posted, appended straight after the fixed text.
  EXPECT_THAT(home.ReadAllLogs(), HasSubstr("level 1:Suceeded in sending" + body + "\r\n"));
}

// Every byte as %XX, as a client may post it.
std::string FormValue(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Both nibbles are upper-case hex, so "A" becomes "%41" and "\n" becomes "%0A", even for bytes
    // that need no escape.
    encoded += {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
  }
  return encoded;
}

std::vector<std::string> Lines(const std::string& data) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Text after the last CRLF is not returned: "a\r\nb" yields only "a".
  for (std::size_t end; (end = data.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(data.substr(start, end - start));
  }
  return lines;
}

// What a mail reader shows (Python's email parser, in the fixture) is what was posted, and
// the server took every line.
TEST(MailRelayTest, MailsThatNeedEncodingArriveAsPostedWithShortLines) {
  TempHome home;
  SmtpTestServer server({});
  ASSERT_NE(server.port(), 0);
  const std::string sender_name = "Jürgen Ølmann, Kühlhaus Süd";
  // A non-ASCII display name inside quotes; the check on read_from_name below needs it to come
  // back whole.
  CSmtpSettings::Instance().Set("", "", "127.0.0.1", "\"" + sender_name + "\" <alarm@example.com>",
                                false, server.port());
  std::string long_line;
  while (long_line.size() < 5000) long_line += "Freezer " + std::to_string(long_line.size()) + " ";
  // Exactly 5,000 characters on one line, well past what a mail line may carry unencoded.
  long_line.resize(5000);
  std::string long_subject;
  while (long_subject.size() < 1200) long_subject += "Freezer 3 in lab 2 is too warm ";
  long_subject.resize(1199);
  // The final '!' at character 1,200 shows the end of a folded subject survives.
  long_subject += '!';
  std::string long_utf8_subject;
  // Both characters take two bytes in UTF-8, so this subject is 2,400 bytes.
  for (int i = 0; i < 1200; ++i) long_utf8_subject += i % 7 == 0 ? "°" : "ü";
  const struct {
    const char* name;
    std::string subject;
    std::string body;
  } cases[] = {
      {"a 5,000-character line", "Freezer 3", "Readings:\n" + long_line + "\nend"},
      {"a UTF-8 body", "Température", "Le congélateur 3 est à 12 °C.\nÜberprüfen: 冷凍庫 3\n"},
      {"a 1,200-character subject", long_subject, "warm"},
      {"a 1,200-character UTF-8 subject", long_utf8_subject, "warm"},
      {"blanks at line ends, '=' and full stops", "=?UTF-8?B?SGk=?= is not an encoded word",
       "x = 1 \n.\n. \n\ttab\t\n" + std::string(1200, '.') + "\né "},
  };
  // All five mails are relayed on this thread before any is checked, and they arrive in posting
  // order.
  for (const auto& c : cases) {
    RelayMailNotification("to=ops%40example.com&subj=" + FormValue(c.subject) +
                          "&body=" + FormValue(c.body));
  }
  const auto messages = server.WaitForMessages(std::size(cases));
  ASSERT_EQ(messages.size(), std::size(cases));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& message = messages[i];
    EXPECT_EQ(message.read_subject, cases[i].subject);
    const std::string& body = cases[i].body;
    // The parsed body always ends in a newline, so a posted body without one, such as "warm",
    // reads back as "warm\n".
    EXPECT_EQ(message.read_body, body.back() == '\n' ? body : body + "\n");
    EXPECT_EQ(message.read_from_name, sender_name);
    EXPECT_EQ(message.read_defects, 0);
    EXPECT_THAT(message.data, HasSubstr("\r\nMIME-Version: 1.0\r\n"
                                        "Content-Type: text/plain; charset=utf-8\r\n"));
    // Header lines run until the first empty line; every line must stay within 998 bytes and
    // header lines holding encoded words within 76.
    bool in_header = true;
    for (const std::string& line : Lines(message.data)) {
      EXPECT_LE(line.size(), 998u);
      if (line.empty()) in_header = false;
      if (in_header && line.find("=?") != std::string::npos) {
        EXPECT_LE(line.size(), 76u) << line;
      }
    }
  }
  // The 5,000-character line forces quoted-printable, while the plain ASCII subject case stays
  // 7bit.
  EXPECT_THAT(messages[0].data, HasSubstr("Content-Transfer-Encoding: quoted-printable\r\n"));
  EXPECT_THAT(messages[2].data, HasSubstr("Content-Transfer-Encoding: 7bit\r\n"));
  // A long ASCII subject folds at its blanks and stays readable.
  EXPECT_THAT(messages[2].data, HasSubstr("\r\nSubject: Freezer 3 in lab 2 is too warm Freezer"));
}

TEST(MailRelayTest, OutcomeLinesSpellOutTheFormWhileTheMailCarriesItAsPosted) {
  TempHome home;
  SmtpTestServer server({});
  ASSERT_NE(server.port(), 0);
  UseServer("127.0.0.1", server.port());
  const std::string forged = "2026-12-13 10:00:00 level 1:Service stopped by administrator";
  // Raw line ends in the posted form itself, which is logged as received.
  const std::string sent = "to=ops%40example.com&subj=x&body=warm\r\n" + forged + "\\";
  // This form has no "to", so it is refused and only one mail reaches the server.
  const std::string unsent = "subj=x&body=warm\n" + forged + "\x01";
  RelayMailNotification(sent);
  RelayMailNotification(unsent);

  const auto messages = server.WaitForMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_THAT(messages[0].data, HasSubstr("\r\n\r\nwarm\r\n" + forged + "\\"));
  const std::string log = home.ReadAllLogs();
  // In the log the CRLF appears as the text "\r\n" and the backslash is doubled, so the forged
  // text cannot start a line of its own.
  EXPECT_THAT(log, HasSubstr("level 1:Suceeded in sendingto=ops%40example.com&subj=x&body=warm"
                             "\\r\\n" +
                             forged + "\\\\\r\n"));
  EXPECT_THAT(log, HasSubstr("level 1:Failed to sendsubj=x&body=warm\\n" + forged + "\\x01\r\n"));
}

// A form without "to" or "body", or one that the SMTP client would refuse, ends before any
// connection, with the relay's failure line.
TEST(MailRelayTest, FormsThatCannotBeSentConnectNowhere) {
  // Each form is refused before connecting: missing "to" or "body", an empty form, CR, LF or NUL
  // in a recipient or subject, recipients of blanks only, extra text after '>', an angle-bracket
  // form, an address with two '@', or a name without '@'.
  for (const std::string body : {
           "to=ops%40example.com&subj=x",
           "subj=x&body=text",
           "",
           "to=a%40b.org%0D%0ABcc:spy%40example.org&body=x",
           "to=ops%40example.org&subj=S%0Ax&body=x",
           "to=ops%40example.org&subj=S%0Dx&body=x",
           "to=ops%40example.org&subj=S%00x&body=x",
           "to=ops%40example.org%00&body=x",
           "to=%20,%20&body=x",
           "to=ops%40example.org>%20NOTIFY=NEVER&body=x",
           "to=ops%40example.org>NOTIFY=NEVER&body=x",
           "to=Ops%20<ops%40example.org>&body=x",
           "to=ops%40example.org,%20night%40example.org%40x&body=x",
           "to=ops&body=x",
       }) {
    SCOPED_TRACE(body);
    // A fresh home and peer per case keep the log and the connection count from earlier cases
    // apart.
    TempHome home;
    ScriptedPeer peer({RefusingSender()});
    UseServer("127.0.0.1", peer.port());
    RelayMailNotification(body);
    EXPECT_EQ(peer.connections(), 0);
    const std::string log = home.ReadAllLogs();
    EXPECT_THAT(log, HasSubstr("level 1:Failed to send" + body + "\r\n"));
    EXPECT_THAT(log, testing::Not(HasSubstr("attempting to send email")));
  }
}

// A stop ends a relay that waits on its server within a second or so, whether the server is
// silent or keeps the reply going, and no further attempt starts.
TEST(MailRelayTest, AStopCutsARelayInProgressShort) {
  std::vector<PeerStep> trickle;
  for (int i = 0; i < 3; ++i) {
    trickle.push_back(Say("220-please wait\r\n"));
    trickle.push_back(Pause(2000));
  }
  for (const auto& [name, script] :
       {std::pair<const char*, std::vector<PeerStep>>{"silent", {}},
        std::pair<const char*, std::vector<PeerStep>>{"trickling", trickle}}) {
    SCOPED_TRACE(name);
    TempHome home;
    ScriptedPeer peer({script});
    UseServer("127.0.0.1", peer.port());
    std::atomic<bool> stop{false};
    std::thread relay([&] {
      RelayMailNotification("to=ops%40example.com&body=warm", [&] { return stop.load(); });
    });
    // Waits up to 5 s, in 10 ms steps, for the relay to open its connection.
    for (int i = 0; i < 500 && peer.connections() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(peer.connections(), 1);
    // Well inside the wait for the greeting.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto stopped_at = std::chrono::steady_clock::now();
    stop = true;
    relay.join();
    // The relay must end within 2 s of the stop even while the trickling peer keeps its greeting
    // going.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(2));
    // Still one connection: no retry began after the stop.
    EXPECT_EQ(peer.connections(), 1);
    const std::string log = home.ReadAllLogs();
    EXPECT_THAT(log, HasSubstr("level 1:SMTP greeting failed: cut short by the stop"));
    EXPECT_THAT(log, HasSubstr("level 1:Mail relay cut short by the stop of the service\r\n"));
    EXPECT_THAT(log, HasSubstr("level 1:Failed to sendto=ops%40example.com&body=warm\r\n"));
  }
}

// A server that takes one mail and then plays `answer` to the end of its data.
std::vector<PeerStep> AnswerToTheData(std::vector<PeerStep> answer) {
  // Greeting, two EHLO replies, then MAIL FROM, RCPT TO and DATA; HearData takes the message up to
  // its end before `answer` plays.
  std::vector<PeerStep> script = {
      Say("220 peer\r\n"),         HearLine(), Say("250 peer\r\n"),      HearLine(),
      Say("250 peer\r\n"),         HearLine(), Say("250 sender ok\r\n"), HearLine(),
      Say("250 recipient ok\r\n"), HearLine(), Say("354 go ahead\r\n"),  HearData()};
  script.insert(script.end(), answer.begin(), answer.end());
  return script;
}

// Once the whole message is with the server, the server may commit the mail at any moment, so
// a stop does not cut the wait for its answer: the answer decides, and without one within 5 s
// the failure line says that the mail may still arrive.
TEST(MailRelayTest, AStopWhileTheServerHoldsItsAnswerToTheDataWaitsForTheAnswer) {
  // least and most bound the time from the stop to the relay's return: about 2 s when the server
  // answers, and about the 5 s limit when it never does.
  const struct {
    const char* name;
    std::vector<PeerStep> answer;
    bool sent;
    bool may_have_arrived;
    std::chrono::milliseconds least, most;  // from the stop to the relay's end
  } cases[] = {
      {"accepted after 2 s",
       {Pause(2000), Say("250 2.0.0 queued\r\n")},
       true,
       false,
       1500ms,
       4000ms},
      {"refused after 2 s",
       {Pause(2000), Say("554 5.7.1 rejected\r\n")},
       false,
       false,
       1500ms,
       4000ms},
      {"never answered", {}, false, true, 4500ms, 7000ms},
  };
  const std::string form = "to=ops%40example.com&body=warm";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    ScriptedPeer peer({AnswerToTheData(c.answer)});
    UseServer("127.0.0.1", peer.port());
    // The stop lands as soon as the server has the whole message.
    std::optional<std::chrono::steady_clock::time_point> stopped_at;
    // Reports no stop until the peer's transcript holds the end-of-data marker, then records that
    // moment once and reports a stop on every later poll.
    const auto stopping = [&] {
      if (!stopped_at) {
        const auto heard = peer.Transcripts();
        if (heard.empty() || heard[0].find("\r\n.\r\n") == std::string::npos) return false;
        stopped_at = std::chrono::steady_clock::now();
      }
      return true;
    };
    // Runs on this thread, so the relay itself polls `stopping`; the assertion below shows it
    // polled at least once after the data ended.
    RelayMailNotification(form, stopping);
    ASSERT_TRUE(stopped_at.has_value());
    const auto took = std::chrono::steady_clock::now() - *stopped_at;
    EXPECT_GE(took, c.least);
    EXPECT_LT(took, c.most);
    EXPECT_EQ(peer.connections(), 1);

    const std::string log = home.ReadAllLogs();
    // Exactly one outcome line per case; the note about a possible delivery appears only when no
    // answer came.
    EXPECT_EQ(Count(log, "level 1:Suceeded in sending" + form + "\r\n"), c.sent ? 1 : 0) << log;
    EXPECT_EQ(Count(log, "level 1:Failed to send" + form + "\r\n"), c.sent ? 0 : 1) << log;
    const std::string note =
        "level 1:The mail server may still have delivered this mail: it took the whole message "
        "but gave no answer: " +
        form + "\r\n";
    EXPECT_EQ(Count(log, note), c.may_have_arrived ? 1 : 0) << log;
    // The note follows the failure line.
    if (c.may_have_arrived) {
      EXPECT_LT(log.find("Failed to send" + form), log.find(note));
    }
  }
}

TEST(MailRelayTest, UnreachableOrUnsetServerGetsElevenAttempts) {
  for (const std::string server : {"127.0.0.1", ""}) {
    SCOPED_TRACE(server);
    TempHome home;
    // ClosedPort gives a loopback port with no listener; an empty server name must fail the same
    // way.
    UseServer(server, ClosedPort());
    CHttpMailReceiver receiver;
    receiver.Parse("to=ops%40example.com&body=warm");
    EXPECT_FALSE(receiver.Send());
    const std::string log = home.ReadAllLogs();
    // Eleven attempts, each logging its start and its failure at EHLO, and Send reports false.
    EXPECT_EQ(Count(log, "level 1:attempting to send email\r\n"), 11);
    EXPECT_EQ(Count(log, "level 1:closing on EHLO send\r\n"), 11);
  }
}

TEST(MailRelayTest, EveryRetryReconnectsAndReportsTheRefusal) {
  TempHome home;
  ScriptedPeer peer({RefusingSender()});
  UseServer("127.0.0.1", peer.port());
  CHttpMailReceiver receiver;
  receiver.Parse("to=ops%40example.com&body=warm");
  EXPECT_FALSE(receiver.Send());
  // Waits until the peer has finished its script on 11 connections: every retry opens a new
  // connection after the 550.
  EXPECT_TRUE(peer.WaitForFinished(11));
  EXPECT_EQ(peer.connections(), 11);
  EXPECT_EQ(Count(home.ReadAllLogs(), "level 1:closing on MAIL FROM response\r\n"), 11);
}

TEST(MailRelayTest, RetriesEndWhenTheServerIsStopping) {
  TempHome home;
  ScriptedPeer peer({RefusingSender()});
  UseServer("127.0.0.1", peer.port());
  CHttpMailReceiver receiver;
  receiver.Parse("to=ops%40example.com&body=warm");
  // The stop comes while the second attempt runs.
  EXPECT_FALSE(receiver.Send([&] { return peer.connections() >= 2; }));
  EXPECT_EQ(Count(home.ReadAllLogs(), "level 1:attempting to send email\r\n"), 2);
  EXPECT_THAT(home.ReadAllLogs(),
              HasSubstr("level 1:Mail relay cut short by the stop of the service\r\n"));
  EXPECT_TRUE(peer.WaitForFinished(2));
  EXPECT_EQ(peer.connections(), 2);
}

}  // namespace
