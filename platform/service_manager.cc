/*
 * Implements the system service manager over one record per service kept in a folder, each read
 * and rewritten while a database lock is held. Each call that names a service first passes
 * CheckCall, then takes the lock and reads the record through ReadLiveRecord, which settles a
 * service whose process died as stopped. StartService launches the program through a double fork
 * so it runs detached, writes the start-pending record with the new process id while still holding
 * the lock, then polls until the record is marked attached. ControlService checks the state and
 * accepted controls under the lock, then releases it and trades one request and reply over the
 * service's Unix socket.
 */
#include "platform/service_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/files.h"
#include "platform/service_record.h"

namespace platform {
namespace {

using service_internal::ControlReply;
using service_internal::ControlRequest;
using service_internal::DatabaseLock;
using service_internal::ServiceRecord;

// How long a control waits for the handler's answer (a stop runs the whole stop).
constexpr auto kAnswerTimeout = kServiceStopBound;

// The only PATH a launched service sees: ServiceEnvironment never passes on the caller's own PATH.
constexpr char kDefaultPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Maps the errno of a failed execve to a result code; any errno not listed, e.g. ENOMEM, comes
// back as kErrorServiceRequestTimeout.
uint32_t ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENOEXEC:
      return kErrorBadExeFormat;
    default:
      return kErrorServiceRequestTimeout;
  }
}

// Loops until `size` bytes have arrived, end of file or an error other than EINTR; *got_total
// keeps the partial count, so a pipe closed after 2 of 4 bytes gives false with *got_total 2.
bool ReadAll(int fd, void* buffer, size_t size, size_t* got_total) {
  char* data = static_cast<char*>(buffer);
  *got_total = 0;
  while (*got_total < size) {
    const ssize_t got = read(fd, data + *got_total, size - *got_total);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    *got_total += static_cast<size_t>(got);
  }
  return *got_total == size;
}

// Closes every descriptor from 3 up except `keep`. Async-signal-safe: runs between fork and
// exec, so nothing of the caller's (pipes of a parent, sockets) leaks into the service.
void CloseInheritedDescriptors(int keep, int limit) {
  // close_range is tried as two ranges around `keep`; with keep at 3 or below there is nothing
  // below it to close, so that half counts as done.
  const bool below = keep <= 3 || close_range(3, static_cast<unsigned>(keep - 1), 0) == 0;
  const bool above = close_range(static_cast<unsigned>(keep + 1), ~0U, 0) == 0;
  // If either range call failed (e.g. ENOSYS), every descriptor from 3 below `limit` is closed one
  // by one instead.
  if (below && above) return;
  for (int fd = 3; fd < limit; ++fd) {
    if (fd != keep) close(fd);
  }
}

