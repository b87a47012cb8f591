// The voice-call relay of the HTTP notification server: a form posted to /voiceNotify.php
// ("to": number to call, "body": text to speak) becomes an XML campaign request, posted over
// HTTP/1.1 to the voice-call service named by the installation setting VoiceCallHost (port
// 80, path /ivrapi.asp), with the caller id of the setting VoiceCallerId. With no
// VoiceCallHost set no request is made. The service's reply is not examined; a failed
// connect or send and the reply's status line go to the daily log at level 1.
//
// Runs on a relay worker, after the HTTP reply has gone out; it may block for the connect
// bound plus 5 s, of which the wait for the reply ends within 250 ms of the stop check turning
// true. A sender lives for one request and is used by that thread only.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "server/http_parser.h"

class CVoiceAlarmSender : public HttpParser {
 public:
  // Port and time bounds (test-only seam; the defaults are those of the running system).
  struct TestingOptions {
    int port = 80;
    std::chrono::milliseconds connect_bound{5000};
    int reply_wait_ms = 5000;
  };

  // True when the server is stopping; asked while the reply is awaited.
  using StopCheck = std::function<bool()>;

  // `call_key`: the voice-call key of the configuration (callKey of dacs.cfg); `stopping`
  // (when given): the server's stop check.
  explicit CVoiceAlarmSender(std::string call_key, StopCheck stopping = nullptr);

  // Decodes the form (keys "to" and "body", exact letter case; the last of a repeated key
  // wins; a missing key gives an empty value) and calls SendRequest, also with empty values.
  void Notify(const std::string& body);

  // Builds the request for `number` and `text` and sends it to the configured service; reads
  // the reply for at most 5 s and throws it away. No result: failures are only logged.
  void SendRequest(const std::string& number, const std::string& text);

  // The whole HTTP request for the service at `host` (exposed for tests).
  static std::string BuildRequest(const std::string& host, const std::string& call_key,
                                  const std::string& caller_id, const std::string& number,
                                  const std::string& text);

  void SetOptionsForTesting(const TestingOptions& options) { options_ = options; }

 private:
  std::string call_key_;
  StopCheck stopping_;
  TestingOptions options_;
};

// `text` with & < > " ' written as XML entities.
std::string XmlEscaped(const std::string& text);
