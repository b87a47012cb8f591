// The two relays behind the HTTP notification server: a post to /notify.php becomes a mail, a
// post to /voiceNotify.php a request to the voice-call service. The HTTP connection calls them
// after its reply has gone out, on its own connection thread. In the service that object is a
// RelayQueue, which returns at once and has its workers call the relays that send.
//
// Threads: several threads call one relays object at the same time, so an implementation must
// be safe from any thread. A call that sends may take long (a slow mail server); a service
// stop waits for it.
#pragma once

#include <string>

class NotificationRelays {
 public:
  virtual ~NotificationRelays() = default;

  // Sends the mail that the form `body` (as posted, still form-encoded) describes and logs the
  // outcome. No result: the client already has its reply.
  virtual void RelayMail(const std::string& body) = 0;

  // Sends the voice request that the form `body` describes, with the voice-call key
  // `call_key` of the connection's configuration. No result; the outcome is not logged.
  virtual void RelayVoice(const std::string& call_key, const std::string& body) = 0;
};
