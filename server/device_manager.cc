#include "server/device_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "server/alarm_logger.h"
#include "server/sample_file.h"
#include "server/server_config_loader.h"
#include "shared/daily_log.h"
#include "shared/home_directory.h"
#include "shared/printable_log_text.h"

CDeviceListEntry::CDeviceListEntry(int id, const std::string& pseudoName) : id_(id) {
  std::memcpy(name_.data(), pseudoName.data(), std::min(pseudoName.size(), kNameSize));
}

CDeviceListEntry::Wire CDeviceListEntry::ToWire() const {
  Wire wire{};
  const auto id = static_cast<uint32_t>(id_);
  for (int i = 0; i < 4; ++i) wire[i] = static_cast<uint8_t>(id >> (8 * i));
  std::memcpy(wire.data() + 4, name_.data(), kNameSize);
  return wire;
}

bool IsDue(int64_t reading_time, int log_interval, int64_t now) {
  // A reading time in the future means the clock was set back: read the device now, so that
  // its reading time comes from the new clock.
  return reading_time > now || now - reading_time >= static_cast<int64_t>(log_interval);
}

DeviceManager::DeviceManager(const DeviceManagerTiming& timing) : timing_(timing) {}

DeviceManager::~DeviceManager() {
  Stop();
  const std::lock_guard<std::mutex> control(control_mutex_);
  JoinAll();
}

bool DeviceManager::Init() {
  if (loaded_) {
    init_failure_ = "The device manager is already initialized";
    return false;
  }
  init_failure_.clear();
  home_ = GetHomeDirectory();
  if (home_.empty()) {
    init_failure_ = "No home folder: registry value HALVORINEHOME not found";
    return false;
  }
  CServerConfigLoader config(home_ + "/config");
  if (!config.Load()) {
    init_failure_ = "Configuration not loaded: " + config.GetFailure();
    return false;
  }

  CServerConfigLoader::Position position = config.GetHeadPosition();
  // Before any client can ask: a line that a crash tore would be served as a reading or event.
  // The checksums, which need whole files, are checked by the sampling thread.
  CutTornLastLineOfLatestYearLog();
  while (position != nullptr && count_ < kMaxDevices) {
    auto device = std::make_unique<CDacsDevice>();
    device->Configure(config.GetNextEntry(position));
    CutTornLastLineOfLatestSampleFile(device->GetId());
    devices_[count_++] = std::move(device);
  }
  if (config.GetCount() > kMaxDevices) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "%d devices configured: only the first %d are polled, %d left out",
                  config.GetCount(), kMaxDevices, config.GetCount() - kMaxDevices);
    WriteLogLevel1(line);
  }
  loaded_ = true;
  return true;
}

bool DeviceManager::Start() {
  {
    const std::lock_guard<std::mutex> control(control_mutex_);
    if (!loaded_ || running_.load()) return false;
    // Threads of an earlier run have ended; their objects must be joined before reuse.
    JoinAll();
    started_.Reset();
    watchdog_stopped_.Reset();
    worker_stopped_.Reset();
    {
      const std::lock_guard<std::mutex> wait(wait_mutex_);
      stop_ = false;
    }
    std::shared_ptr<WorkerToken> token;
    try {
      token = std::make_shared<WorkerToken>();
      worker_thread_ = std::thread(WorkerThreadProc, this, token);
    } catch (const std::exception&) {  // no thread, or no memory for one
      return false;
    }
    worker_token_ = token;
    running_ = true;
    try {
      watchdog_thread_ = std::thread(WatchdogThreadProc, this);
    } catch (const std::exception&) {
      {
        const std::lock_guard<std::mutex> wait(wait_mutex_);
        stop_ = true;
      }
      wake_.notify_all();
      worker_thread_.join();
      running_ = false;
      return false;
    }
  }
  started_.Wait();
  return true;
}

void DeviceManager::Stop() {
  const std::lock_guard<std::mutex> serial(stop_mutex_);
  {
    const std::lock_guard<std::mutex> control(control_mutex_);
    if (!running_.load()) return;
    worker_stopped_.Reset();
    {
      const std::lock_guard<std::mutex> wait(wait_mutex_);
      stop_ = true;
    }
    wake_.notify_all();
  }
  watchdog_stopped_.Wait();
  const std::lock_guard<std::mutex> control(control_mutex_);
  if (worker_thread_.joinable()) {
    worker_stopped_.Wait();
  } else {
    // The watchdog could not start a replacement: no worker is left to close the sockets.
    const std::lock_guard<std::mutex> step(step_mutex_);
    for (int i = 0; i < count_; ++i) devices_[i]->CloseSocket();
    RetryPendingChecksums();
    running_ = false;
  }
  JoinAll();
}

void DeviceManager::JoinAll() {
  if (watchdog_thread_.joinable()) watchdog_thread_.join();
  if (worker_thread_.joinable()) worker_thread_.join();
  for (RetiredWorker& retired : retired_) retired.thread.join();
  retired_.clear();
}

int DeviceManager::WorkerThreadProc(DeviceManager* manager, std::shared_ptr<WorkerToken> token) {
  manager->WorkerLoop(*token);
  token->finished = true;
  return 0;
}

int DeviceManager::WatchdogThreadProc(DeviceManager* manager) {
  manager->WatchdogLoop();
  return 0;
}

bool DeviceManager::WaitForEnd(std::chrono::milliseconds timeout, const WorkerToken& token) {
  std::unique_lock<std::mutex> wait(wait_mutex_);
  return wake_.wait_for(wait, timeout, [&] { return Ended(token); });
}

