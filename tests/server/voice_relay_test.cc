/*
 * Drives CVoiceAlarmSender against a ScriptedPeer on the loopback address. Notify takes a
 * form-encoded body, decodes its `to` and `body` fields and posts an XML campaign to the
 * VoiceCallHost setting. The sender's constructor key becomes the menuid and the VoiceCallerId
 * setting the callerid, with every value XML-escaped. The reply's status line, a refused
 * connection, silence and a missing host each leave a level-1 log line, and a stop predicate given
 * to the constructor cuts the wait for a reply short. The last test checks CTcpClient's Receive
 * and SendAll with and without a connection.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "server/tcp_client.h"
#include "server/voice_alarm_sender.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/scripted_peer.h"
#include "tests/fixtures/temp_home.h"
#include "tests/server/loopback_client.h"

namespace {

using testing::HasSubstr;
using namespace testing_support;

class VoiceRelayTest : public testing::Test {
 protected:
  void SetUp() override {
    // Every request in this fixture goes to the loopback host, and its callerid attribute comes
    // from this setting.
    home_.SetInstallationSetting("VoiceCallHost", "127.0.0.1");
    home_.SetInstallationSetting("VoiceCallerId", "+15550100");
  }

  // The request that a fake service received for `body` posted with `key`.
  std::string Relay(const std::string& key, const std::string& body,
                    const std::string& reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") {
    // The peer hears one HTTP request, answers with `reply` and records what it heard.
    ScriptedPeer service({{HearHttpRequest(), Say(reply)}});
    CVoiceAlarmSender sender(key);
    CVoiceAlarmSender::TestingOptions options;
    options.port = service.port();
    sender.SetOptionsForTesting(options);
    sender.Notify(body);
    EXPECT_TRUE(service.WaitForFinished(1));
    const auto transcripts = service.Transcripts();
    // An empty string means the peer heard nothing at all.
    return transcripts.empty() ? std::string() : transcripts[0];
  }

  TempHome home_;
};

TEST_F(VoiceRelayTest, RequestHasExactlyTheseBytes) {
  // The `subj` field is dropped, %20 decodes to a blank in tts, and Content-Length counts only the
  // XML after the blank line.
  EXPECT_EQ(Relay("KEY-42", "to=5551234&body=Freezer%203%20is%20warm&subj=ignored"),
            "POST /ivrapi.asp HTTP/1.1\r\n"
            "Host: 127.0.0.1\r\n"
            "User-Agent: Halvorine Server\r\n"
            "Content-Length: 199\r\n"
            "\r\n"
            "<campaign action=\"0\" menuid=\"KEY-42\" callerid = \"+15550100\">\n"
            "<prompts><prompt promptid=\"1\" tts=\"Freezer 3 is warm\"/></prompts>\n"
            "<phonenumbers><phonenumber number=\"5551234\" /></phonenumbers></campaign>");
  EXPECT_THAT(home_.ReadAllLogs(), HasSubstr("level 1:Voice call reply: HTTP/1.1 200 OK\r\n"));
}

// The status line is the voice service's text: it cannot start a log line of its own.
TEST_F(VoiceRelayTest, ReplyLineIsSpelledOutInTheLog) {
  // The reply holds an escape character, a vertical tab and a backslash just before its CR LF.
  Relay("K", "to=5551234&body=x", "HTTP/1.1 200 O\x1b\vK\\\r\nContent-Length: 0\r\n\r\n");
  // Control bytes are logged as \x with two upper-case hex digits and the backslash is doubled, so
  // the reply cannot break the log line.
  EXPECT_THAT(home_.ReadAllLogs(),
              HasSubstr("level 1:Voice call reply: HTTP/1.1 200 O\\x1B\\x0BK\\\\\r\n"));
}

TEST_F(VoiceRelayTest, KeyTextAndNumberAreEscaped) {
  // The key and both `to` fields carry all five XML special characters, percent-encoded where the
  // form needs it.
  const std::string request = Relay(
      "k&<\"'>", "to=%3C555%3E&to=%22555%22%26&body=say%20%22hi%22%20%26%20'bye'%20%3Cnow%3E");
  EXPECT_THAT(request, HasSubstr("menuid=\"k&amp;&lt;&quot;&apos;&gt;\" callerid"));
  EXPECT_THAT(request, HasSubstr("tts=\"say &quot;hi&quot; &amp; &apos;bye&apos; &lt;now&gt;\"/>"));
  // Only the second `to` value ends up in the number attribute.
  EXPECT_THAT(request, HasSubstr("number=\"&quot;555&quot;&amp;\" />"));
  // The body starts after the first blank line, and its byte count, escapes included, must equal
  // the Content-Length header.
  const std::size_t xml = request.find("\r\n\r\n") + 4;
  EXPECT_THAT(request,
              HasSubstr("Content-Length: " + std::to_string(request.size() - xml) + "\r\n"));
}

TEST_F(VoiceRelayTest, MissingValuesGiveEmptyAttributes) {
  // The key is empty and there is no `to` field, yet the callerid still comes from the setting.
  const std::string request = Relay("", "body=warm");
  EXPECT_THAT(request, HasSubstr("menuid=\"\" callerid = \"+15550100\">"));
  EXPECT_THAT(request, HasSubstr("<phonenumber number=\"\" />"));
}

TEST_F(VoiceRelayTest, XmlEscapedReplacesTheFiveSpecialCharacters) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain text 123", "plain text 123"},
      {"&", "&amp;"},
      {"&amp;", "&amp;amp;"},
      {"<a href='x'>\"q\"</a>", "&lt;a href=&apos;x&apos;&gt;&quot;q&quot;&lt;/a&gt;"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(XmlEscaped(c.text), c.escaped) << c.text;
}

TEST_F(VoiceRelayTest, NoHostSetMeansNoRequest) {
  // This inner home has no VoiceCallHost, so the log is read from it and the peer must see zero
  // connections.
  TempHome home;  // no VoiceCallHost
  ScriptedPeer service({{HearHttpRequest()}});
  CVoiceAlarmSender sender("KEY");
  CVoiceAlarmSender::TestingOptions options;
  options.port = service.port();
  sender.SetOptionsForTesting(options);
  sender.Notify("to=1&body=x");
  EXPECT_EQ(service.connections(), 0);
  EXPECT_THAT(home.ReadAllLogs(), HasSubstr("level 1:Voice call not requested"));
}

TEST_F(VoiceRelayTest, FailuresAndSilenceAreLogged) {
  {
    CVoiceAlarmSender sender("KEY");
    CVoiceAlarmSender::TestingOptions options;
    // A port with nothing listening gives a refused connect, logged with host and port.
    options.port = ClosedPort();
    sender.SetOptionsForTesting(options);
    sender.Notify("to=1&body=x");
    EXPECT_THAT(home_.ReadAllLogs(),
                HasSubstr("level 1:Voice call: cannot connect to 127.0.0.1:" +
                          std::to_string(options.port) + " (connection refused"));
  }
  {
    ScriptedPeer service({{HearHttpRequest(), WaitForClose()}});
    CVoiceAlarmSender sender("KEY");
    CVoiceAlarmSender::TestingOptions options;
    options.port = service.port();
    // The peer reads the whole request and never answers; a 50 ms reply wait keeps the test short.
    options.reply_wait_ms = 50;
    sender.SetOptionsForTesting(options);
    sender.Notify("to=1&body=x");
    EXPECT_TRUE(service.WaitForFinished(1));
    EXPECT_THAT(service.Transcripts().at(0), HasSubstr("</campaign>"));
    EXPECT_THAT(home_.ReadAllLogs(), HasSubstr("level 1:Voice call: no reply from 127.0.0.1\r\n"));
  }
}

TEST_F(VoiceRelayTest, AStopEndsTheWaitForTheReply) {
  // A service that takes the request and never answers, with the sender's reply wait far
  // longer than any stop may take.
  ScriptedPeer service({{HearHttpRequest(), WaitForClose()}});
  std::atomic<bool> stopping{false};
  // Notify polls this predicate while it waits for the reply.
  CVoiceAlarmSender sender("KEY", [&] { return stopping.load(); });
  CVoiceAlarmSender::TestingOptions options;
  options.port = service.port();
  options.reply_wait_ms = 60000;
  sender.SetOptionsForTesting(options);
  // Sets the stop flag only once the peer holds the whole request, so the stop cuts the wait for a
  // reply and not the send.
  std::thread stop([&] {
    EXPECT_TRUE(WaitUntil([&] {
      const auto heard = service.Transcripts();
      return !heard.empty() && heard[0].find("</campaign>") != std::string::npos;
    }));
    stopping.store(true);
  });
  const auto began = std::chrono::steady_clock::now();
  sender.Notify("to=1&body=x");
  const auto took = std::chrono::steady_clock::now() - began;
  stop.join();
  // Far below the 60000 ms reply wait, so only the stop can have ended Notify.
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_THAT(home_.ReadAllLogs(), HasSubstr("level 1:Voice call: no reply from 127.0.0.1\r\n"));
}

TEST(TcpClientTest, ReceiveTakesAtMost2048BytesAndFailsWithoutSocket) {
  // The peer sends 5000 bytes as soon as a client connects.
  ScriptedPeer service({{Say(std::string(5000, 'r'))}});
  CTcpClient client;
  std::string out = "old";
  // With no connection, Receive fails and empties `out`, and SendAll fails as well.
  EXPECT_FALSE(client.Receive(out, 10));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(client.SendAll("x"));
  ASSERT_TRUE(client.Connect("127.0.0.1", service.port()));
  // A single Receive gives part of the 5000 bytes, never more than 2048.
  ASSERT_TRUE(client.Receive(out, 20000));
  EXPECT_GT(out.size(), 0u);
  EXPECT_LE(out.size(), 2048u);
  EXPECT_EQ(out, std::string(out.size(), 'r'));
  client.Close();
  // After Close, Receive fails just as it did before Connect.
  EXPECT_FALSE(client.Receive(out, 10));
}

}  // namespace
