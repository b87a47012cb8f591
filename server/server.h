// The TCP server framework under the HTTP notification server and the monitor server.
//
// A CServer owns a listening socket, a listener thread and a pool of kPoolSize connection
// objects made by its subclass (CreateConnection) each time the listener starts. Every
// accepted client is handed to an idle pool object, which serves it on a thread of its own
// (see server_connection.h); at most kPoolSize - 1 clients are served at once, one object
// always stays free, and a client beyond that is closed at once. The listener queues as many
// clients as the system allows and takes every queued client at each wake-up, so a burst of
// connects is not lost.
//
// The listener catches its own failures (no memory for a log line, a throwing
// PrepareConnections or CreateConnection): each is logged at level 1 naming the port, and the
// listener goes on serving.
//
// Threads: Start and Stop are called from one controlling thread at a time (they are
// serialised), never from a connection thread. The pool is built, used and destroyed on the
// listener thread; Stop only wakes its objects. The stop flag and the connection count are
// atomics shared by the listener, the connection threads and Stop.
//
// A subclass whose connections reach into the subclass's own fields should call Stop in its
// own destructor: ~CServer stops a running server too, but by then the subclass part is gone.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/socket.h"

class CServerConnection;

class CServer {
 public:
  static constexpr int kPoolSize = 200;

  // Timing of the framework. The defaults are the service's; tests pass short ones.
  struct Tuning {
    // Longest single wait of a connection thread for its client.
    std::chrono::milliseconds connection_wait{60000};
    // A connection whose client has sent nothing for more than this many whole seconds is
    // ended at the end of a wait.
    int idle_seconds = 60;
    // A client whose connection is still being read this long after its accept is closed
    // without a reply; zero for no such bound (the idle rule alone).
    std::chrono::milliseconds request_deadline{0};
    // A reply's send gives up once the client has accepted no byte for this long, however
    // long the whole reply takes.
    std::chrono::milliseconds stalled_send_limit{30000};
    // Pause of the listener after an accept failed for want of descriptors.
    std::chrono::milliseconds accept_backoff{250};
    // Bind 127.0.0.1 instead of every local address (for tests).
    bool loopback_only = false;
  };

  // Stores the port (0: the system picks one; see GetListeningPort). Opens nothing yet.
  explicit CServer(int port);
  CServer(int port, const Tuning& tuning);
  CServer(const CServer&) = delete;
  CServer& operator=(const CServer&) = delete;
  // Stops the server when it runs.
  virtual ~CServer();

  // Starts the listener thread and returns once it has built the pool and listens (or has
  // found that it cannot: that is logged at level 1 naming the port, and the server then
  // accepts nothing until stopped). Returns at once when already running.
  void Start();
  // Sets the stop flag, wakes every busy connection and the listener, and returns once every
  // connection thread and the listener have ended and the pool is freed. Returns at once on
  // a server that is not running or already stopped.
  void Stop();

  int GetPort() const { return port_; }
  // The port actually listened on while running; 0 when not listening.
  int GetListeningPort() const { return listening_port_.load(); }
  // Accepted clients currently handed to connection objects. Safe from any thread.
  int GetConnectionCount() const { return connection_count_.load(); }
  bool IsRunning() const { return running_.load(); }
  // True from Stop (or the listener's end) on: connection threads and long sends give up.
  // Safe from any thread.
  bool IsStopping() const { return stop_.load(); }
  const Tuning& GetTuning() const { return tuning_; }

 protected:
  // Reads what every connection object of this run shares. Called on the listener thread
  // each time the listener starts, before the CreateConnection calls and before any client
  // is served; no connection object exists during the call. A throw is logged and the
  // connections are made all the same. Default: nothing.
  virtual void PrepareConnections() {}
  // Makes one connection object bound to `server` (this server). Called kPoolSize times on
  // the listener thread each time the listener starts, before it listens; the objects live
  // until the listener ends.
  virtual std::unique_ptr<CServerConnection> CreateConnection(CServer* server) = 0;

 private:
  friend class CServerConnection;

  void ListenerThread();
  void AcceptLoop(platform::Listener* listener);
  // Accepts every client already queued, so that a burst is taken in one wake-up.
  void AcceptPending(platform::Listener& listener);
  // Waits for the accept wake-up (or the stop flag) for at most `timeout`.
  void WaitForWake(std::chrono::milliseconds timeout);
  void HandOver(platform::Socket socket);
  void TearDown();
  // Writes `format` (holding one %d, for the port) followed by `error` made printable, at
  // level 1. Never throws: the listener and the connection threads have nobody left to catch
  // for them.
  static void LogFailure(const char* format, int port, const char* error) noexcept;
  // Writes `line` at level 1; never throws.
  static void LogLine(const char* line) noexcept;
  void LogSocketError(const platform::SocketStatus& status) const noexcept;

  const int port_;
  const Tuning tuning_;

  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> connection_count_{0};
  std::atomic<int> listening_port_{0};

  platform::Event started_{platform::Event::ResetMode::kManual};
  platform::Event stopped_{platform::Event::ResetMode::kManual};
  // Wakes the listener; absent only when no descriptor was left at construction, in which
  // case the listener looks at the stop flag every 100 ms.
  std::optional<platform::WakeEvent> accept_wake_;

  // Serialises Start, Stop and the destructor.
  std::mutex lifecycle_mutex_;
  std::thread listener_thread_;

  // Guards the pool's existence: the listener builds and frees it under this lock, Stop
  // walks it under this lock.
  std::mutex pool_mutex_;
  std::vector<std::unique_ptr<CServerConnection>> pool_;
};
