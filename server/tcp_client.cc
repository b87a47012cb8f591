#include "server/tcp_client.h"

namespace {

constexpr std::chrono::milliseconds kSendWait(1000);

}  // namespace

CTcpClient::CTcpClient() = default;

CTcpClient::~CTcpClient() { Close(); }

bool CTcpClient::Connect(const std::string& host, int port, std::chrono::milliseconds bound,
                         platform::SocketStatus* status) {
  Close();
  platform::SocketStatus outcome;
  auto address = platform::ResolveIpv4(host, port, bound, &outcome);
  if (address) {
    auto socket = platform::Socket::CreateTcp(&outcome);
    if (socket) {
      outcome = socket->ConnectWithTimeout(*address, bound);
      if (outcome.ok()) socket_ = std::move(socket);
    }
  }
  if (status != nullptr) *status = outcome;
  return socket_.has_value();
}

bool CTcpClient::SendAll(const std::string& data) {
  if (!socket_) return false;
  std::size_t sent = 0;
  while (sent < data.size()) {
    if (!socket_->Wait(platform::Interest::kWrite, kSendWait).writable) return false;
    const platform::IoResult io = socket_->Send(data.data() + sent, data.size() - sent);
    if (io.status.error == platform::SocketError::kWouldBlock) continue;
    if (!io.ok() || io.bytes == 0) return false;
    sent += io.bytes;
  }
  return true;
}

bool CTcpClient::Receive(std::string& out, int timeout_ms) {
  out.clear();
  if (!socket_) return false;
  char buffer[kReceiveSize];
  const platform::IoResult io =
      socket_->ReceiveWithTimeout(buffer, sizeof buffer, std::chrono::milliseconds(timeout_ms));
  if (!io.ok() || io.bytes == 0) return false;
  out.assign(buffer, io.bytes);
  return true;
}

void CTcpClient::Close() { socket_.reset(); }
