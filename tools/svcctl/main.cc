// svcctl: the administrator's command for the service manager.
//
//   svcctl start NAME          start the service
//   svcctl stop NAME           stop it and wait until it has stopped (at most 120 s)
//   svcctl query NAME          print its status
//   svcctl control NAME CODE   send a control and print the handler's answer
//   svcctl boot                start every automatic service at once and wait until each has
//                              left its start, at most 30 s; print one line per service
//                              ("NAME: running") and exit 1 when any did not come up (what the
//                              boot hook runs); in the journal, the line of a service that did
//                              not come up is filed at error priority
//   svcctl shutdown            stop every running service at once and wait for each, at most
//                              120 s in all (what the boot hook runs when the machine goes down)
//
// Exit status 0 on success; otherwise 1 with a one-line reason on standard error.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_manager.h"
#include "tools/svcctl/journal_stream.h"

namespace {

int Fail(const std::string& what, uint32_t error) {
  std::fprintf(stderr, "svcctl: %s: %s (%u)\n", what.c_str(),
               platform::ServiceErrorText(error).c_str(), error);
  return 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: svcctl start|stop|query NAME | svcctl control NAME CODE | "
               "svcctl boot|shutdown\n");
  return 2;
}

bool ParseCode(const char* text, uint32_t* code) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || value > UINT32_MAX) {
    return false;
  }
  *code = static_cast<uint32_t>(value);
  return true;
}

int Start(platform::SystemServiceManager& manager, const std::string& name) {
  const uint32_t result = manager.StartService(name);
  if (result != platform::kNoError) return Fail("cannot start " + name, result);
  return 0;
}

// Waits until a service that took the stop control (or was stopping already) has stopped, at
// most until `deadline`.
int WaitUntilStopped(platform::SystemServiceManager& manager, const std::string& name,
                     std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    platform::ServiceStatus status;
    const uint32_t queried = manager.QueryServiceStatus(name, &status);
    // A service marked for deletion is gone once it has stopped.
    if (queried == platform::kErrorServiceDoesNotExist) return 0;
    if (queried != platform::kNoError) return Fail("cannot query " + name, queried);
    if (status.current_state == platform::kServiceStopped) return 0;
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "svcctl: %s did not stop within %lld s\n", name.c_str(),
                   static_cast<long long>(platform::kServiceStopBound.count()));
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// What follows a stop control: its refusal reported, or the wait until the service has stopped.
int AfterStopControl(platform::SystemServiceManager& manager, const std::string& name,
                     uint32_t result, uint32_t answer,
                     std::chrono::steady_clock::time_point deadline) {
  // A handler that took too long may still be stopping: wait for it like for any other.
  if (result != platform::kNoError && result != platform::kErrorServiceRequestTimeout) {
    return Fail("cannot stop " + name, result);
  }
  if (result == platform::kNoError && answer != platform::kNoError) {
    return Fail("the service refused to stop", answer);
  }
  return WaitUntilStopped(manager, name, deadline);
}

int Stop(platform::SystemServiceManager& manager, const std::string& name) {
  uint32_t answer = 0;
  platform::ServiceStatus status;
  const uint32_t result = manager.ControlService(name, platform::kControlStop, &answer, &status);
  return AfterStopControl(manager, name, result, answer,
                          std::chrono::steady_clock::now() + platform::kServiceStopBound);
}

