// The queue between the HTTP notification server and the relays: a connection hands its form
// over and is free for the next client at once, while a fixed set of workers runs each relay
// through the inner relays object, one form at a time per worker.
//
// No form is dropped without a line: a form that finds the queue full, that arrives while
// the queue stops, or that is still queued when it stops, gets the relay's level-1 failure
// line ("Failed to send" and the form). A relay that throws gets a level-1 line naming the
// error and the same failure line; the worker goes on with the next form.
//
// Threads: RelayMail and RelayVoice are safe from any thread (the connection threads).
// Start, RequestStop and Stop are called from one controlling thread (the service's start
// and stop). The queue and the stop flag are guarded by mutex_; the stop flag is also an
// atomic so that relays in progress can poll it without the lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "server/notification_relays.h"

class RelayQueue : public NotificationRelays {
 public:
  static constexpr std::size_t kCapacity = 10000;
  // Relays at once: as many connections as many mail servers allow one client, so that a
  // slow mail server does not leave a burst of alarms queued for minutes.
  static constexpr int kWorkers = 32;

  // Relays through `inner` (not owned; it must outlive the queue), which the workers call.
  // `capacity` is the most forms waiting at once; only tests pass a smaller one.
  explicit RelayQueue(NotificationRelays* inner, std::size_t capacity = kCapacity);
  // Stops the workers (see Stop).
  ~RelayQueue() override;
  RelayQueue(const RelayQueue&) = delete;
  RelayQueue& operator=(const RelayQueue&) = delete;

  // Queues the form for a mail or voice relay and returns at once. A form that cannot be
  // queued (full, or stopping) is logged as failed before the call returns.
  void RelayMail(const std::string& body) override;
  void RelayVoice(const std::string& call_key, const std::string& body) override;

  // Starts the workers (clearing a previous stop); forms queued before run now. Returns at
  // once when they already run. A worker that cannot be started is logged at level 1.
  void Start();
  // Turns the stop check true without waiting: relays in progress wind down, no further
  // relay starts, and forms that come from now on are logged as failed.
  void RequestStop();
  // RequestStop, then waits until every worker has ended, then logs each form still queued
  // as failed. Returns at once when nothing runs and nothing is queued.
  void Stop();

  // The stop check of the relays in progress: true from RequestStop until the next Start.
  // Safe from any thread.
  bool IsStopping() const { return stopping_.load(); }
  // Forms waiting for a worker. Safe from any thread.
  std::size_t QueuedCount() const;

 private:
  struct Form {
    bool voice = false;
    std::string call_key;
    std::string body;
  };

  void Queue(Form form);
  void WorkerLoop();
  void Relay(const Form& form);

  NotificationRelays* const inner_;
  const std::size_t capacity_;
  std::atomic<bool> stopping_{false};

  // Guards the forms, the full note and the stop flag's changes.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Form> forms_;
  // The queue-full note is written once per spell of a full queue; a spell ends once the
  // queue has drained below half its capacity.
  bool full_noted_ = false;

  // Used only by the controlling thread.
  std::vector<platform::Thread> workers_;
};
