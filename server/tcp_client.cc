/*
 * Implements CTcpClient over one optional platform socket: Connect fills socket_ only when the
 * whole connect succeeds, SendAll and Receive return false while it is empty, and Close empties
 * it.
 */
#include "server/tcp_client.h"

#include <algorithm>

namespace {

constexpr std::chrono::milliseconds kSendWait(1000);
// How often a receive asks whether to give up.
constexpr std::chrono::milliseconds kGiveUpSlice(250);

}  // namespace

CTcpClient::CTcpClient() = default;

CTcpClient::~CTcpClient() { Close(); }

bool CTcpClient::Connect(const std::string& host, int port, std::chrono::milliseconds bound,
                         platform::SocketStatus* status) {
  // Dropping any held socket first means a failed Connect leaves none, so the result can simply
  // test socket_.
  Close();
  platform::SocketStatus outcome;
  auto address = platform::ResolveIpv4(host, port, bound, &outcome);
  if (address) {
    auto socket = platform::Socket::CreateTcp(&outcome);
    if (socket) {
      outcome = socket->ConnectWithTimeout(*address, bound);
      // The new socket is kept only after a successful connect; on failure it is not kept and
      // socket_ stays empty.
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
    // A would-block after a writable wait loops back to wait again, each wait bounded by
    // kSendWait.
    if (io.status.error == platform::SocketError::kWouldBlock) continue;
    // Zero bytes sent counts as failure, so the loop cannot spin without progress.
    if (!io.ok() || io.bytes == 0) return false;
    sent += io.bytes;
  }
  return true;
}

bool CTcpClient::Receive(std::string& out, int timeout_ms, const std::function<bool()>& give_up) {
  out.clear();
  if (!socket_) return false;
  char buffer[kReceiveSize];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // With a give-up check the wait is cut into slices of at most 250 ms so the check is asked
    // between them; a 1000 ms timeout gives about four slices.
    const auto slice = give_up ? std::min(left, kGiveUpSlice) : left;
    const platform::IoResult io =
        socket_->ReceiveWithTimeout(buffer, sizeof buffer, std::max(slice, decltype(slice)(0)));
    if (io.ok() && io.bytes > 0) {
      out.assign(buffer, io.bytes);
      return true;
    }
    // Only a timeout with time still left loops; when the slice reached the deadline the wait is
    // over. A closed peer or an error also ends it. Without give_up the slice equals the time
    // left, so give_up() below is only called when set.
    if (io.status.error != platform::SocketError::kTimedOut || slice >= left) return false;
    if (give_up()) return false;
  }
}

void CTcpClient::Close() { socket_.reset(); }
