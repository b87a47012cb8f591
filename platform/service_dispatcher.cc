#include "platform/service_dispatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/service_record.h"

namespace platform {

// The dispatcher of this process. The main thread owns the descriptors; the fields under
// `mutex` are shared with the service entry's thread and whoever reports status.
struct ServiceStatusTarget {
  std::string root;
  std::string name;
  std::string socket_path;
  int listen_fd = -1;
  int wake_fd = -1;    // eventfd: a status report or the entry's end wakes the main thread
  int signal_fd = -1;  // read end of the SIGTERM pipe

  std::mutex mutex;
  // Guarded by `mutex`:
  ServiceControlHandler handler = nullptr;
  void* context = nullptr;
  uint32_t state = kServiceStartPending;
  uint32_t controls_accepted = 0;
  bool stop_reported = false;
  bool entry_returned = false;
};

namespace {

using service_internal::ControlReply;
using service_internal::ControlRequest;
using service_internal::DatabaseLock;
using service_internal::ServiceRecord;

// How long a control client may take to send its request.
constexpr auto kRequestTimeout = std::chrono::seconds(5);

std::atomic<ServiceStatusTarget*> g_target{nullptr};
std::atomic<int> g_signal_write_fd{-1};

void OnTerminateSignal(int) {
  const int saved_errno = errno;
  const char byte = 1;
  const int fd = g_signal_write_fd.load();
  if (fd >= 0) {
    ssize_t ignored = write(fd, &byte, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

void Wake(const ServiceStatusTarget& target) {
  const uint64_t one = 1;
  ssize_t ignored = write(target.wake_fd, &one, sizeof(one));
  (void)ignored;
}

void Drain(int fd) {
  char buffer[64];
  while (read(fd, buffer, sizeof(buffer)) > 0) {
  }
}

bool IsPending(uint32_t state) {
  return state == kServiceStartPending || state == kServiceStopPending;
}

bool NeedsAcceptance(uint32_t control, uint32_t accepted) {
  switch (control) {
    case kControlStop:
      return (accepted & kAcceptStop) == 0;
    case kControlShutdown:
      return (accepted & kAcceptShutdown) == 0;
    case kControlPause:
    case kControlContinue:
      return (accepted & kAcceptPauseContinue) == 0;
    default:
      return false;
  }
}

// Decides whether `control` may reach the handler now; kNoError with the handler when it may.
uint32_t Admit(ServiceStatusTarget& target, uint32_t control, ServiceControlHandler* handler,
               void** context) {
  std::lock_guard<std::mutex> guard(target.mutex);
  if (target.stop_reported) return kErrorServiceNotActive;
  if (IsPending(target.state) || target.handler == nullptr) return kErrorServiceCannotAcceptControl;
  if (NeedsAcceptance(control, target.controls_accepted)) return kErrorInvalidServiceControl;
  *handler = target.handler;
  *context = target.context;
  return kNoError;
}

// Takes one request from a control client, runs the handler and answers.
void ServeControlClient(ServiceStatusTarget& target, int client) {
  ControlRequest request;
  if (!service_internal::ReadFully(client, &request, sizeof(request), kRequestTimeout)) return;
  ControlReply reply;
  ServiceControlHandler handler = nullptr;
  void* context = nullptr;
  reply.refusal = Admit(target, request.control, &handler, &context);
  if (reply.refusal == kNoError) {
    reply.answer = handler(request.control, request.event_type, nullptr, context);
  }
  service_internal::SendFully(client, &reply, sizeof(reply));
}

// SIGTERM is the stop control. Returns true when it was dealt with, false to keep it
// pending (the service is start-pending).
bool DeliverTerminate(ServiceStatusTarget& target) {
  ServiceControlHandler handler = nullptr;
  void* context = nullptr;
  bool stoppable = false;
  {
    std::lock_guard<std::mutex> guard(target.mutex);
    if (target.stop_reported || target.state == kServiceStopPending) return true;
    if (target.state == kServiceStartPending) return false;
    handler = target.handler;
    context = target.context;
    stoppable = handler != nullptr && (target.controls_accepted & kAcceptStop) != 0;
  }
  if (!stoppable) {
    // A service that cannot be stopped ends the way SIGTERM ends any program.
    signal(SIGTERM, SIG_DFL);
    raise(SIGTERM);
    return true;
  }
  handler(kControlStop, 0, nullptr, context);
  return true;
}

// Opens the control socket; -1 on failure.
int Listen(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // A socket file left by a process that died belongs to nobody.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Checks that the manager launched this process as the service and takes it over.
uint32_t Attach(ServiceStatusTarget& target) {
  DatabaseLock lock(target.root);
  if (!lock.locked()) return kErrorFailedServiceControllerConnect;
  ServiceRecord record;
  if (!service_internal::ReadRecord(target.root, target.name, &record) ||
      record.status.current_state != kServiceStartPending || record.attached ||
      record.status.process_id != static_cast<uint32_t>(getpid())) {
    return kErrorFailedServiceControllerConnect;
  }
  target.listen_fd = Listen(target.socket_path);
  if (target.listen_fd < 0) return kErrorAccessDenied;
  record.attached = true;
  if (!service_internal::WriteRecord(target.root, record)) {
    close(target.listen_fd);
    target.listen_fd = -1;
    unlink(target.socket_path.c_str());
    return kErrorAccessDenied;
  }
  return kNoError;
}

void CloseDescriptors(ServiceStatusTarget& target, int signal_write_fd) {
  for (int fd : {target.listen_fd, target.wake_fd, target.signal_fd, signal_write_fd}) {
    if (fd >= 0) close(fd);
  }
}

}  // namespace

bool StartServiceControlDispatcher(const ServiceTableEntry& entry, uint32_t* error) {
  *error = kNoError;
  const char* launched_as = getenv(service_internal::kLaunchVariable);
  if (launched_as == nullptr || g_target.load() != nullptr || entry.service_main == nullptr ||
      !service_internal::IsValidServiceName(launched_as)) {
    *error = kErrorFailedServiceControllerConnect;
    return false;
  }
  auto target = std::make_unique<ServiceStatusTarget>();
  target->root = ServiceManagerRoot();
  target->name = launched_as;
  target->socket_path = service_internal::SocketPath(target->root, target->name);
  // Programs that the service starts are not launched by the manager.
  unsetenv(service_internal::kLaunchVariable);

  int signal_pipe[2] = {-1, -1};
  target->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (target->wake_fd < 0 || pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    CloseDescriptors(*target, -1);
    *error = kErrorAccessDenied;
    return false;
  }
  target->signal_fd = signal_pipe[0];
  g_signal_write_fd.store(signal_pipe[1]);
  // SIGTERM is caught before the manager learns that the service took over, so a stop sent
  // right after the start never ends the process the default way.
  struct sigaction terminate {};
  terminate.sa_handler = OnTerminateSignal;
  sigemptyset(&terminate.sa_mask);
  terminate.sa_flags = SA_RESTART;
  struct sigaction previous {};
  sigaction(SIGTERM, &terminate, &previous);

  const uint32_t attached = Attach(*target);
  if (attached != kNoError) {
    sigaction(SIGTERM, &previous, nullptr);
    CloseDescriptors(*target, g_signal_write_fd.exchange(-1));
    *error = attached;
    return false;
  }
  g_target.store(target.get());

  ServiceStatusTarget& shared = *target;
  std::thread entry_thread([&shared, &entry] {
    std::string argument = shared.name;
    char* argv[] = {argument.data(), nullptr};
    entry.service_main(1, argv);
    {
      std::lock_guard<std::mutex> guard(shared.mutex);
      shared.entry_returned = true;
    }
    Wake(shared);
  });

  bool terminate_pending = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(shared.mutex);
      if (shared.stop_reported && shared.entry_returned) break;
    }
    if (terminate_pending && DeliverTerminate(shared)) {
      terminate_pending = false;
      continue;
    }
    pollfd fds[3] = {
        {shared.listen_fd, POLLIN, 0}, {shared.signal_fd, POLLIN, 0}, {shared.wake_fd, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) continue;
    if (fds[1].revents != 0) {
      Drain(shared.signal_fd);
      terminate_pending = true;
    }
    if (fds[2].revents != 0) Drain(shared.wake_fd);
    if (fds[0].revents != 0) {
      const int client = accept4(shared.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        ServeControlClient(shared, client);
        close(client);
      }
    }
  }
  entry_thread.join();
  sigaction(SIGTERM, &previous, nullptr);
  g_target.store(nullptr);
  const int signal_write_fd = g_signal_write_fd.exchange(-1);
  // The socket file was removed when stopped was reported; a new instance may own the name.
  CloseDescriptors(shared, signal_write_fd);
  return true;
}

ServiceStatusHandle RegisterServiceControlHandler(const char* service_name,
                                                  ServiceControlHandler handler, void* context) {
  ServiceStatusTarget* target = g_target.load();
  if (target == nullptr || handler == nullptr || service_name == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(target->mutex);
  target->handler = handler;
  target->context = context;
  return target;
}

bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
  ServiceStatusTarget* target = g_target.load();
  if (handle == nullptr || handle != target) return false;
  const bool stopped = status.current_state == kServiceStopped;
  bool written = false;
  {
    DatabaseLock lock(target->root);
    ServiceRecord record;
    if (lock.locked() && service_internal::ReadRecord(target->root, target->name, &record) &&
        record.status.process_id == static_cast<uint32_t>(getpid())) {
      const uint32_t pid = record.status.process_id;
      record.status = status;
      record.status.process_id = pid;
      if (stopped) {
        // Nothing may connect once stopped is visible: a new instance may start at once.
        unlink(target->socket_path.c_str());
        record.status.process_id = 0;
        record.process_start_time = 0;
        record.attached = false;
      }
      if (stopped && record.marked_for_delete) {
        written = service_internal::RemoveRecord(target->root, target->name);
      } else {
        written = service_internal::WriteRecord(target->root, record);
      }
    }
    // Before the database lock goes: a caller that reads the new state there sends its control
    // only after this, and the dispatcher must then judge it by the same state.
    std::lock_guard<std::mutex> guard(target->mutex);
    target->state = status.current_state;
    target->controls_accepted = status.controls_accepted;
    if (stopped) target->stop_reported = true;
  }
  Wake(*target);
  return written;
}

}  // namespace platform
