#include "server/relay_queue.h"

#include <exception>
#include <system_error>
#include <utility>

#include "server/http_mail_receiver.h"
#include "shared/daily_log.h"

namespace {

// A worker's stack: a mail relay with its TLS session and log lines needs far less.
constexpr std::size_t kWorkerStack = 512 * 1024;

// Writing the lines may itself fail for want of memory; the worker must survive that too.
void LogRelayError(const char* error, const std::string& body) noexcept {
  try {
    WriteLogLevel1(std::string("Notification relay failed: ") + error);
    LogRelayOutcome(false, body);
  } catch (...) {
  }
}

}  // namespace

RelayQueue::RelayQueue(NotificationRelays* inner, std::size_t capacity)
    : inner_(inner), capacity_(capacity) {}

RelayQueue::~RelayQueue() { Stop(); }

void RelayQueue::RelayMail(const std::string& body) { Queue(Form{false, "", body}); }

void RelayQueue::RelayVoice(const std::string& call_key, const std::string& body) {
  Queue(Form{true, call_key, body});
}

std::size_t RelayQueue::QueuedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return forms_.size();
}

void RelayQueue::Queue(Form form) {
  bool first_refusal = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_.load() && forms_.size() < capacity_) {
      forms_.push_back(std::move(form));
      wake_.notify_one();
      return;
    }
    if (!stopping_.load() && !full_noted_) first_refusal = full_noted_ = true;
  }
  // Logged outside the lock: the workers need not wait for the log file.
  if (first_refusal) {
    WriteLogLevel1("Notification queue full (" + std::to_string(capacity_) +
                   " forms): further forms are not sent until it drains");
  }
  LogRelayOutcome(false, form.body);
}

void RelayQueue::Start() {
  if (!workers_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(false);
  }
  for (int i = 0; i < kWorkers; ++i) {
    try {
      workers_.emplace_back(kWorkerStack, [this] { WorkerLoop(); });
    } catch (const std::system_error& error) {
      WriteLogLevel1(std::string("Unable to start a notification relay worker: ") + error.what());
    }
  }
}

void RelayQueue::RequestStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_.store(true);
  wake_.notify_all();
}

void RelayQueue::Stop() {
  RequestStop();
  for (platform::Thread& worker : workers_) worker.Join();
  workers_.clear();

  std::deque<Form> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left.swap(forms_);
    full_noted_ = false;
  }
  if (left.empty()) return;
  WriteLogLevel1("Service stopping: " + std::to_string(left.size()) +
                 " queued notifications are not sent");
  for (const Form& form : left) LogRelayOutcome(false, form.body);
}

void RelayQueue::WorkerLoop() {
  while (true) {
    Form form;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_.load() || !forms_.empty(); });
      // Forms left at a stop are logged by Stop, once every worker has ended.
      if (stopping_.load()) return;
      form = std::move(forms_.front());
      forms_.pop_front();
      if (forms_.size() < capacity_ / 2) full_noted_ = false;
    }
    Relay(form);
  }
}

void RelayQueue::Relay(const Form& form) {
  // A relay that throws ends that one form, not the worker and not the service.
  try {
    if (form.voice) {
      inner_->RelayVoice(form.call_key, form.body);
    } else {
      inner_->RelayMail(form.body);
    }
  } catch (const std::exception& error) {
    LogRelayError(error.what(), form.body);
  } catch (...) {
    LogRelayError("unknown error", form.body);
  }
}