// Starts `program` detached (new session, reparented to init) with the given environment.
// Returns kNoError and the process id, or the reason it could not run.
uint32_t LaunchDetached(const std::string& program, const std::vector<std::string>& environment,
                        pid_t* launched) {
  // The program gets no arguments, only its own path as argv[0]; the pointers into `program` and
  // `environment` stay valid because both vectors are built before the fork.
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  rlimit limits{};
  // Caps the fallback close loop at 65536 descriptors, so a huge soft limit does not turn it into
  // millions of close calls; a lower soft limit, e.g. 1024, is used as is.
  int fd_limit = 65536;
  if (getrlimit(RLIMIT_NOFILE, &limits) == 0 && limits.rlim_cur < 65536) {
    fd_limit = static_cast<int>(limits.rlim_cur);
  }

  // pid_pipe carries the grandchild's process id, or minus errno of a failed fork, from the
  // intermediate child; exec_pipe carries the errno of a failed execve. Both are close-on-exec, so
  // a successful exec leaves the parent reading end of file.
  int pid_pipe[2];
  int exec_pipe[2];
  if (pipe2(pid_pipe, O_CLOEXEC) != 0) return kErrorServiceRequestTimeout;
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
    close(pid_pipe[0]);
    close(pid_pipe[1]);
    return kErrorServiceRequestTimeout;
  }
  const pid_t child = fork();
  if (child == 0) {
    // Only async-signal-safe calls from here on: the caller may have other threads.
    close(pid_pipe[0]);
    close(exec_pipe[0]);
    // The intermediate child starts a new session, and its own quick exit below leaves the
    // grandchild, which is not the session leader, reparented to init.
    setsid();
    int32_t grandchild = fork();
    if (grandchild == 0) {
      close(pid_pipe[1]);
      // The signal mask and ignored dispositions survive execve, so both are reset here; otherwise
      // a caller that blocked or ignored SIGTERM would hand that on to the service. sigaction
      // simply fails for SIGKILL and SIGSTOP.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction default_action {};
      default_action.sa_handler = SIG_DFL;
      for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        sigaction(signal_number, &default_action, nullptr);
      }
      // If /dev/null cannot be opened, the service keeps the caller's standard streams.
      const int null_fd = open("/dev/null", O_RDWR);
      if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
      }
      // exec_pipe[1] is the one descriptor above 2 kept open, so a failed execve can still report
      // its errno.
      CloseInheritedDescriptors(exec_pipe[1], fd_limit);
      if (chdir("/") != 0) {
        // The program still runs in the caller's folder.
      }
      execve(argv[0], argv.data(), envp.data());
      const int32_t error = errno;
      ssize_t ignored = write(exec_pipe[1], &error, sizeof(error));
      (void)ignored;
      // The exit status goes to whichever process reaps the reparented grandchild; the parent
      // learns of the failure only through exec_pipe.
      _exit(127);
    }
    // A negative value makes the parent's check `grandchild <= 0` fail, e.g. -11 after EAGAIN.
    if (grandchild < 0) grandchild = -errno;
    ssize_t ignored = write(pid_pipe[1], &grandchild, sizeof(grandchild));
    (void)ignored;
    _exit(0);
  }
  // The parent drops its write ends at once; its own copies would otherwise keep both reads below
  // from ever seeing end of file.
  close(pid_pipe[1]);
  close(exec_pipe[1]);
  if (child < 0) {
    close(pid_pipe[0]);
    close(exec_pipe[0]);
    return kErrorServiceRequestTimeout;
  }
  int status = 0;
  // Reaps the intermediate child, which exits right after writing the pid, so this wait is short
  // and leaves no zombie.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int32_t grandchild = 0;
  size_t got = 0;
  const bool have_pid = ReadAll(pid_pipe[0], &grandchild, sizeof(grandchild), &got);
  close(pid_pipe[0]);
  // End of file once the program has exec'd (close-on-exec) or given up.
  int32_t exec_error = 0;
  // Blocks until the grandchild has exec'd or exited; true only when all four bytes of an errno
  // arrived, while end of file with 0 bytes means the exec succeeded.
  const bool exec_failed = ReadAll(exec_pipe[0], &exec_error, sizeof(exec_error), &got);
  close(exec_pipe[0]);
  // A short pid read or a failed fork (a value of 0 or below) gives the timeout code, even when an
  // exec error was also read.
  if (!have_pid || grandchild <= 0) return kErrorServiceRequestTimeout;
  if (exec_failed) return ErrorFromErrno(exec_error);
  *launched = grandchild;
  return kNoError;
}

// Refuses a call before the database is touched: no manager opened, or a name that is no
// plain file name.
uint32_t CheckCall(const std::string& root, const std::string& name) {
  // root_ is empty only before OpenManager; OpenManager sets it even when it then fails, so later
  // calls pass this check.
  if (root.empty()) return kErrorInvalidHandle;
  if (!service_internal::IsValidServiceName(name)) return kErrorInvalidName;
  return kNoError;
}

// Reads the record of `name` with the database lock held by the caller; a service whose
// process died without reporting is settled as stopped first.
uint32_t ReadLiveRecord(const std::string& root, const std::string& name, ServiceRecord* record) {
  // A record that cannot be read or settled counts as no service at all.
  if (!service_internal::ReadRecord(root, name, record) ||
      !service_internal::SettleDeadProcess(root, record)) {
    return kErrorServiceDoesNotExist;
  }
  return kNoError;
}

std::vector<std::string> ServiceEnvironment(const std::string& name) {
  std::vector<std::string> environment{std::string("PATH=") + kDefaultPath};
  for (const char* variable : {"HALVORINE_REGISTRY_ROOT", "HALVORINE_SCM_ROOT", "TZ"}) {
    if (const char* value = getenv(variable)) {
      environment.push_back(std::string(variable) + "=" + value);
    }
  }
  // Last comes the launch variable carrying the service name; apart from PATH and the three
  // variables above, none of the caller's environment reaches the service.
  environment.push_back(std::string(service_internal::kLaunchVariable) + "=" + name);
  return environment;
}

