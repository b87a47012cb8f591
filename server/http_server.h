// The HTTP notification server: a CServer whose connections each read one posted form, answer
// it and hand its body to the mail or voice relay (see http_server_connection.h).
//
// Threads: as CServer. The relays object is shared by every connection thread.
#pragma once

#include <memory>

#include "server/notification_relays.h"
#include "server/server.h"

class CHttpServer : public CServer {
 public:
  // A server for `port` (0 lets the system choose) whose connections relay through `relays`
  // (not owned; it must outlive the server). Opens nothing yet.
  CHttpServer(int port, NotificationRelays* relays);
  CHttpServer(int port, NotificationRelays* relays, const Tuning& tuning);
  // Stops the server first, so that no connection still uses the relays.
  ~CHttpServer() override;

 protected:
  // One CHttpServerConnection bound to `server`; it loads the configuration as it is made.
  std::unique_ptr<CServerConnection> CreateConnection(CServer* server) override;

 private:
  NotificationRelays* const relays_;
};
