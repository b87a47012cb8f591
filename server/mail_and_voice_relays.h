// The notification relays of the running server: a post to /notify.php goes out as a mail
// through the SMTP settings, one to /voiceNotify.php as a voice-call request.
//
// Holds no state of its own beyond the stop check, so any number of relay workers may call it
// at once.
#pragma once

#include <functional>
#include <string>

#include "server/notification_relays.h"

class MailAndVoiceRelays : public NotificationRelays {
 public:
  // `stopping` tells a relay in progress to wind down (the server is stopping): the mail relay
  // gives up its retries and every wait but the one for the answer to a mail's whole message
  // (at most 5 s more), the voice relay its wait for the reply. It is called from the threads
  // that relay.
  explicit MailAndVoiceRelays(std::function<bool()> stopping);

  void RelayMail(const std::string& body) override;
  void RelayVoice(const std::string& call_key, const std::string& body) override;

 private:
  std::function<bool()> stopping_;
};
