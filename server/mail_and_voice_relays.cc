/*
 * Forwards each relay call to the mail or voice code together with the stop check. Each voice
 * relay builds a new sender with the given key for that body.
 */
#include "server/mail_and_voice_relays.h"

#include <utility>

#include "server/http_mail_receiver.h"
#include "server/voice_alarm_sender.h"

MailAndVoiceRelays::MailAndVoiceRelays(std::function<bool()> stopping)
    : stopping_(std::move(stopping)) {}

void MailAndVoiceRelays::RelayMail(const std::string& body) {
  RelayMailNotification(body, stopping_);
}

void MailAndVoiceRelays::RelayVoice(const std::string& call_key, const std::string& body) {
  CVoiceAlarmSender sender(call_key, stopping_);
  sender.Notify(body);
}
