#include "server/http_server.h"

#include "server/http_server_connection.h"

CHttpServer::CHttpServer(int port, NotificationRelays* relays) : CServer(port), relays_(relays) {}

CHttpServer::CHttpServer(int port, NotificationRelays* relays, const Tuning& tuning)
    : CServer(port, tuning), relays_(relays) {}

CHttpServer::~CHttpServer() { Stop(); }

std::unique_ptr<CServerConnection> CHttpServer::CreateConnection(CServer* server) {
  return std::make_unique<CHttpServerConnection>(server, relays_);
}