// True for the four controls that need an accept bit, which it sets (pause and continue share one
// bit); false for interrogate and any other control, which then pass without a bit check.
bool ControlNeedsAcceptance(uint32_t control, uint32_t* accept_bit) {
  switch (control) {
    case kControlStop:
      *accept_bit = kAcceptStop;
      return true;
    case kControlShutdown:
      *accept_bit = kAcceptShutdown;
      return true;
    case kControlPause:
    case kControlContinue:
      *accept_bit = kAcceptPauseContinue;
      return true;
    default:
      return false;
  }
}

// Sends one request on the service's control socket and waits for the reply.
uint32_t Exchange(const std::string& socket_path, const ControlRequest& request,
                  ControlReply* reply) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus its terminating NUL, so a path exactly sizeof(sun_path) long
  // is refused.
  if (socket_path.size() >= sizeof(address.sun_path)) return kErrorInvalidParameter;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kErrorServiceRequestTimeout;
  int result;
  do {
    result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  // A refused connect, e.g. no listener or no socket file, counts as the service not being active;
  // ControlService then checks the status again.
  if (result != 0) {
    close(fd);
    return kErrorServiceNotActive;
  }
  if (!service_internal::SendFully(fd, &request, sizeof(request))) {
    close(fd);
    return kErrorServiceNotActive;
  }
  // The send time tells a reply that never came within kAnswerTimeout apart from a socket closed
  // early.
  const auto sent_at = std::chrono::steady_clock::now();
  // Waits up to kAnswerTimeout, 120 s, since a stop control's handler may run the whole stop
  // before answering.
  const bool answered = service_internal::ReadFully(fd, reply, sizeof(*reply), kAnswerTimeout);
  close(fd);
  if (answered) return kNoError;
  // Closed without an answer: the service ended before it took the control.
  return std::chrono::steady_clock::now() - sent_at >= kAnswerTimeout ? kErrorServiceRequestTimeout
                                                                      : kErrorServiceNotActive;
}

}  // namespace

std::string ServiceManagerRoot() {
  const char* root = getenv("HALVORINE_SCM_ROOT");
  // An empty HALVORINE_SCM_ROOT counts as unset.
  if (root != nullptr && root[0] != '\0') return root;
  return "/var/lib/halvorine/services";
}

std::string ServiceErrorText(uint32_t error) {
  switch (error) {
    case kNoError:
      return "success";
    case kErrorFileNotFound:
      return "program file not found";
    case kErrorAccessDenied:
      return "access denied";
    case kErrorInvalidHandle:
      return "invalid handle";
    case kErrorInvalidParameter:
      return "invalid parameter";
    case kErrorCallNotImplemented:
      return "control not implemented by the service";
    case kErrorInvalidName:
      return "invalid service name";
    case kErrorBadExeFormat:
      return "program file is not executable";
    case kErrorInvalidServiceControl:
      return "control not accepted by the service";
    case kErrorServiceRequestTimeout:
      return "service did not respond in time";
    case kErrorServiceAlreadyRunning:
      return "service is already running";
    case kErrorServiceDisabled:
      return "service is disabled";
    case kErrorServiceDoesNotExist:
      return "service does not exist";
    case kErrorServiceCannotAcceptControl:
      return "service cannot accept controls now";
    case kErrorServiceNotActive:
      return "service is not running";
    case kErrorFailedServiceControllerConnect:
      return "program was not started by the service manager";
    case kErrorServiceSpecificError:
      return "service-specific error";
    case kErrorProcessAborted:
      return "service process ended unexpectedly";
    case kErrorServiceMarkedForDelete:
      return "service is marked for deletion";
    case kErrorServiceExists:
      return "service already exists";
    default:
      // Unknown codes are printed as numbers, e.g. 999 gives "error 999".
      return "error " + std::to_string(error);
  }
}

std::string ServiceStateName(uint32_t state) {
  switch (state) {
    case kServiceStopped:
      return "STOPPED";
    case kServiceStartPending:
      return "START_PENDING";
    case kServiceStopPending:
      return "STOP_PENDING";
    case kServiceRunning:
      return "RUNNING";
    case kServiceContinuePending:
      return "CONTINUE_PENDING";
    case kServicePausePending:
      return "PAUSE_PENDING";
    case kServicePaused:
      return "PAUSED";
    default:
      return "UNKNOWN";
  }
}

