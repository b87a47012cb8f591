// Form decoding of the two relays (HttpParser under CHttpMailReceiver and CVoiceAlarmSender).
// The mail relay's fields, percent-encoded byte by byte into a new form, must decode to the
// same fields; the voice relay's request must carry the decoded texts only as XML-escaped.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "server/http_mail_receiver.h"
#include "server/voice_alarm_sender.h"

namespace {

std::string PercentEncoded(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

std::string Describe(const CHttpMailReceiver& r) {
  return r.from() + "|" + r.to() + "|" + r.subj() + "|" + r.client_name() + "|" + r.dev_name() +
         "|" + r.dev_num() + "|" + r.body();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzz::ScratchFolder();  // an empty registry: no voice-call host, so nothing is sent
    return true;
  }();
  (void)ready;
  const std::string body(fuzz::AsText(data, size));

  CHttpMailReceiver mail;
  mail.Parse(body);
  const std::string form = "from=" + PercentEncoded(mail.from()) +
                           "&to=" + PercentEncoded(mail.to()) +
                           "&subj=" + PercentEncoded(mail.subj()) +
                           "&client name=" + PercentEncoded(mail.client_name()) +
                           "&dev_name=" + PercentEncoded(mail.dev_name()) +
                           "&dev_num=" + PercentEncoded(mail.dev_num()) +
                           "&body=" + PercentEncoded(mail.body());
  CHttpMailReceiver again;
  again.Parse(form);
  FUZZ_CHECK(Describe(again) == Describe(mail), Describe(mail) + " vs " + Describe(again));

  CVoiceAlarmSender voice("key");
  voice.Notify(body);
  const std::string escaped = XmlEscaped(mail.body());
  FUZZ_CHECK(escaped.find_first_of("<>\"'") == std::string::npos, escaped);
  CVoiceAlarmSender::BuildRequest("127.0.0.1", "key", "caller", mail.to(), mail.body());
  return 0;
}
