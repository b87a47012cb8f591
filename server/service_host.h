// The outer shell of HalvorineService: the program entry with its install and remove
// commands, the hand-over to the service manager, the service entry that reports the
// start and the control handler that reports the stop. The server itself is brought up and
// down by the ServerSequences that the program entry is given.
//
// The status record is process-wide: ServiceMain writes it during the start, the handler
// during the stop; the manager delivers no stop while the service is start-pending, so the
// two never write at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/service_manager.h"
#include "server/server_sequences.h"

inline constexpr char kServiceName[] = "HalvorineServer";
inline constexpr char kServiceDisplayName[] = "Halvorine Server";

// Where the install and remove commands write their texts and how they wait.
struct ServiceConsole {
  std::function<void(const std::string&)> print;  // writes the text as is
  std::function<void(int milliseconds)> sleep;
};

// Standard output (flushed after every text) and a real sleep.
ServiceConsole StandardServiceConsole();

// The program entry of HalvorineService. "-install" or "/install" (any letter case) installs
// the service, "-remove" or "/remove" removes it, any other switch does nothing; otherwise
// the program runs as the service with `sequences` and returns when it has stopped. Returns
// 1 when the install or remove command failed, 0 in every other case. Call on the main
// thread, once.
int RunServiceProgram(int argc, char* argv[], ServerSequences& sequences);

// Installs the service with this program as its program file, then starts the tray program
// HalvorineTaskbar from this program's folder when it exists. True when the service was
// created.
bool InstallService(platform::ServiceManager& manager, const ServiceConsole& console);

// Stops the service (waiting at most 120 s while it is stop-pending) and deletes it. True
// when it was deleted or marked for deletion.
bool RemoveService(platform::ServiceManager& manager, const ServiceConsole& console);

// The service entry; runs on the thread the dispatcher gives it and returns once the service
// is running or has been reported stopped.
void ServiceMain(uint32_t argc, char** argv);

// The control handler; runs on the main thread. The stop control runs the whole stop and
// returns after stopped has been reported.
uint32_t ServiceCtrlHandler(uint32_t control, uint32_t event_type, void* event_data, void* context);
