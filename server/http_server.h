// The HTTP notification server: a CServer whose connections each read one posted form, answer
// it and hand its body to the mail or voice relay (see http_server_connection.h).
//
// The configuration is loaded once each time the listener starts, before the connection
// objects are made; they all share the voice-call key read then. A changed key takes effect
// when the server is started again.
//
// A request must arrive whole within kRequestDeadline of its connection, or it gets no reply
// and is closed: notification clients send their small forms at once, and clients that
// trickle bytes must not hold the pool.
//
// Threads: as CServer. The relays object is shared by every connection thread. The voice-call
// key is written on the listener thread while no connection object exists and only read
// while they do.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "server/notification_relays.h"
#include "server/server.h"

class CHttpServer : public CServer {
 public:
  static constexpr std::chrono::seconds kRequestDeadline{10};

  // The service's timing: the framework's, with the request deadline.
  static Tuning DefaultTuning();

  // A server for `port` (0 lets the system choose) whose connections relay through `relays`
  // (not owned; it must outlive the server), with DefaultTuning or `tuning`. Opens nothing.
  CHttpServer(int port, NotificationRelays* relays);
  CHttpServer(int port, NotificationRelays* relays, const Tuning& tuning);
  // Stops the server first, so that no connection still uses the relays.
  ~CHttpServer() override;

 protected:
  // Loads the configuration from the home's config folder (which also hands on the mail
  // settings) and keeps its voice-call key; the load's outcome is not examined (a failed
  // load leaves the key as far as it was read).
  void PrepareConnections() override;
  // One CHttpServerConnection bound to `server`, sharing the voice-call key.
  std::unique_ptr<CServerConnection> CreateConnection(CServer* server) override;

 private:
  NotificationRelays* const relays_;
  std::string call_key_;
};
