// The service side of the service manager: what a program that runs as a service calls.
//
// - StartServiceControlDispatcher succeeds only in a program that the manager launched as
//   that service; otherwise it fails at once with kErrorFailedServiceControllerConnect.
// - It runs the service entry on a thread of its own and delivers controls to the registered
//   handler on the calling (main) thread, one at a time: those sent through the manager and
//   SIGTERM, which arrives as the stop control.
// - No control reaches the handler while the service is start-pending or stop-pending (a
//   SIGTERM received during start-pending is delivered once the service is running); stop,
//   shutdown, pause and continue reach it only when the service declared them accepted.
// - It returns only after the state stopped has been reported and the service entry's
//   thread has ended.
#pragma once

#include <cstdint>

#include "platform/service_manager.h"

namespace platform {

// The service entry; runs on a thread of its own. argv[0] is the service name.
using ServiceMainFunction = void (*)(uint32_t argc, char** argv);

// The control handler: (control, event type, event data, context) -> result code. Runs on
// the dispatcher's thread.
using ServiceControlHandler = uint32_t (*)(uint32_t control, uint32_t event_type, void* event_data,
                                           void* context);

struct ServiceTableEntry {
  const char* service_name;
  ServiceMainFunction service_main;
};

// Identifies the registered service in status reports; null when registration failed.
struct ServiceStatusTarget;
using ServiceStatusHandle = ServiceStatusTarget*;

// Hands the calling thread to the service manager (call it on the main thread, once, before
// other threads exist). Returns true after the service stopped; false at once with *error
// set (kErrorFailedServiceControllerConnect when the manager did not launch this program).
bool StartServiceControlDispatcher(const ServiceTableEntry& entry, uint32_t* error);

// Registers the handler of the running service; called from the service entry. Returns
// null when no dispatcher runs in this process.
ServiceStatusHandle RegisterServiceControlHandler(const char* service_name,
                                                  ServiceControlHandler handler, void* context);

// Reports the service's status to the manager (safe from any thread). Reporting stopped
// ends the service's control channel. False when the handle is not this process's service
// or the record cannot be written.
bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

}  // namespace platform
