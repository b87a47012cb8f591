// The device manager: loads the configured devices while the service starts, then polls
// them on a worker thread, which a watchdog thread replaces when it stops making progress.
// The monitor server asks it for the device list and for the status of one device.
//
// Threads: Init, Start and Stop are called by the service's start and stop code, one at a
// time. GetDeviceStatusById, GetDeviceStatusByName and GetDeviceList are safe from any thread
// once Init has returned: the device table never changes afterwards, and each device guards
// what the worker changes (see CDacsDevice). Only one worker touches the devices at a time:
// every device step is made under step_mutex_, and a worker that the watchdog has replaced
// ends at its next check without touching a device again. After each pass and when it ends,
// the worker writes the checksum files that are still pending (RetryPendingChecksums). Init
// reads only the tails of the latest day files and of the latest yearly alarm log, to cut a
// line that a crash tore; each device checks its day file whole before its first append.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "server/dacs_device.h"
#include "server/dacs_status.h"

// One element of the device list that the monitor server sends: 16 bytes.
class CDeviceListEntry {
 public:
  static constexpr size_t kWireSize = 16;
  static constexpr size_t kNameSize = 10;
  using Wire = std::array<uint8_t, kWireSize>;

  // The name's first 10 characters; NUL-filled when shorter, not terminated when 10 or longer.
  CDeviceListEntry(int id, const std::string& pseudoName);

  int GetId() const { return id_; }
  const std::array<char, kNameSize>& GetName() const { return name_; }

  // Little-endian id (bytes 0-3), the name (4-13), two zero padding bytes.
  Wire ToWire() const;

 private:
  int id_;
  std::array<char, kNameSize> name_{};
};

// The waits of the worker and the watchdog. Tests shorten them; the service uses the
// defaults.
struct DeviceManagerTiming {
  // A worker whose heartbeat has not moved over this wait is replaced.
  std::chrono::milliseconds watchdog_wait{120000};
  // Bounds of the worker's sleep between passes.
  std::chrono::milliseconds min_sleep{100};
  std::chrono::milliseconds max_sleep{60000};
  // Pause after each due device, spacing the connections.
  std::chrono::milliseconds device_pause{20};
};

// True when a device whose last good reading was taken at `reading_time` (0: none yet) is due
// at `now`: `log_interval` seconds have passed, or the reading time lies in the future (the
// clock was set back).
bool IsDue(int64_t reading_time, int log_interval, int64_t now);

class DeviceManager {
 public:
  static constexpr int kMaxDevices = 300;
  // A device whose step ended by an exception is next tried this many seconds later, unless
  // the worker passes earlier for another device (as after a failed connection).
  static constexpr int64_t kFailedStepRetrySeconds = 60;

  // Nothing loaded, no threads.
  explicit DeviceManager(const DeviceManagerTiming& timing = DeviceManagerTiming());
  // Stops the threads when they run; frees the devices (their sockets close).
  ~DeviceManager();
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  // Finds the home in the registry, loads its configuration and makes one device per record,
  // in configuration order; beyond 300 devices the rest are left out (one level-1 line says
  // how many). Cuts a torn last line off each device's latest day file and off the latest
  // yearly alarm log. False, with no device made, when the home is not found or the configuration
  // does not load, and for any call after a successful one.
  bool Init();
  // Why the last Init failed, for the log: the file and the key that stopped it; empty when
  // it succeeded.
  const std::string& GetInitFailure() const { return init_failure_; }

  // Starts the worker and the watchdog; returns true once the worker runs. False when
  // nothing is loaded, when already running, or when a thread cannot be started (nothing is
  // left running then).
  bool Start();

  // Stops both threads and returns once both have ended (within the device step under way);
  // the device sockets are closed, the devices kept. Returns at once when not running.
  void Stop();

  // The status of the last device in the table with this id; the empty status when none.
  // Safe from any thread.
  CDacsStatus GetDeviceStatusById(int id) const;
  // The same for the device whose name equals `name` exactly (letter case counts).
  CDacsStatus GetDeviceStatusByName(const std::string& name) const;
  // One entry per device, in table order. Safe from any thread.
  std::vector<CDeviceListEntry> GetDeviceList() const;

  // The number of devices loaded and the home that Init found.
  int GetCount() const { return count_; }
  const std::string& GetHome() const { return home_; }

  // Test only: called by the worker at the start (entering true) and the end (false) of each
  // device step, with the device's table index, under the step lock. Set before Start.
  using DeviceStepHook = std::function<void(int index, bool entering)>;
  void SetDeviceStepHookForTesting(DeviceStepHook hook) { step_hook_ = std::move(hook); }

 private:
  // One worker's own cancellation, set when the watchdog replaces it.
  struct WorkerToken {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
  };
  struct RetiredWorker {
    std::thread thread;
    std::shared_ptr<WorkerToken> token;
  };

  static int WorkerThreadProc(DeviceManager* manager, std::shared_ptr<WorkerToken> token);
  static int WatchdogThreadProc(DeviceManager* manager);
  void WorkerLoop(WorkerToken& token);
  void WatchdogLoop();
  // Visits device `index` under the step lock; false when the worker must end instead. An
  // exception out of the device's step is caught here (FailDeviceStep).
  bool VisitDevice(int index, const WorkerToken& token, bool* due, int64_t* next_due);
  // Closes the device's connection after its step threw, logs `error` at level 1 and
  // reports the device as due, to be tried again later.
  static void FailDeviceStep(CDacsDevice& device, const char* error, bool* due,
                             int64_t* next_due) noexcept;
  // Waits up to `timeout`; true when the worker must end (stop or its cancellation).
  bool WaitForEnd(std::chrono::milliseconds timeout, const WorkerToken& token);
  // Replaces a stalled worker. Called with control_mutex_ held.
  void ReplaceWorker();
  void JoinAll();
  bool Ended(const WorkerToken& token) const { return stop_.load() || token.cancelled.load(); }

  const DeviceManagerTiming timing_;
  std::array<std::unique_ptr<CDacsDevice>, kMaxDevices> devices_;
  int count_ = 0;
  std::string home_;
  std::string init_failure_;
  platform::Event worker_stopped_{platform::Event::ResetMode::kManual};
  platform::Event watchdog_stopped_{platform::Event::ResetMode::kManual};
  platform::Event started_{platform::Event::ResetMode::kManual};
  bool loaded_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<int> heartbeat_{0};
  DeviceStepHook step_hook_;

  // Wakes the worker's pause and sleep and the watchdog's wait; stop_ and the tokens'
  // cancellation are set under wait_mutex_ so that no wake-up is lost.
  std::mutex wait_mutex_;
  std::condition_variable wake_;

  // Held by a worker over each device step and its end: no two workers touch devices at once.
  std::mutex step_mutex_;

  // control_mutex_ makes Start's and Stop's look at the running flag and the watchdog's
  // replacement of the worker exclude each other; it guards the threads below.
  std::mutex control_mutex_;
  std::thread worker_thread_;
  std::shared_ptr<WorkerToken> worker_token_;
  std::thread watchdog_thread_;
  // Replaced workers, joined once they have ended, by Stop or the destructor.
  std::vector<RetiredWorker> retired_;

  // Serialises whole Stop calls.
  std::mutex stop_mutex_;
};
