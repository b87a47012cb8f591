// A stand-in for a monitored device, for tests and for trying the service without hardware
// (the `devsim` tool is a thin command over it).
//
// It listens on 127.0.0.1 and answers every request (whatever one receive call brings: the
// device protocol has no terminator) according to its behaviour: a good reply, a short one, a reply
// with a wrong or lower-case checksum, a reply in two pieces, a 12-byte reply, nothing, a closed
// connection, or a stream of garbage. Each accepted client is served on a thread of its own.
//
// Threads: Start and Stop from one controlling thread; the setters and counters are safe from
// any thread and take effect at the next request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

class DeviceSimulator {
 public:
  enum class Behaviour {
    kNormal,       // "+23.45" "27" CR LF: value text "%+06.2f", 10 or 11 bytes in all
    kShort,        // the value text without padding ("+5.00"): 9 bytes between -10 and 10
    kBadChecksum,  // the checksum of the byte sum plus one
    kLowerCase,    // checksum digits in lower case
    kSplit,        // a good reply sent as 5 bytes, a pause, then the rest
    kLong,         // a 12-byte reply (value text zero-padded to 8 bytes), checksum right
    kSilent,       // reads requests, never answers
    kClose,        // closes the connection when a request arrives
    kGarbage,      // after a request, streams garbage until the client goes
  };

  struct Options {
    uint16_t port = 0;  // 0: the system picks one (see port())
    double value = 23.45;
    double drift = 0.0;  // added to the value after every reply that carries it
    Behaviour behaviour = Behaviour::kNormal;
    std::chrono::milliseconds split_pause{50};
    // Garbage comes in pieces of this size at this interval.
    std::size_t garbage_piece = 16;
    std::chrono::milliseconds garbage_interval{10};
  };

  explicit DeviceSimulator(const Options& options);
  DeviceSimulator(const DeviceSimulator&) = delete;
  DeviceSimulator& operator=(const DeviceSimulator&) = delete;
  ~DeviceSimulator();

  // Listens and starts accepting. False (with `status`) when the port cannot be listened on.
  bool Start(platform::SocketStatus* status = nullptr);
  // Closes every client, joins every thread.
  void Stop();

  // The port listened on; 0 before Start.
  uint16_t port() const { return port_; }

  void SetBehaviour(Behaviour behaviour) { behaviour_.store(behaviour); }
  void SetValue(double value);

  int connections() const { return connections_.load(); }
  int requests() const { return requests_.load(); }

  // The pieces that answer one request under `behaviour` with `value` (empty for kSilent,
  // kClose and kGarbage).
  static std::vector<std::string> ReplyPieces(Behaviour behaviour, double value);

  // Parses a behaviour name as the tool takes it ("normal", "short", "bad-checksum",
  // "lower-case", "split", "long", "silent", "close", "garbage").
  static std::optional<Behaviour> ParseBehaviour(const std::string& name);

 private:
  struct Client {
    std::thread thread;
    std::optional<platform::WakeEvent> wake;
    std::atomic<bool> done{false};
  };

  void AcceptThread();
  void Serve(platform::Socket socket, platform::WakeEvent* wake);
  // The value for the next reply; moves the value on by the drift.
  double TakeValue();

  const Options options_;
  std::atomic<Behaviour> behaviour_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  uint16_t port_ = 0;

  std::optional<platform::Listener> listener_;
  std::optional<platform::WakeEvent> accept_wake_;
  std::thread accept_thread_;

  // Guards value_.
  std::mutex value_mutex_;
  double value_;

  // Guards clients_.
  std::mutex clients_mutex_;
  std::vector<std::unique_ptr<Client>> clients_;
};