uint32_t SystemServiceManager::OpenManager() {
  root_ = ServiceManagerRoot();
  // Creating the folder and then checking read, write and search access gives kErrorAccessDenied
  // for either failure.
  if (!CreateFolderChain(root_)) return kErrorAccessDenied;
  if (access(root_.c_str(), R_OK | W_OK | X_OK) != 0) return kErrorAccessDenied;
  // The lock is taken only to prove that it can be, and is released on return.
  DatabaseLock lock(root_);
  return lock.locked() ? kNoError : kErrorAccessDenied;
}

uint32_t SystemServiceManager::CreateService(const ServiceConfig& config) {
  if (const uint32_t refused = CheckCall(root_, config.name); refused != kNoError) return refused;
  for (const std::string* text : {&config.display_name, &config.program_path}) {
    // The three-character length makes the NUL byte part of the set, so CR, LF or NUL anywhere in
    // the display name or program path is refused.
    if (text->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
      return kErrorInvalidParameter;
    }
  }
  // Only an absolute path is accepted, since the program is later run by execve with no PATH
  // search.
  if (config.program_path.empty() || config.program_path[0] != '/') return kErrorInvalidParameter;
  DatabaseLock lock(root_);
  if (!lock.locked()) return kErrorAccessDenied;
  ServiceRecord existing;
  if (service_internal::ReadRecord(root_, config.name, &existing) &&
      service_internal::SettleDeadProcess(root_, &existing)) {
    // An existing record refuses the name; a marked one reports that it is awaiting deletion
    // instead.
    return existing.marked_for_delete ? kErrorServiceMarkedForDelete : kErrorServiceExists;
  }
  ServiceRecord record;
  // A new record keeps the default status: stopped, no process, no exit codes.
  record.config = config;
  record.status.service_type = config.service_type;
  return service_internal::WriteRecord(root_, record) ? kNoError : kErrorAccessDenied;
}

uint32_t SystemServiceManager::OpenService(const std::string& name) {
  if (const uint32_t refused = CheckCall(root_, name); refused != kNoError) return refused;
  DatabaseLock lock(root_);
  ServiceRecord record;
  if (const uint32_t read = ReadLiveRecord(root_, name, &record); read != kNoError) return read;
  return kNoError;
}

