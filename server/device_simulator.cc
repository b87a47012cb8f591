/*
 * Plays a device on loopback for tests. Start creates the accept wake event and the listener, then
 * the accept thread. That thread gives each accepted connection a Client with its own wake event
 * and a thread that runs Serve. Serve treats each receive as one request and answers according to
 * the current behaviour, with text from ReplyPieces and a value from TakeValue. Stop sets stop_,
 * wakes and joins the accept thread, then wakes and joins each client thread.
 */
#include "server/device_simulator.h"

#include <cstdio>
#include <system_error>

#include "server/device_reply.h"

namespace {

// Time bound passed to each SendAll, so a client that stops reading cannot hold its serving thread
// without limit.
constexpr std::chrono::milliseconds kSendBound{5000};
// kSplit sends "+23.4" of "+23.4527\r\n" first and "527\r\n" after the pause.
constexpr std::size_t kSplitAt = 5;

}  // namespace

DeviceSimulator::DeviceSimulator(const Options& options)
    : options_(options), behaviour_(options.behaviour), value_(options.value) {}

DeviceSimulator::~DeviceSimulator() { Stop(); }

void DeviceSimulator::SetValue(double value) {
  std::lock_guard<std::mutex> lock(value_mutex_);
  value_ = value;
}

// Returns the value before the drift step: with value 23.45 and drift 0.5, the first reply carries
// 23.45 and the next 23.95.
double DeviceSimulator::TakeValue() {
  std::lock_guard<std::mutex> lock(value_mutex_);
  const double value = value_;
  value_ += options_.drift;
  return value;
}

std::vector<std::string> DeviceSimulator::ReplyPieces(Behaviour behaviour, double value) {
  const std::string text = FormatDeviceValue(value);
  switch (behaviour) {
    case Behaviour::kNormal:
      return {FormatDeviceReply(text)};
    case Behaviour::kShort:
      return {FormatDeviceReply(FormatShortDeviceValue(value))};
    case Behaviour::kBadChecksum: {
      char digits[3];
      // The sum plus one, kept to 8 bits: "+23.45" sums to 0x27 and is sent as "+23.4528\r\n"; a
      // sum of 0xFF gives "00".
      std::snprintf(digits, sizeof digits, "%02X", (DeviceByteSum(text) + 1) & 0xFF);
      return {text + digits + "\r\n"};
    }
    case Behaviour::kLowerCase:
      return {FormatDeviceReply(text, true)};
    case Behaviour::kSplit: {
      const std::string reply = FormatDeviceReply(text);
      return {reply.substr(0, kSplitAt), reply.substr(kSplitAt)};
    }
    case Behaviour::kLong: {
      char padded[64];
      // Width 8 pads 23.45 to "+0023.45", so the reply is 12 bytes with a correct checksum.
      std::snprintf(padded, sizeof padded, "%+08.2f", value);
      return {FormatDeviceReply(padded)};
    }
    // Serve deals with these three before it asks for pieces.
    case Behaviour::kSilent:
    case Behaviour::kClose:
    case Behaviour::kGarbage:
      return {};
  }
  return {};
}

std::optional<DeviceSimulator::Behaviour> DeviceSimulator::ParseBehaviour(const std::string& name) {
  static const struct {
    const char* name;
    Behaviour behaviour;
  } kNames[] = {
      {"normal", Behaviour::kNormal},
      {"short", Behaviour::kShort},
      {"bad-checksum", Behaviour::kBadChecksum},
      {"lower-case", Behaviour::kLowerCase},
      {"split", Behaviour::kSplit},
      {"long", Behaviour::kLong},
      {"silent", Behaviour::kSilent},
      {"close", Behaviour::kClose},
      {"garbage", Behaviour::kGarbage},
  };
  // Names must match exactly, letter case included; any other name gives nullopt.
  for (const auto& entry : kNames) {
    if (name == entry.name) return entry.behaviour;
  }
  return std::nullopt;
}

bool DeviceSimulator::Start(platform::SocketStatus* status) {
  // A second Start while listening changes nothing and reports success.
  if (listener_) return true;
  accept_wake_ = platform::WakeEvent::Create(status);
  if (!accept_wake_) return false;
  listener_ =
      platform::Listener::Open(platform::SocketAddress::Loopback(options_.port), 16, status);
  if (!listener_) return false;
  // Read from the listener, so a requested port 0 reports the port the system chose.
  port_ = listener_->port();
  // Cleared here, so a Start after Stop serves again.
  stop_.store(false);
  try {
    accept_thread_ = std::thread(&DeviceSimulator::AcceptThread, this);
  } catch (const std::system_error&) {
    // A thread that cannot start is reported as EAGAIN; the listener is closed, so a later Start
    // begins again from scratch.
    if (status != nullptr) *status = platform::StatusFromErrno(EAGAIN);
    listener_.reset();
    return false;
  }
  return true;
}

