// One pooled connection object of a CServer: serves one accepted client at a time on a
// thread of its own and hands every chunk of received bytes (1 to kReadSize bytes, as one
// receive gave them; never joined or split) to its subclass.
//
// A connection that its subclass ended (OnData returned false after the last reply) closes
// with a lingering close: the sending side is shut down at once, then what the client still
// sends is read and discarded until it closes, kLingerTime has passed or kLingerBytes were
// discarded. Closing while the rest of a refused request is still arriving would make the
// system reset the connection and destroy the reply at the client. A stop cuts it short.
//
// A subclass may throw from OnConnect or OnData (std::bad_alloc while building a reply, for
// one): that ends the current client's connection only, with a level-1 line.
//
// Threads: OnConnect and OnData run on the connection thread; the socket belongs to that
// thread while a client is served. IsBusy, Wake and GetServer are safe from any thread. The
// object is made and destroyed on the listener thread, never while its thread runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>

#include "platform/socket.h"
#include "platform/thread.h"

class CServer;

class CServerConnection {
 public:
  static constexpr int kReadSize = 128;
  static constexpr std::chrono::seconds kLingerTime{2};
  static constexpr std::size_t kLingerBytes = 256 * 1024;
  // The connection thread's stack: its deepest path (a reply streamed from files, a log
  // line) needs a few tens of KiB.
  static constexpr std::size_t kThreadStack = 256 * 1024;

  // Binds the object to `server` (not owned) and makes its wake-up event.
  explicit CServerConnection(CServer* server);
  CServerConnection(const CServerConnection&) = delete;
  CServerConnection& operator=(const CServerConnection&) = delete;
  // The socket is closed by the connection thread, not here.
  virtual ~CServerConnection();

  // True while a client is handed to this object (from hand-over to the thread's end).
  bool IsBusy() const { return busy_.load(); }
  // Ends the connection thread's current wait at once. Safe from any thread.
  void Wake();
  CServer* GetServer() const { return server_; }

 protected:
  // Called with each received chunk (`data` valid only during the call, `length` 1 to
  // kReadSize). Returning false ends the connection after this chunk, even when more input
  // is waiting.
  virtual bool OnData(const char* data, int length) = 0;
  // Called once for every client before any of its data; resets per-client state.
  virtual void OnConnect() {}

  // The current client's socket, non-blocking: a send that does not fit sends part or fails
  // with kWouldBlock at once. Only on the connection thread, inside OnConnect and OnData.
  platform::Socket& GetSocket() { return *socket_; }
  // Waits up to `timeout` for the client's socket; ends early (with `woken`) when Wake is
  // called, so a subclass waiting to send sees a stop at once. Only on the connection thread.
  platform::Readiness WaitOnSocket(platform::Interest interest, std::chrono::milliseconds timeout);

 private:
  friend class CServer;

  // Called by the listener after it has marked the object busy: stores the socket and starts
  // the connection thread. False when the thread cannot start: the socket is then closed and
  // the object idle again (the caller lowers the count).
  bool Attach(platform::Socket socket);
  // Serves the client, then closes its socket and frees the object. An exception out of the
  // subclass ends this connection with a level-1 line naming the port and the error.
  void ConnectionThread();
  // The connection's loop: OnConnect, then OnData for every chunk until the client, the
  // subclass, the idle rule, the request deadline or a stop ends it. True when the subclass
  // ended it. May throw whatever the subclass throws.
  bool Serve();
  // Shuts down the sending side, then reads and discards (see the top of this file).
  void Linger();
  // The port clients reach this server on, for log lines.
  int ServedPort() const;
  // Waits for the previous connection thread to finish returning.
  void Join();

  CServer* const server_;
  std::atomic<bool> busy_{false};
  // Absent only when no descriptor was left for it; waits then run in short slices.
  std::optional<platform::WakeEvent> event_;
  std::optional<platform::Socket> socket_;
  // When the current client was handed over, for the request deadline.
  std::chrono::steady_clock::time_point accepted_;
  platform::Thread thread_;
};
