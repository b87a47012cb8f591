// The service manager: installs, starts, controls and removes services.
//
// What the system relies on:
// - One record per installed service (name, display name, program path as one argument,
//   type, start type, error control) and its status, kept under $HALVORINE_SCM_ROOT (default
//   /var/lib/halvorine/services). Records are updated under a file lock and replaced
//   atomically, so several programs may use the manager at once.
// - Start launches the program detached, without a shell, with standard input, output and
//   error on /dev/null and an environment of its own: PATH, and the caller's
//   HALVORINE_REGISTRY_ROOT, HALVORINE_SCM_ROOT and TZ where set. It returns once the
//   program's dispatcher has taken over (the service is then start-pending).
// - No control reaches a service that is start-pending or stop-pending. Stop, shutdown,
//   pause and continue are refused unless the service declared them accepted; interrogate
//   and every other control always reach the handler, whose answer the caller gets back.
//   A control returns when the handler has returned, so after a stop control the service
//   has reported everything its handler reported.
// - Creating an existing service fails; stopping a service that is not running is refused;
//   deleting a running service marks it, and it goes once it has stopped.
// - A service whose process died without reporting stopped is shown stopped (Win32 exit
//   code kErrorProcessAborted).
//
// Codes follow the classic service manager's numbers, so callers can compare and print them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Service types, start types and error control.
inline constexpr uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr uint32_t kServiceAutoStart = 2;
inline constexpr uint32_t kServiceDemandStart = 3;
inline constexpr uint32_t kServiceDisabled = 4;
inline constexpr uint32_t kServiceErrorNormal = 1;

// Service states.
inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;
inline constexpr uint32_t kServiceContinuePending = 5;
inline constexpr uint32_t kServicePausePending = 6;
inline constexpr uint32_t kServicePaused = 7;

// Controls.
inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlPause = 2;
inline constexpr uint32_t kControlContinue = 3;
inline constexpr uint32_t kControlInterrogate = 4;
inline constexpr uint32_t kControlShutdown = 5;
inline constexpr uint32_t kControlSessionChange = 14;

// Bits of the controls a service accepts.
inline constexpr uint32_t kAcceptStop = 0x1;
inline constexpr uint32_t kAcceptPauseContinue = 0x2;
inline constexpr uint32_t kAcceptShutdown = 0x4;

// How long a start may take to get under way: the manager waits this long for the program's
// dispatcher to take over, and a boot as long for a service to leave start-pending.
inline constexpr std::chrono::seconds kServiceStartBound{30};

// How long a service's stop may take: the manager waits this long for a handler's answer,
// and a caller waiting for a stopped service gives up after it.
inline constexpr std::chrono::seconds kServiceStopBound{120};

// Result codes.
inline constexpr uint32_t kNoError = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorCallNotImplemented = 120;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorBadExeFormat = 193;
inline constexpr uint32_t kErrorInvalidServiceControl = 1052;
inline constexpr uint32_t kErrorServiceRequestTimeout = 1053;
inline constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr uint32_t kErrorServiceDisabled = 1058;
inline constexpr uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr uint32_t kErrorServiceCannotAcceptControl = 1061;
inline constexpr uint32_t kErrorServiceNotActive = 1062;
inline constexpr uint32_t kErrorFailedServiceControllerConnect = 1063;
inline constexpr uint32_t kErrorServiceSpecificError = 1066;
inline constexpr uint32_t kErrorProcessAborted = 1067;
inline constexpr uint32_t kErrorServiceMarkedForDelete = 1072;
inline constexpr uint32_t kErrorServiceExists = 1073;

// The status of a service as reported by it and shown by queries.
struct ServiceStatus {
  uint32_t service_type = kServiceWin32OwnProcess;
  uint32_t current_state = kServiceStopped;
  uint32_t controls_accepted = 0;
  uint32_t win32_exit_code = 0;
  uint32_t service_specific_exit_code = 0;
  uint32_t checkpoint = 0;
  uint32_t wait_hint = 0;  // milliseconds
  // Filled by queries (0 when the service has no process); ignored in status reports.
  uint32_t process_id = 0;
};

// How a service is installed.
struct ServiceConfig {
  std::string name;
  std::string display_name;
  std::string program_path;  // one argument: the program is started without arguments
  uint32_t service_type = kServiceWin32OwnProcess;
  uint32_t start_type = kServiceDemandStart;
  uint32_t error_control = kServiceErrorNormal;
};

// A short English description of a result code of this header ("service does not exist").
std::string ServiceErrorText(uint32_t error);

// A name for a state ("RUNNING"), or "UNKNOWN".
std::string ServiceStateName(uint32_t state);

// What a program asks of the service manager. Every operation returns kNoError or the code
// of the refusal; OpenManager must succeed before the other operations are used. The real
// manager is SystemServiceManager; tests of callers use ServiceManagerRecorder. An instance
// is used from one thread at a time.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  // Opens the manager's database with full access (kErrorAccessDenied when it cannot be
  // written).
  virtual uint32_t OpenManager() = 0;

  // Installs a service; kErrorServiceExists when the name is taken.
  virtual uint32_t CreateService(const ServiceConfig& config) = 0;

  // Checks that the service is installed (kErrorServiceDoesNotExist otherwise).
  virtual uint32_t OpenService(const std::string& name) = 0;

  // Starts a stopped service and returns once its dispatcher has taken over (the service is
  // then start-pending or later); kErrorServiceAlreadyRunning when it is not stopped.
  virtual uint32_t StartService(const std::string& name) = 0;

  // Delivers `control` to the service's handler and waits for its answer. kNoError when the
  // handler answered: its answer is in *handler_answer and the status after the call in
  // *status. Otherwise the manager's refusal (the handler was not called), e.g.
  // kErrorServiceNotActive for a stopped service, kErrorServiceCannotAcceptControl while it
  // is start- or stop-pending, kErrorInvalidServiceControl for stop, shutdown, pause or
  // continue that the service does not accept.
  virtual uint32_t ControlService(const std::string& name, uint32_t control,
                                  uint32_t* handler_answer, ServiceStatus* status) = 0;

  // The service's current status (with its process id).
  virtual uint32_t QueryServiceStatus(const std::string& name, ServiceStatus* status) = 0;

  // Removes a stopped service at once; marks a running one, which goes once it has stopped.
  // kErrorServiceMarkedForDelete when it is already marked.
  virtual uint32_t DeleteService(const std::string& name) = 0;
};

// The service manager over the records under $HALVORINE_SCM_ROOT (read when OpenManager is
// called). Not shared between threads; separate instances may be used from any thread and
// any process at once.
class SystemServiceManager : public ServiceManager {
 public:
  uint32_t OpenManager() override;
  uint32_t CreateService(const ServiceConfig& config) override;
  uint32_t OpenService(const std::string& name) override;
  uint32_t StartService(const std::string& name) override;
  uint32_t ControlService(const std::string& name, uint32_t control, uint32_t* handler_answer,
                          ServiceStatus* status) override;
  uint32_t QueryServiceStatus(const std::string& name, ServiceStatus* status) override;
  uint32_t DeleteService(const std::string& name) override;

  // The names of all installed services, sorted.
  std::vector<std::string> ServiceNames();

  // How the service is installed.
  uint32_t QueryServiceConfig(const std::string& name, ServiceConfig* config);

 private:
  std::string root_;
};

// The folder of the service records: $HALVORINE_SCM_ROOT, or /var/lib/halvorine/services.
std::string ServiceManagerRoot();

}  // namespace platform
