/*
 * Turns a posted form into an HTTP POST that carries an XML campaign and sends it with CTcpClient.
 * Notify picks the "to" and "body" fields, and SendRequest reads the host and caller id settings.
 * BuildRequest assembles the text, and the reply's first line is logged. Each failure ends the
 * attempt with one log line.
 */
#include "server/voice_alarm_sender.h"

#include "server/tcp_client.h"
#include "shared/daily_log.h"
#include "shared/home_directory.h"
#include "shared/printable_log_text.h"

CVoiceAlarmSender::CVoiceAlarmSender(std::string call_key, StopCheck stopping)
    : call_key_(std::move(call_key)), stopping_(std::move(stopping)) {}

// Each XML-special character becomes its entity, so a value cannot close its quoted attribute;
// a<"b" gives a&lt;&quot;b&quot;.
std::string XmlEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void CVoiceAlarmSender::Notify(const std::string& body) {
  std::string number;
  std::string text;
  // Later keys overwrite earlier ones, so a repeated key gives its last value.
  for (auto& [key, value] : DecodeForm(body)) {
    if (key == "to")
      number = std::move(value);
    else if (key == "body")
      text = std::move(value);
  }
  SendRequest(number, text);
}

std::string CVoiceAlarmSender::BuildRequest(const std::string& host, const std::string& call_key,
                                            const std::string& caller_id, const std::string& number,
                                            const std::string& text) {
  // Every value placed inside quotes is escaped; the host goes into the Host header as is.
  const std::string xml = "<campaign action=\"0\" menuid=\"" + XmlEscaped(call_key) +
                          "\" callerid = \"" + XmlEscaped(caller_id) + "\">\n" +
                          "<prompts><prompt promptid=\"1\" tts=\"" + XmlEscaped(text) +
                          "\"/></prompts>\n" + "<phonenumbers><phonenumber number=\"" +
                          XmlEscaped(number) + "\" /></phonenumbers></campaign>";
  // Content-Length counts the bytes of the XML, which follows the blank line directly.
  return "POST /ivrapi.asp HTTP/1.1\r\n"
         "Host: " +
         host +
         "\r\n"
         "User-Agent: Halvorine Server\r\n"
         "Content-Length: " +
         std::to_string(xml.size()) +
         "\r\n"
         "\r\n" +
         xml;
}

void CVoiceAlarmSender::SendRequest(const std::string& number, const std::string& text) {
  const std::string host = ReadInstallationSetting("VoiceCallHost", "");
  if (host.empty()) {
    WriteLogLevel1("Voice call not requested: no VoiceCallHost is set");
    return;
  }
  const std::string caller_id = ReadInstallationSetting("VoiceCallerId", "");
  const std::string request = BuildRequest(host, call_key_, caller_id, number, text);

  CTcpClient client;
  platform::SocketStatus status;
  // options_ keeps port 80 and 5 s bounds unless a test has set others.
  if (!client.Connect(host, options_.port, options_.connect_bound, &status)) {
    WriteLogLevel1("Voice call: cannot connect to " + host + ":" + std::to_string(options_.port) +
                   " (" + status.Describe() + ")");
    return;
  }
  if (!client.SendAll(request)) {
    WriteLogLevel1("Voice call: request to " + host + " not sent");
    return;
  }
  std::string reply;
  // stopping_ serves as the give-up check, so a stop cuts the reply wait short. When the reply has
  // no CR or LF, find_first_of gives npos and substr keeps the whole text received.
  if (client.Receive(reply, options_.reply_wait_ms, stopping_)) {
    // The status line is the peer's text.
    WriteLogLevel1("Voice call reply: " +
                   PrintableLogText(reply.substr(0, reply.find_first_of("\r\n"))));
  } else {
    WriteLogLevel1("Voice call: no reply from " + host);
  }
  client.Close();
}