void DeviceSimulator::Stop() {
  // Without an accept thread there is nothing to stop, so a second Stop, or the destructor after a
  // failed Start, returns at once.
  if (!accept_thread_.joinable()) return;
  stop_.store(true);
  // The accept thread waits without limit; the wake is what lets the join below return.
  accept_wake_->Set();
  accept_thread_.join();
  std::vector<std::unique_ptr<Client>> clients;
  {
    std::lock_guard<std::mutex> lock(clients_mutex_);
    // The accept thread is already joined, so no client is added after the swap. All are woken
    // before any join, so they end together rather than one after another.
    clients.swap(clients_);
  }
  for (auto& client : clients) {
    if (client->wake) client->wake->Set();
  }
  for (auto& client : clients) client->thread.join();
  listener_.reset();
}

void DeviceSimulator::AcceptThread() {
  while (!stop_.load()) {
    const platform::Readiness readiness = listener_->Wait(*accept_wake_, platform::kWaitForever);
    if (stop_.load()) break;
    if (!readiness.readable) continue;
    std::optional<platform::Socket> socket = listener_->Accept();
    if (!socket) continue;

    auto client = std::make_unique<Client>();
    client->wake = platform::WakeEvent::Create();
    if (!client->wake) continue;  // out of descriptors: the client is closed
    ++connections_;
    Client* served = client.get();
    try {
      client->thread = std::thread([this, served, accepted = std::move(*socket)]() mutable {
        Serve(std::move(accepted), &*served->wake);
        // done is set only after Serve has returned, so the sweep below joins only threads that
        // have already finished.
        served->done.store(true);
      });
    } catch (const std::system_error&) {
      continue;
    }
    std::lock_guard<std::mutex> lock(clients_mutex_);
    // Threads of clients that have gone are joined here, so a long run does not pile them up.
    for (auto it = clients_.begin(); it != clients_.end();) {
      if ((*it)->done.load()) {
        (*it)->thread.join();
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
    clients_.push_back(std::move(client));
  }
}

void DeviceSimulator::Serve(platform::Socket socket, platform::WakeEvent* wake) {
  // Fixed seed: every connection streams the same garbage sequence, the top byte of each generator
  // step.
  uint32_t noise = 0x2545F491u;
  while (!stop_.load()) {
    const platform::Readiness readiness =
        socket.Wait(platform::Interest::kRead, *wake, platform::kWaitForever);
    if (stop_.load() || !readiness.readable) break;
    char request[256];
    const platform::IoResult received = socket.Receive(request, sizeof request);
    // Zero bytes with would-block means nothing arrived after all; any other zero-byte result ends
    // serving.
    if (received.bytes == 0) {
      if (received.status.error == platform::SocketError::kWouldBlock) continue;
      break;
    }
    // Counts every request, including those that kSilent and kClose never answer.
    ++requests_;

    const Behaviour behaviour = behaviour_.load();
    if (behaviour == Behaviour::kSilent) continue;
    if (behaviour == Behaviour::kClose) break;
    if (behaviour == Behaviour::kGarbage) {
      // Until the client goes (a send fails) or the simulator stops.
      std::string piece(options_.garbage_piece, '\0');
      for (;;) {
        for (char& c : piece) {
          noise = noise * 1664525u + 1013904223u;
          c = static_cast<char>(noise >> 24);
        }
        if (!socket.SendAll(piece, kSendBound).ok()) return;
        // Between pieces, a true result from the wake or a set stop_ ends serving.
        if (wake->Wait(options_.garbage_interval) || stop_.load()) return;
      }
    }

    // The behaviour is read once per request, so SetBehaviour takes effect from the next request.
    const std::vector<std::string> pieces = ReplyPieces(behaviour, TakeValue());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      // The pause comes only between pieces; kSplit makes one pause of split_pause.
      if (i > 0 && wake->Wait(options_.split_pause)) return;
      if (!socket.SendAll(pieces[i], kSendBound).ok()) return;
    }
  }
  // Reached only when the loop ends; the returns after a failed send or a wake skip this graceful
  // close.
  platform::CloseGracefully(std::move(socket));
}