// Stop as the machine goes down: a service still starting takes no control yet and is waited
// for; one already stopping (a SIGTERM may have come first) or stopped meanwhile is fine.
int StopAtShutdown(platform::SystemServiceManager& manager, const std::string& name,
                   std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    uint32_t answer = 0;
    platform::ServiceStatus status;
    const uint32_t result = manager.ControlService(name, platform::kControlStop, &answer, &status);
    if (result == platform::kErrorServiceNotActive ||
        result == platform::kErrorServiceDoesNotExist) {
      return 0;
    }
    if (result != platform::kErrorServiceCannotAcceptControl) {
      return AfterStopControl(manager, name, result, answer, deadline);
    }
    if (manager.QueryServiceStatus(name, &status) == platform::kNoError &&
        status.current_state == platform::kServiceStopPending) {
      return WaitUntilStopped(manager, name, deadline);
    }
    if (std::chrono::steady_clock::now() >= deadline) return Fail("cannot stop " + name, result);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

int Query(platform::SystemServiceManager& manager, const std::string& name) {
  platform::ServiceStatus status;
  const uint32_t result = manager.QueryServiceStatus(name, &status);
  if (result != platform::kNoError) return Fail("cannot query " + name, result);
  std::printf("SERVICE_NAME: %s\n", name.c_str());
  std::printf("STATE: %u %s\n", status.current_state,
              platform::ServiceStateName(status.current_state).c_str());
  std::printf("CHECKPOINT: %u\n", status.checkpoint);
  std::printf("WAIT_HINT: %u\n", status.wait_hint);
  std::printf("WIN32_EXIT_CODE: %u\n", status.win32_exit_code);
  std::printf("SERVICE_EXIT_CODE: %u\n", status.service_specific_exit_code);
  std::printf("PID: %u\n", status.process_id);
  return 0;
}

int Control(platform::SystemServiceManager& manager, const std::string& name, uint32_t code) {
  uint32_t answer = 0;
  platform::ServiceStatus status;
  const uint32_t result = manager.ControlService(name, code, &answer, &status);
  if (result != platform::kNoError) {
    return Fail("cannot send control " + std::to_string(code) + " to " + name, result);
  }
  std::printf("%u\n", answer);
  return 0;
}

// "NAME: <what> <reason> (<code>)", as a line of the boot.
std::string Refusal(const std::string& name, const std::string& what, uint32_t error) {
  return name + ": " + what + ": " + platform::ServiceErrorText(error) + " (" +
         std::to_string(error) + ")";
}

// How one service came out of its start at boot: the line printed for it, and whether it runs.
struct BootOutcome {
  std::string line;
  bool running = false;
};

// Starts the service (one already started is fine) and waits until it has left start-pending:
// the start call returns as soon as the program has taken over, long before the service's own
// start has run.
BootOutcome BootService(platform::SystemServiceManager& manager, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + platform::kServiceStartBound;
  const uint32_t started = manager.StartService(name);
  if (started != platform::kNoError && started != platform::kErrorServiceAlreadyRunning) {
    return {Refusal(name, "cannot start", started)};
  }
  for (;;) {
    platform::ServiceStatus status;
    const uint32_t queried = manager.QueryServiceStatus(name, &status);
    if (queried != platform::kNoError) {
      return {Refusal(name, "cannot query", queried)};
    }
    switch (status.current_state) {
      case platform::kServiceRunning:
        return {name + ": running", true};
      case platform::kServiceStopped:
        return {name + ": stopped during its start (exit code " +
                std::to_string(status.win32_exit_code) + ", service exit code " +
                std::to_string(status.service_specific_exit_code) + "); see its log"};
      case platform::kServiceStartPending:
        break;
      default:  // paused or on its way down meanwhile
        return {name + ": " + platform::ServiceStateName(status.current_state)};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return {name + ": still starting after " +
              std::to_string(platform::kServiceStartBound.count()) + " s; see its log"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Starts every automatic service, all at once, so that a slow start holds back no other; the
// boot then takes as long as the slowest start, within the bound of one.
int Boot(platform::SystemServiceManager& manager) {
  std::vector<std::string> names;
  for (const std::string& name : manager.ServiceNames()) {
    platform::ServiceConfig config;
    if (manager.QueryServiceConfig(name, &config) == platform::kNoError &&
        config.start_type == platform::kServiceAutoStart) {
      names.push_back(name);
    }
  }
  std::vector<BootOutcome> outcomes(names.size());
  std::vector<std::thread> boots;
  for (size_t i = 0; i < names.size(); ++i) {
    // One manager per thread: an instance is not shared between threads.
    boots.emplace_back([&names, &outcomes, i] {
      platform::SystemServiceManager own;
      const uint32_t opened = own.OpenManager();
      outcomes[i] = opened == platform::kNoError
                        ? BootService(own, names[i])
                        : BootOutcome{Refusal(names[i], "cannot start", opened)};
    });
  }
  for (std::thread& boot : boots) boot.join();
  // The boot unit stays active whatever happens: the priority is what makes a failed start show
  // under `journalctl -p err`.
  const std::string failed_prefix = ErrorPriorityPrefix(stdout);
  int exit_status = 0;
  for (const BootOutcome& outcome : outcomes) {
    std::printf("%s%s\n", outcome.running ? "" : failed_prefix.c_str(), outcome.line.c_str());
    if (!outcome.running) exit_status = 1;
  }
  return exit_status;
}

// Stops every running service, all at once: the whole shutdown then takes as long as the
// slowest stop, within the same bound as one `svcctl stop`.
int Shutdown(platform::SystemServiceManager& manager) {
  const auto deadline = std::chrono::steady_clock::now() + platform::kServiceStopBound;
  const std::vector<std::string> names = manager.ServiceNames();
  std::vector<int> exit_statuses(names.size(), 0);
  std::vector<std::thread> stops;
  for (size_t i = 0; i < names.size(); ++i) {
    // One manager per thread: an instance is not shared between threads.
    stops.emplace_back([&names, &exit_statuses, i, deadline] {
      platform::SystemServiceManager own;
      const uint32_t opened = own.OpenManager();
      exit_statuses[i] = opened == platform::kNoError ? StopAtShutdown(own, names[i], deadline)
                                                      : Fail("cannot stop " + names[i], opened);
    });
  }
  for (std::thread& stop : stops) stop.join();
  for (const int exit_status : exit_statuses) {
    if (exit_status != 0) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  const bool with_name = command == "start" || command == "stop" || command == "query";
  if (!(with_name && argc == 3) && !(command == "control" && argc == 4) &&
      !((command == "boot" || command == "shutdown") && argc == 2)) {
    return Usage();
  }
  uint32_t code = 0;
  if (command == "control" && !ParseCode(argv[3], &code)) {
    std::fprintf(stderr, "svcctl: not a control code: %s\n", argv[3]);
    return 2;
  }
  platform::SystemServiceManager manager;
  const uint32_t opened = manager.OpenManager();
  if (opened != platform::kNoError) {
    return Fail("cannot open the service manager at " + platform::ServiceManagerRoot(), opened);
  }
  if (command == "boot") return Boot(manager);
  if (command == "shutdown") return Shutdown(manager);
  const std::string name = argv[2];
  if (command == "start") return Start(manager, name);
  if (command == "stop") return Stop(manager, name);
  if (command == "query") return Query(manager, name);
  return Control(manager, name, code);
}
