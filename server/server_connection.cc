#include "server/server_connection.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "server/server.h"
#include "shared/daily_log.h"
#include "shared/printable_log_text.h"

namespace {

// Without a wake-up descriptor a wait runs in slices of this length, so that a stop is seen.
constexpr std::chrono::milliseconds kStopPollSlice{100};

// Whole seconds of a clock that does not jump with the wall clock, for the idle rule.
int64_t MonotonicSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CServerConnection::CServerConnection(CServer* server)
    : server_(server), event_(platform::WakeEvent::Create()) {}

CServerConnection::~CServerConnection() { Join(); }

void CServerConnection::Wake() {
  if (event_) event_->Set();
}

bool CServerConnection::Attach(platform::Socket socket) {
  // The previous thread cleared the busy flag as its last act but may still be returning.
  Join();
  if (event_) event_->Consume();  // a wake-up meant for the previous client
  socket_ = std::move(socket);
  accepted_ = std::chrono::steady_clock::now();
  try {
    thread_ = platform::Thread(kThreadStack, [this] { ConnectionThread(); });
  } catch (const std::exception&) {  // no thread, or no memory for one
    platform::CloseGracefully(std::move(*socket_));
    socket_.reset();
    busy_.store(false);
    return false;
  }
  return true;
}

void CServerConnection::Join() {
  if (thread_.Joinable() && !thread_.IsCurrent()) thread_.Join();
}

platform::Readiness CServerConnection::WaitOnSocket(platform::Interest interest,
                                                    std::chrono::milliseconds timeout) {
  if (event_) return socket_->Wait(interest, *event_, timeout);
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    const auto slice = timeout.count() < 0 ? kStopPollSlice
                       : left < kStopPollSlice ? left
                                                : kStopPollSlice;
    platform::Readiness readiness = socket_->Wait(interest, slice);
    if (readiness.status.error != platform::SocketError::kTimedOut) return readiness;
    if (server_->IsStopping() || (timeout.count() >= 0 && left <= kStopPollSlice)) {
      return readiness;
    }
  }
}

void CServerConnection::ConnectionThread() {
  busy_.store(true);
  // A failure of this client's work ends this connection only: the object stays in the pool
  // and serves the next client (OnConnect resets the subclass's state).
  bool linger = false;
  try {
    linger = Serve();
  } catch (const std::exception& error) {
    CServer::LogFailure("Connection on port %d ended by an error: ", ServedPort(), error.what());
  } catch (...) {
    CServer::LogFailure("Connection on port %d ended by an error: ", ServedPort(),
                       "unknown exception");
  }

  if (linger) Linger();
  platform::CloseGracefully(std::move(*socket_));
  socket_.reset();
  busy_.store(false);
  // The last touch of this object: after it the listener may hand it the next client.
  server_->connection_count_.fetch_sub(1);
}

int CServerConnection::ServedPort() const {
  const int listening = server_->GetListeningPort();
  return listening != 0 ? listening : server_->GetPort();
}

bool CServerConnection::Serve() {
  int64_t last_activity = MonotonicSeconds();
  const CServer::Tuning& tuning = server_->GetTuning();
  const bool has_deadline = tuning.request_deadline.count() > 0;
  const auto deadline = accepted_ + tuning.request_deadline;
  OnConnect();

  while (!server_->IsStopping()) {
    auto wait = tuning.connection_wait;
    if (has_deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) break;  // no reply for a late request
      wait = std::min(wait, left);
    }
    const platform::Readiness readiness = WaitOnSocket(platform::Interest::kRead, wait);
    if (readiness.readable) {
      char buffer[kReadSize];
      const platform::IoResult received = socket_->Receive(buffer, sizeof buffer);
      if (received.bytes == 0) {
        if (received.status.error == platform::SocketError::kWouldBlock) continue;
        break;  // closed by the client, or an error
      }
      if (!OnData(buffer, static_cast<int>(received.bytes))) return true;
      last_activity = MonotonicSeconds();
      continue;
    }
    if (readiness.failed) break;
    const bool waited = readiness.woken || readiness.status.ok() ||
                        readiness.status.error == platform::SocketError::kTimedOut;
    if (!waited) break;  // the wait itself failed
    if (MonotonicSeconds() - last_activity > tuning.idle_seconds) break;
  }
  return false;
}

void CServerConnection::Linger() {
  socket_->ShutdownSend();
  const auto end = std::chrono::steady_clock::now() + kLingerTime;
  std::size_t discarded = 0;
  char buffer[4096];
  while (discarded < kLingerBytes && !server_->IsStopping()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return;
    const platform::Readiness readiness = WaitOnSocket(platform::Interest::kRead, left);
    if (readiness.woken) continue;
    if (!readiness.readable) return;  // the time ran out, or the socket failed
    const platform::IoResult received = socket_->Receive(buffer, sizeof buffer);
    if (received.bytes == 0) {
      if (received.status.error == platform::SocketError::kWouldBlock) continue;
      return;  // closed by the client, or an error
    }
    discarded += received.bytes;
  }
}
