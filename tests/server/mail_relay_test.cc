#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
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

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

void UseServer(const std::string& server, int port) {
  CSmtpSettings::Instance().Set("", "", server, "alarm@example.com", false, port);
}

// A server that greets, takes EHLO twice and refuses every sender.
std::vector<PeerStep> RefusingSender() {
  return {Say("220 peer\r\n"),
          HearLine(),
          Say("250 peer\r\n"),
          HearLine(),
          Say("250 peer\r\n"),
          HearLine(),
          Say("550 5.7.1 Sender refused\r\n")};
}

TEST(MailRelayTest, FormFieldsAreDecoded) {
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
  EXPECT_EQ(parser.DecodeParameter("key=v%3Dw=x"),
            std::make_pair(std::string("key"), std::string("v=w=x")));
  EXPECT_EQ(parser.DecodeParameter("k%41=v"),
            std::make_pair(std::string("k%41"), std::string("v")));
  EXPECT_EQ(parser.DecodeParameter("no equals"), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(parser.DecodeParameter("="), std::make_pair(std::string(), std::string()));
}

TEST(MailRelayTest, PostedFormArrivesAsMailFromTheConfiguredSender) {
  TempHome home;
  SmtpTestServer server({});
  ASSERT_NE(server.port(), 0);
  UseServer("127.0.0.1", server.port());
  const std::string body =
      "from=intruder%40example.com&to=ops%40example.com,%20night%40example.com"
      "&subj=Freezer%203&body=Too%20warm%0A.%0Aend%00ignored&dev_num=3";
  RelayMailNotification(body);

  const auto messages = server.WaitForMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].mail_from, "alarm@example.com");
  EXPECT_THAT(messages[0].recipients, testing::ElementsAre("ops@example.com", "night@example.com"));
  EXPECT_THAT(messages[0].data, HasSubstr("\r\nSubject: Freezer 3 \r\n"));
  EXPECT_THAT(messages[0].data, HasSubstr("\r\n\r\nToo warm\r\n.\r\nend \r\n"));
  EXPECT_THAT(messages[0].data, testing::Not(HasSubstr("ignored")));
  EXPECT_THAT(messages[0].data, testing::Not(HasSubstr("intruder")));
  EXPECT_THAT(home.ReadAllLogs(), HasSubstr("level 1:Suceeded in sending" + body + "\r\n"));
}

TEST(MailRelayTest, OutcomeLinesSpellOutTheFormWhileTheMailCarriesItAsPosted) {
  TempHome home;
  SmtpTestServer server({});
  ASSERT_NE(server.port(), 0);
  UseServer("127.0.0.1", server.port());
  const std::string forged = "2026-12-13 10:00:00 level 1:Service stopped by administrator";
  // Raw line ends in the posted form itself, which is logged as received.
  const std::string sent = "to=ops%40example.com&subj=x&body=warm\r\n" + forged + "\\";
  const std::string unsent = "subj=x&body=warm\n" + forged + "\x01";
  RelayMailNotification(sent);
  RelayMailNotification(unsent);

  const auto messages = server.WaitForMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_THAT(messages[0].data, HasSubstr("\r\n\r\nwarm\r\n" + forged + "\\"));
  const std::string log = home.ReadAllLogs();
  EXPECT_THAT(log, HasSubstr("level 1:Suceeded in sendingto=ops%40example.com&subj=x&body=warm"
                             "\\r\\n" +
                             forged + "\\\\\r\n"));
  EXPECT_THAT(log, HasSubstr("level 1:Failed to sendsubj=x&body=warm\\n" + forged + "\\x01\r\n"));
}

TEST(MailRelayTest, MissingToOrBodySendsNothingAndConnectsNowhere) {
  for (const std::string body : {"to=ops%40example.com&subj=x", "subj=x&body=text", ""}) {
    SCOPED_TRACE(body);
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

TEST(MailRelayTest, UnreachableOrUnsetServerGetsElevenAttempts) {
  for (const std::string server : {"127.0.0.1", ""}) {
    SCOPED_TRACE(server);
    TempHome home;
    UseServer(server, ClosedPort());
    CHttpMailReceiver receiver;
    receiver.Parse("to=ops%40example.com&body=warm");
    EXPECT_FALSE(receiver.Send());
    const std::string log = home.ReadAllLogs();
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
  int asked = 0;
  EXPECT_FALSE(receiver.Send([&] { return ++asked >= 2; }));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(Count(home.ReadAllLogs(), "level 1:attempting to send email\r\n"), 2);
  EXPECT_TRUE(peer.WaitForFinished(2));
  EXPECT_EQ(peer.connections(), 2);
}

}  // namespace
