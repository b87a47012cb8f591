/*
 * Feeds each received chunk to the request parser. Once the parser is done, it sends the reply and
 * then passes the body to a relay chosen by path. The reply goes out before Dispatch, so the
 * client has its answer before a relay runs.
 */
#include "server/http_server_connection.h"

#include <string_view>

namespace {

constexpr std::string_view kMailPath = "/notify.php";
constexpr std::string_view kVoicePath = "/voiceNotify.php";

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

CHttpServerConnection::CHttpServerConnection(CServer* server, NotificationRelays* relays,
                                             const std::string& call_key)
    : CServerConnection(server), relays_(relays), call_key_(call_key) {}

CHttpServerConnection::~CHttpServerConnection() = default;

void CHttpServerConnection::OnConnect() { parser_.Reset(); }

bool CHttpServerConnection::OnData(const char* data, int length) {
  parser_.Feed(data, static_cast<std::size_t>(length));
  if (!parser_.done()) return true;
  // A reply this small fits the fresh socket's buffer; a peer that has gone is no concern.
  GetSocket().Send(parser_.Reply());
  // A failed request gets the 500 reply but never reaches a relay.
  if (parser_.state() == HttpRequestParser::State::kComplete) Dispatch();
  return false;
}

void CHttpServerConnection::Dispatch() {
  if (relays_ == nullptr) return;
  const std::string& path = parser_.path();
  if (StartsWith(path, kMailPath)) relays_->RelayMail(parser_.body());
  // The two prefixes already differ at their second byte, so at most one relay runs for any path.
  if (StartsWith(path, kVoicePath)) relays_->RelayVoice(call_key_, parser_.body());
}
