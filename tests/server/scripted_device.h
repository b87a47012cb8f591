// A device stand-in for the protocol tests that answers each request with scripted pieces and
// records what it received. Serves one connection at a time on a thread of its own, on
// 127.0.0.1 with a port of the system's choice.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

class ScriptedDevice {
 public:
  // `stream_on_connect`: sends garbage to every accepted client without pause until it goes.
  explicit ScriptedDevice(bool stream_on_connect = false)
      : stream_on_connect_(stream_on_connect),
        listener_(platform::Listener::Open(platform::SocketAddress::Loopback(0), 16)),
        wake_(platform::WakeEvent::Create()) {
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedDevice() {
    stop_ = true;
    wake_->Set();
    thread_.join();
  }
  ScriptedDevice(const ScriptedDevice&) = delete;
  ScriptedDevice& operator=(const ScriptedDevice&) = delete;

  int port() const { return listener_->port(); }

  // The pieces that answer the next unanswered request, sent `pause` apart. A request with no
  // reply queued gets none.
  void QueueReply(std::vector<std::string> pieces,
                  std::chrono::milliseconds pause = std::chrono::milliseconds(30)) {
    const std::lock_guard<std::mutex> guard(mutex_);
    replies_.push_back({std::move(pieces), pause});
  }
  // Queues the same one-piece reply `count` times.
  void QueueReplies(const std::string& reply, int count) {
    for (int i = 0; i < count; ++i) QueueReply({reply});
  }

  std::vector<std::string> Requests() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
  }
  int connections() const { return connections_.load(); }
  // Replies sent whole, and bytes streamed, so far.
  int replies_sent() const { return replies_sent_.load(); }
  long streamed() const { return streamed_.load(); }

 private:
  void Run() {
    while (!stop_) {
      const platform::Readiness ready = listener_->Wait(*wake_, std::chrono::milliseconds(200));
      if (stop_) return;
      if (!ready.readable) continue;
      std::optional<platform::Socket> client = listener_->Accept();
      if (!client) continue;
      ++connections_;
      if (stream_on_connect_) {
        Stream(*client);
      } else {
        Serve(*client);
      }
    }
  }

  void Stream(platform::Socket& client) {
    const std::string garbage(64, 'x');
    while (!stop_) {
      const platform::IoResult sent = client.Send(garbage);
      if (!sent.ok() && sent.status.error != platform::SocketError::kWouldBlock) return;
      streamed_ += static_cast<long>(sent.bytes);
      const platform::Readiness ready =
          client.Wait(platform::Interest::kWrite, *wake_, std::chrono::milliseconds(5));
      if (ready.failed) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void Serve(platform::Socket& client) {
    char buffer[1024];
    while (!stop_) {
      const platform::Readiness ready =
          client.Wait(platform::Interest::kRead, *wake_, std::chrono::milliseconds(200));
      if (stop_) return;
      if (!ready.readable && !ready.failed) continue;
      const platform::IoResult received = client.Receive(buffer, sizeof buffer);
      if (!received.ok()) {
        if (received.status.error == platform::SocketError::kWouldBlock) continue;
        return;
      }
      Reply reply;
      {
        const std::lock_guard<std::mutex> guard(mutex_);
        requests_.emplace_back(buffer, received.bytes);
        if (!replies_.empty()) {
          reply = std::move(replies_.front());
          replies_.pop_front();
        }
      }
      for (size_t i = 0; i < reply.pieces.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(reply.pause);
        client.SendAll(reply.pieces[i], std::chrono::seconds(1));
      }
      if (!reply.pieces.empty()) ++replies_sent_;
    }
  }

  const bool stream_on_connect_;
  std::optional<platform::Listener> listener_;
  std::optional<platform::WakeEvent> wake_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> replies_sent_{0};
  std::atomic<long> streamed_{0};
  mutable std::mutex mutex_;
  struct Reply {
    std::vector<std::string> pieces;
    std::chrono::milliseconds pause{0};
  };
  std::deque<Reply> replies_;
  std::vector<std::string> requests_;
  std::thread thread_;
};
