// One pooled connection of the HTTP notification server. It reads one request with an
// HttpRequestParser, sends the 200 or 500 reply with one send, then, for a complete request,
// runs the relay that the path names, and ends the connection:
// - a path beginning with "/notify.php": the mail relay on the body;
// - a path beginning with "/voiceNotify.php": the voice relay on the body, with the voice-call
//   key of this object's configuration;
// - any other path: nothing more.
// Paths are compared byte for byte; whatever follows those beginnings is not used.
//
// The voice-call key is the server's, read once as its listener starts (see http_server.h).
//
// Threads: made and destroyed on the listener thread; OnConnect and OnData run on the
// connection thread, which alone uses the parser and the key.
#pragma once

#include <string>

#include "server/http_request_parser.h"
#include "server/notification_relays.h"
#include "server/server_connection.h"

class CHttpServerConnection : public CServerConnection {
 public:
  // Binds the object to `server`, `relays` and `call_key` (none owned; each must outlive the
  // object). Reads nothing.
  CHttpServerConnection(CServer* server, NotificationRelays* relays, const std::string& call_key);
  ~CHttpServerConnection() override;

  // The voice-call key that the voice relay gets.
  const std::string& GetCallKey() const { return call_key_; }

 protected:
  // Feeds the chunk to the parser. While the request is incomplete: true. Once it is complete
  // or has failed: sends the reply, relays (complete only), and returns false so that the
  // connection ends.
  bool OnData(const char* data, int length) override;
  // Readies the parser for a new client.
  void OnConnect() override;

 private:
  void Dispatch();

  NotificationRelays* const relays_;
  const std::string& call_key_;
  HttpRequestParser parser_;
};
