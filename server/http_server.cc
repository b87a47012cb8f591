/*
 * Builds the notification server on CServer. The default tuning adds the request deadline, each
 * listener start reloads the configuration for the voice-call key, and each connection gets the
 * relays and that key.
 */
#include "server/http_server.h"

#include "server/http_server_connection.h"
#include "server/server_config_loader.h"
#include "shared/home_directory.h"

CServer::Tuning CHttpServer::DefaultTuning() {
  Tuning tuning;
  tuning.request_deadline = kRequestDeadline;
  return tuning;
}

CHttpServer::CHttpServer(int port, NotificationRelays* relays)
    : CHttpServer(port, relays, DefaultTuning()) {}

CHttpServer::CHttpServer(int port, NotificationRelays* relays, const Tuning& tuning)
    : CServer(port, tuning), relays_(relays) {}

CHttpServer::~CHttpServer() { Stop(); }

void CHttpServer::PrepareConnections() {
  // Only the voice-call key is kept: the loader and its device list go.
  CServerConfigLoader config(GetHomeDirectory() + "/config");
  config.Load();
  call_key_ = config.GetCallKey();
}

std::unique_ptr<CServerConnection> CHttpServer::CreateConnection(CServer* server) {
  // The connection stores a reference to call_key_, not a copy, so the key must stay unchanged
  // while any connection object exists.
  return std::make_unique<CHttpServerConnection>(server, relays_, call_key_);
}