bool DeviceManager::VisitDevice(int index, const WorkerToken& token, bool* due, int64_t* next_due) {
  const std::lock_guard<std::mutex> step(step_mutex_);
  // Checked under the lock, so a replaced worker never starts another step.
  if (Ended(token)) return false;
  CDacsDevice& device = *devices_[index];
  // A failure of one device's step ends that step only; the other devices go on being polled.
  try {
    if (step_hook_) step_hook_(index, true);
    ++heartbeat_;
    *due = IsDue(device.GetReadingTime(), device.GetLogInterval(), platform::NowSeconds());
    if (*due) {
      if (!device.IsConnected()) device.Connect();
      if (device.IsConnected() && device.Sample() == CDacsDevice::kSampleOk) device.Store();
      device.CheckAlarms();
    }
    *next_due = device.GetNextDueTime();
  } catch (const std::exception& error) {
    FailDeviceStep(device, error.what(), due, next_due);
  } catch (...) {
    FailDeviceStep(device, "unknown exception", due, next_due);
  }
  if (step_hook_) step_hook_(index, false);
  return true;
}

void DeviceManager::FailDeviceStep(CDacsDevice& device, const char* error, bool* due,
                                   int64_t* next_due) noexcept {
  device.CloseSocket();
  // Handled like a failed connection: retried on later passes, and the worker does not wake
  // early for it.
  *due = true;
  *next_due = platform::NowSeconds() + kFailedStepRetrySeconds;
  try {
    WriteLogLevel1("Device " + std::to_string(device.GetId()) +
                   " step ended by an error, connection closed: " + PrintableLogText(error));
  } catch (...) {
  }
}

void DeviceManager::WorkerLoop(WorkerToken& token) {
  running_ = true;
  started_.Set();
  bool ended = Ended(token);
  while (!ended) {
    bool have_earliest = false;
    int64_t earliest = 0;
    for (int i = 0; i < count_ && !ended; ++i) {
      bool due = false;
      int64_t next_due = 0;
      if (!VisitDevice(i, token, &due, &next_due)) {
        ended = true;
        break;
      }
      if (due && WaitForEnd(timing_.device_pause, token)) ended = true;
      if (!have_earliest || next_due < earliest) {
        have_earliest = true;
        earliest = next_due;
      }
      if (Ended(token)) ended = true;
    }
    if (ended) break;
    RetryPendingChecksums();

    const int64_t now = platform::NowSeconds();
    std::chrono::milliseconds sleep = timing_.min_sleep;
    if (have_earliest && earliest > now) {
      const int64_t max_seconds = timing_.max_sleep.count() / 1000 + 1;
      const int64_t seconds = std::min(earliest - now, max_seconds);
      sleep = std::clamp(std::chrono::milliseconds(seconds * 1000), timing_.min_sleep,
                         timing_.max_sleep);
    }
    ended = WaitForEnd(sleep, token);
  }

  // A replaced worker leaves the devices to its successor.
  if (token.cancelled.load()) return;
  {
    const std::lock_guard<std::mutex> step(step_mutex_);
    for (int i = 0; i < count_; ++i) {
      if (devices_[i]->IsConnected()) devices_[i]->CloseSocket();
    }
    RetryPendingChecksums();
  }
  running_ = false;
  worker_stopped_.Set();
}

void DeviceManager::WatchdogLoop() {
  while (!stop_.load()) {
    const int heartbeat = heartbeat_.load();
    bool stopping = false;
    {
      std::unique_lock<std::mutex> wait(wait_mutex_);
      stopping = wake_.wait_for(wait, timing_.watchdog_wait, [this] { return stop_.load(); });
    }
    if (stopping || heartbeat_.load() != heartbeat) continue;
    const std::lock_guard<std::mutex> control(control_mutex_);
    if (stop_.load()) break;
    ReplaceWorker();
  }
  watchdog_stopped_.Set();
}

void DeviceManager::ReplaceWorker() {
  // Join the replaced workers that have ended; while one is still in its step, the
  // replacement under way is not finished and no second one is started.
  for (auto it = retired_.begin(); it != retired_.end();) {
    if (it->token->finished.load()) {
      it->thread.join();
      it = retired_.erase(it);
    } else {
      ++it;
    }
  }
  if (!retired_.empty()) return;

  WriteLogLevel1("Restarting DeviceManager thread");
  if (worker_token_) {
    {
      const std::lock_guard<std::mutex> wait(wait_mutex_);
      worker_token_->cancelled = true;
    }
    wake_.notify_all();
    retired_.push_back({std::move(worker_thread_), worker_token_});
    worker_token_.reset();
  }
  running_ = false;
  std::shared_ptr<WorkerToken> token;
  try {
    token = std::make_shared<WorkerToken>();
    worker_thread_ = std::thread(WorkerThreadProc, this, token);
  } catch (const std::exception&) {
    // Tried again after the next wait; Stop copes with no worker meanwhile.
    running_ = true;
    return;
  }
  worker_token_ = token;
  running_ = true;
}

CDacsStatus DeviceManager::GetDeviceStatusById(int id) const {
  // With several devices of one id the last in the table wins.
  for (int i = count_ - 1; i >= 0; --i) {
    if (devices_[i]->GetId() == id) return devices_[i]->GetStatus();
  }
  return CDacsStatus();
}

CDacsStatus DeviceManager::GetDeviceStatusByName(const std::string& name) const {
  for (int i = count_ - 1; i >= 0; --i) {
    if (devices_[i]->GetPseudoName() == name) return devices_[i]->GetStatus();
  }
  return CDacsStatus();
}

std::vector<CDeviceListEntry> DeviceManager::GetDeviceList() const {
  std::vector<CDeviceListEntry> list;
  list.reserve(static_cast<size_t>(count_));
  for (int i = 0; i < count_; ++i) {
    list.emplace_back(devices_[i]->GetId(), devices_[i]->GetPseudoName());
  }
  return list;
}
