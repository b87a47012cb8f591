// Name resolution with a time bound: getaddrinfo has none of its own that the caller controls.

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/socket.h"

namespace platform {

namespace {

// The limit counts helper threads that are still running, including those whose caller has already
// given up, so a resolver that hangs can tie up at most 32 threads.
constexpr int kMaxOutstandingLookups = 32;
// Raised by the caller before a helper starts and lowered by the helper when its lookup ends, or
// by the caller when the thread could not start.
std::atomic<int> outstanding_lookups{0};

// Shared by the caller and the helper thread; whichever leaves last frees it.
struct Lookup {
  // Copies of the caller's inputs, so the helper never reads the caller's strings after the caller
  // has returned.
  std::string host;
  std::string service;
  std::mutex mutex;
  std::condition_variable finished;
  // Guarded by mutex.
  bool done = false;
  int result = 0;
  int system_errno = 0;
  std::optional<sockaddr_in> address;
};

void RunLookup(const std::shared_ptr<Lookup>& lookup) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int result = ::getaddrinfo(lookup->host.c_str(), lookup->service.c_str(), &hints, &found);
  // Saved at once because only an EAI_SYSTEM result carries its cause in errno, and freeaddrinfo
  // or locking may overwrite it.
  const int saved_errno = errno;
  std::optional<sockaddr_in> address;
  if (result == 0) {
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
        address = *reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        break;
      }
    }
  }
  if (found != nullptr) ::freeaddrinfo(found);
  {
    std::lock_guard<std::mutex> lock(lookup->mutex);
    lookup->done = true;
    lookup->result = result;
    lookup->system_errno = saved_errno;
    lookup->address = address;
  }
  // The caller's wait tests `done` under the mutex, so a notify sent before the caller starts
  // waiting is not lost.
  lookup->finished.notify_all();
}

// EAI_SYSTEM is mapped through the saved errno; EAI_MEMORY becomes kOutOfResources; every other
// code becomes kNotResolved, with the code kept in system_error.
SocketStatus StatusFromLookup(int result, int system_errno) {
  if (result == EAI_SYSTEM) return StatusFromErrno(system_errno);
  SocketStatus status;
  status.system_error = result;
  status.error = result == EAI_MEMORY ? SocketError::kOutOfResources : SocketError::kNotResolved;
  return status;
}

}  // namespace

std::optional<SocketAddress> ResolveIpv4(const std::string& host, int port,
                                         std::chrono::milliseconds timeout, SocketStatus* status,
                                         const std::function<bool()>& stopping) {
  SocketStatus ignored;
  SocketStatus& out = status != nullptr ? *status : ignored;
  out = SocketStatus();

  // A dotted host is converted without a thread; a port outside 0..65535 falls through to
  // getaddrinfo, which gets the number as service text.
  if (port >= 0 && port <= 65535) {
    if (auto dotted = SocketAddress::FromDotted(host, static_cast<uint16_t>(port))) return dotted;
  }

  // The slot is reserved first; when 32 were already taken the reservation is undone and the call
  // fails without starting a thread.
  if (outstanding_lookups.fetch_add(1) >= kMaxOutstandingLookups) {
    outstanding_lookups.fetch_sub(1);
    out.error = SocketError::kOutOfResources;
    return std::nullopt;
  }
  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  lookup->service = std::to_string(port);
  try {
    // The lambda holds its own shared_ptr, so the Lookup lives until both the helper and the
    // caller have dropped it, whichever is later.
    std::thread([lookup] {
      RunLookup(lookup);
      outstanding_lookups.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    outstanding_lookups.fetch_sub(1);
    out.error = SocketError::kOutOfResources;
    return std::nullopt;
  }

  constexpr std::chrono::milliseconds kStopPoll(250);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(lookup->mutex);
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    // Waits in slices of at most 250 ms so `stopping` is asked between them; a 1000 ms bound takes
    // up to four slices, and a zero or negative bound times out after one check of `done`.
    const bool done = lookup->finished.wait_for(
        lock, std::min<std::chrono::steady_clock::duration>(left, kStopPoll),
        [&] { return lookup->done; });
    if (done) break;
    bool stop = false;
    if (stopping) {
      // The mutex is released while `stopping` runs so the helper can publish its result
      // meanwhile.
      lock.unlock();
      stop = stopping();
      lock.lock();
    }
    // Returning here leaves the helper running; it publishes into the Lookup it still shares, and
    // its result is discarded.
    if (stop || std::chrono::steady_clock::now() >= deadline) {
      out.error = SocketError::kTimedOut;
      return std::nullopt;
    }
  }
  if (lookup->result != 0) {
    out = StatusFromLookup(lookup->result, lookup->system_errno);
    return std::nullopt;
  }
  // getaddrinfo succeeded but returned no AF_INET entry large enough for a sockaddr_in.
  if (!lookup->address) {
    out.error = SocketError::kNotResolved;
    return std::nullopt;
  }
  return SocketAddress(*lookup->address);
}

}  // namespace platform