uint32_t SystemServiceManager::StartService(const std::string& name) {
  if (const uint32_t refused = CheckCall(root_, name); refused != kNoError) return refused;
  pid_t pid = 0;
  {
    // The lock is held across the launch: the program's dispatcher finds its process id in
    // the record when it takes over.
    DatabaseLock lock(root_);
    ServiceRecord record;
    if (const uint32_t read = ReadLiveRecord(root_, name, &record); read != kNoError) return read;
    if (record.marked_for_delete) return kErrorServiceMarkedForDelete;
    if (record.config.start_type == kServiceDisabled) return kErrorServiceDisabled;
    // Only a stopped service starts; start-pending, running or paused all give
    // kErrorServiceAlreadyRunning.
    if (record.status.current_state != kServiceStopped) return kErrorServiceAlreadyRunning;
    const uint32_t launched =
        LaunchDetached(record.config.program_path, ServiceEnvironment(name), &pid);
    if (launched != kNoError) return launched;
    // Resetting the status clears the exit codes of the last run before start-pending is written.
    record.status = ServiceStatus{};
    record.status.service_type = record.config.service_type;
    record.status.current_state = kServiceStartPending;
    record.status.process_id = static_cast<uint32_t>(pid);
    record.process_start_time = service_internal::ProcessStartTime(pid);
    record.attached = false;
    // If the record cannot be written, the new process is killed so that no service runs without a
    // record.
    if (!service_internal::WriteRecord(root_, record)) {
      kill(pid, SIGKILL);
      return kErrorAccessDenied;
    }
  }
  // Polls every 10 ms for up to 30 s, taking the lock only for each check so that the record can
  // be changed in between.
  const auto deadline = std::chrono::steady_clock::now() + kServiceStartBound;
  for (;;) {
    {
      DatabaseLock lock(root_);
      ServiceRecord record;
      if (const uint32_t read = ReadLiveRecord(root_, name, &record); read != kNoError) return read;
      if (record.status.process_id != static_cast<uint32_t>(pid)) {
        // The process reported stopped (or died) before the check; it had taken over unless
        // it died unreported.
        return record.status.win32_exit_code == kErrorProcessAborted ? kErrorProcessAborted
                                                                     : kNoError;
      }
      if (record.attached) return kNoError;
      // On timeout the program is killed and the record settled as stopped with
      // kErrorServiceRequestTimeout, so a later start is allowed.
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        service_internal::MarkStopped(&record, kErrorServiceRequestTimeout);
        service_internal::WriteRecord(root_, record);
        return kErrorServiceRequestTimeout;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

uint32_t SystemServiceManager::ControlService(const std::string& name, uint32_t control,
                                              uint32_t* handler_answer, ServiceStatus* status) {
  if (const uint32_t refused = CheckCall(root_, name); refused != kNoError) return refused;
  {
    DatabaseLock lock(root_);
    ServiceRecord record;
    if (const uint32_t read = ReadLiveRecord(root_, name, &record); read != kNoError) return read;
    const uint32_t state = record.status.current_state;
    // The order sets the code: stopped gives not active; start-pending, stop-pending or not yet
    // attached gives cannot accept.
    if (state == kServiceStopped) return kErrorServiceNotActive;
    if (state == kServiceStartPending || state == kServiceStopPending || !record.attached) {
      return kErrorServiceCannotAcceptControl;
    }
    uint32_t accept_bit = 0;
    if (ControlNeedsAcceptance(control, &accept_bit) &&
        (record.status.controls_accepted & accept_bit) == 0) {
      return kErrorInvalidServiceControl;
    }
  }
  // The lock has been released before the exchange, which may last up to 120 s; holding it would
  // block every other manager call for that long.
  ControlRequest request;
  request.control = control;
  ControlReply reply;
  const uint32_t exchanged = Exchange(service_internal::SocketPath(root_, name), request, &reply);
  if (exchanged == kErrorServiceNotActive) {
    // The service went away between the check and the connect.
    ServiceStatus now;
    // A service still not stopped here was, for example, stop-pending at the connect, so the
    // caller gets cannot accept rather than not active.
    if (QueryServiceStatus(name, &now) == kNoError && now.current_state != kServiceStopped) {
      return kErrorServiceCannotAcceptControl;
    }
    return kErrorServiceNotActive;
  }
  if (exchanged != kNoError) return exchanged;
  // A refusal sent back in the reply means the handler was not called; handler_answer and status
  // are left untouched.
  if (reply.refusal != kNoError) return reply.refusal;
  if (handler_answer != nullptr) *handler_answer = reply.answer;
  if (status != nullptr) {
    // Queried after the handler returned, so a stop control's status already shows what its
    // handler reported.
    const uint32_t queried = QueryServiceStatus(name, status);
    if (queried == kErrorServiceDoesNotExist) {
      // Deleted once it stopped.
      *status = ServiceStatus{};
    }
  }
  return kNoError;
}

uint32_t SystemServiceManager::QueryServiceStatus(const std::string& name, ServiceStatus* status) {
  if (const uint32_t refused = CheckCall(root_, name); refused != kNoError) return refused;
  DatabaseLock lock(root_);
  ServiceRecord record;
  if (const uint32_t read = ReadLiveRecord(root_, name, &record); read != kNoError) return read;
  *status = record.status;
  return kNoError;
}

uint32_t SystemServiceManager::DeleteService(const std::string& name) {
  if (const uint32_t refused = CheckCall(root_, name); refused != kNoError) return refused;
  DatabaseLock lock(root_);
  ServiceRecord record;
  if (const uint32_t read = ReadLiveRecord(root_, name, &record); read != kNoError) return read;
  if (record.marked_for_delete) return kErrorServiceMarkedForDelete;
  // A stopped service is removed at once; any other state only sets the mark, which makes later
  // creates and starts of that name fail.
  if (record.status.current_state == kServiceStopped) {
    return service_internal::RemoveRecord(root_, name) ? kNoError : kErrorAccessDenied;
  }
  record.marked_for_delete = true;
  return service_internal::WriteRecord(root_, record) ? kNoError : kErrorAccessDenied;
}

std::vector<std::string> SystemServiceManager::ServiceNames() {
  // Before OpenManager the list is empty; no name is involved, so CheckCall is not used.
  if (root_.empty()) return {};
  DatabaseLock lock(root_);
  return service_internal::RecordNames(root_);
}

uint32_t SystemServiceManager::QueryServiceConfig(const std::string& name, ServiceConfig* config) {
  if (const uint32_t refused = CheckCall(root_, name); refused != kNoError) return refused;
  DatabaseLock lock(root_);
  ServiceRecord record;
  // The stored config comes back as installed, with its program path as a single string.
  if (const uint32_t read = ReadLiveRecord(root_, name, &record); read != kNoError) return read;
  *config = record.config;
  return kNoError;
}

}  // namespace platform
