#include "server/server.h"

#include <cstdio>
#include <exception>
#include <string>
#include <system_error>

#include "server/server_connection.h"
#include "shared/daily_log.h"
#include "shared/printable_log_text.h"

namespace {

constexpr std::chrono::milliseconds kTeardownPoll{50};
// Without a wake-up descriptor the listener looks at the stop flag this often.
constexpr std::chrono::milliseconds kStopPollSlice{100};

}  // namespace

void CServer::LogLine(const char* line) noexcept {
  try {
    WriteLogLevel1(line);
  } catch (...) {
  }
}

void CServer::LogFailure(const char* format, int port, const char* error) noexcept {
  try {
    char prefix[96];
    std::snprintf(prefix, sizeof prefix, format, port);
    WriteLogLevel1(prefix + PrintableLogText(error));
  } catch (...) {
  }
}

void CServer::LogSocketError(const platform::SocketStatus& status) const noexcept {
  char line[96];
  std::snprintf(line, sizeof line, "SOCKET ERROR: %d (port %d)", status.system_error, port_);
  LogLine(line);
}

CServer::CServer(int port) : CServer(port, Tuning()) {}

CServer::CServer(int port, const Tuning& tuning) : port_(port), tuning_(tuning) {
  platform::SocketStatus status;
  accept_wake_ = platform::WakeEvent::Create(&status);
  if (!accept_wake_) {
    char line[128];
    std::snprintf(line, sizeof line, "Server on port %d has no wake-up descriptor: %s", port_,
                  status.Describe().c_str());
    WriteLogLevel1(line);
  }
}

CServer::~CServer() { Stop(); }

void CServer::Start() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  started_.Reset();
  if (running_.load()) return;
  // A listener that ended on its own (or a previous run) has finished its teardown by now or
  // will shortly; it must be gone before a new one takes the pool.
  if (listener_thread_.joinable()) listener_thread_.join();
  try {
    listener_thread_ = std::thread(&CServer::ListenerThread, this);
  } catch (const std::system_error&) {
    char line[96];
    std::snprintf(line, sizeof line, "Unable to start the listener thread for port %d", port_);
    WriteLogLevel1(line);
    return;
  }
  started_.Wait();
}

void CServer::Stop() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  stopped_.Reset();
  if (running_.load() && !stop_.load()) {
    stop_.store(true);
    {
      std::lock_guard<std::mutex> pool_lock(pool_mutex_);
      for (const auto& connection : pool_) {
        if (connection->IsBusy()) connection->Wake();
      }
    }
    if (accept_wake_) accept_wake_->Set();
    stopped_.Wait();
  }
  if (listener_thread_.joinable()) listener_thread_.join();
}

void CServer::ListenerThread() {
  try {
    PrepareConnections();
  } catch (const std::exception& error) {
    LogFailure("Connections of port %d not prepared: ", port_, error.what());
  } catch (...) {
    LogFailure("Connections of port %d not prepared: ", port_, "unknown exception");
  }
  {
    std::lock_guard<std::mutex> pool_lock(pool_mutex_);
    // A pool that cannot be filled serves with the objects made so far (HandOver copes).
    try {
      pool_.reserve(kPoolSize);
      for (int i = 0; i < kPoolSize; ++i) {
        if (auto connection = CreateConnection(this)) pool_.push_back(std::move(connection));
      }
    } catch (const std::exception& error) {
      LogFailure("Connection pool of port %d not filled: ", port_, error.what());
    } catch (...) {
      LogFailure("Connection pool of port %d not filled: ", port_, "unknown exception");
    }
  }

  const platform::SocketAddress address =
      tuning_.loopback_only ? platform::SocketAddress::Loopback(static_cast<uint16_t>(port_))
                            : platform::SocketAddress::Any(static_cast<uint16_t>(port_));
  platform::SocketStatus status;
  std::optional<platform::Listener> listener;
  if (port_ < 0 || port_ > 65535) {
    status = platform::StatusFromErrno(EINVAL);
  } else {
    listener = platform::Listener::Open(address, platform::MaxListenBacklog(), &status);
  }
  if (listener) {
    listening_port_.store(listener->port());
  } else {
    try {
      char line[160];
      std::snprintf(line, sizeof line, "Unable to listen on TCP port %d: %s", port_,
                    status.Describe().c_str());
      LogLine(line);
    } catch (...) {  // no memory for the description
    }
  }

  stop_.store(false);
  running_.store(true);
  started_.Set();

  AcceptLoop(listener ? &*listener : nullptr);

  stop_.store(true);
  listener.reset();
  listening_port_.store(0);
  TearDown();
  running_.store(false);
  stopped_.Set();
}

void CServer::AcceptLoop(platform::Listener* listener) {
  while (!stop_.load()) {
    if (listener == nullptr) {
      WaitForWake(std::chrono::milliseconds(-1));
      continue;
    }
    // Without a wake-up descriptor the wait runs in slices, so that a stop is still seen.
    const platform::Readiness readiness =
        accept_wake_ ? listener->Wait(*accept_wake_, platform::kWaitForever)
                     : listener->Wait(kStopPollSlice);
    if (stop_.load()) break;
    if (!readiness.readable && !readiness.failed) {
      if (readiness.status.ok() || readiness.status.error == platform::SocketError::kTimedOut) {
        continue;
      }
      // The wait itself failed: nothing more can be accepted.
      LogSocketError(readiness.status);
      break;
    }

    AcceptPending(*listener);
  }
}

void CServer::AcceptPending(platform::Listener& listener) {
  while (!stop_.load()) {
    platform::SocketStatus status;
    std::optional<platform::Socket> socket = listener.Accept(&status);
    if (!socket) {
      // The queue is empty (or the client gave up between the wake-up and the accept).
      if (status.error == platform::SocketError::kWouldBlock) return;
      LogSocketError(status);
      if (status.error == platform::SocketError::kOutOfResources) {
        // The pending client stays queued and keeps the listener readable: pause rather than
        // spin until a descriptor is free.
        WaitForWake(tuning_.accept_backoff);
      }
      return;
    }

    // Raised before it is tested, so one pool object always stays free.
    if (connection_count_.fetch_add(1) + 1 >= kPoolSize) {
      platform::CloseGracefully(std::move(*socket));
      connection_count_.fetch_sub(1);
      continue;
    }
    HandOver(std::move(*socket));
  }
}

void CServer::WaitForWake(std::chrono::milliseconds timeout) {
  if (accept_wake_) {
    accept_wake_->Wait(timeout);
    return;
  }
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!stop_.load() && (timeout.count() < 0 || std::chrono::steady_clock::now() < end)) {
    std::this_thread::sleep_for(kStopPollSlice);
  }
}

void CServer::HandOver(platform::Socket socket) {
  for (const auto& connection : pool_) {
    bool idle = false;
    // Marked busy here, so that no later hand-over can pick it before its thread runs.
    if (connection->busy_.compare_exchange_strong(idle, true)) {
      if (!connection->Attach(std::move(socket))) {
        char line[96];
        std::snprintf(line, sizeof line, "Unable to start a connection thread on port %d", port_);
        LogLine(line);
        connection_count_.fetch_sub(1);
      }
      return;
    }
  }
  // Every object busy despite the count (a subclass made fewer than kPoolSize objects).
  platform::CloseGracefully(std::move(socket));
  connection_count_.fetch_sub(1);
}

void CServer::TearDown() {
  while (connection_count_.load() > 0) std::this_thread::sleep_for(kTeardownPoll);
  std::lock_guard<std::mutex> pool_lock(pool_mutex_);
  for (const auto& connection : pool_) connection->Join();
  pool_.clear();
}
