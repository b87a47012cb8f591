/*
 * Runs the program either as a console command that installs or removes the service, or as the
 * service itself. RunServiceProgram picks the mode from the first argument. In service mode it
 * stores the sequences in g_sequences and hands control to the dispatcher, which calls ServiceMain
 * to run the start sequence and ServiceCtrlHandler to run the stop sequence. Both report through
 * the shared g_ServiceStatus record and g_StatusHandle, so ServiceMain registers the handle before
 * its first report. Install and remove reach the service manager through a ServiceManager and
 * print through a ServiceConsole, so both can run without a real system.
 */
#include "server/service_host.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/debug_output.h"
#include "platform/service_dispatcher.h"
#include "platform/system_facts.h"
#include "shared/daily_log.h"

// The process environment, passed unchanged to the spawned tray program.
extern char** environ;

namespace {

// The own program path fits a buffer of this many bytes, terminator included.
constexpr size_t kProgramPathBuffer = 512;
// Interval between status queries while the remove command waits for a stop.
constexpr int kStopPollMilliseconds = 1000;
// The remove command gives up waiting for a stop-pending service after this long.
constexpr int kStopWaitMilliseconds = 120 * 1000;
// A failed start is shown as a service-specific error with this code.
constexpr uint32_t kStartFailedCode = 1;

// The sequences of the running service; set by RunServiceProgram before the dispatcher runs.
ServerSequences* g_sequences = nullptr;

// The process-wide status record and the handle it is reported through.
platform::ServiceStatus g_ServiceStatus;
// Null until ServiceMain registers the control handler.
platform::ServiceStatusHandle g_StatusHandle = nullptr;

void ReportStatus() { platform::SetServiceStatus(g_StatusHandle, g_ServiceStatus); }

// `pattern` holds one %s for the display name; output longer than 255 characters is cut.
std::string WithDisplayName(const char* pattern) {
  char buffer[256];
  std::snprintf(buffer, sizeof(buffer), pattern, kServiceDisplayName);
  return buffer;
}

// Only `text` is lowered, and only ASCII A to Z, so `word` must be written in lower case. Example:
// "Install" matches "install", but "install" never matches "Install".
bool EqualsIgnoringCase(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char a =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (a != word[i]) return false;
  }
  return true;
}

// Starts the tray program from this program's folder, never through a search path or a
// shell; whether it runs is of no concern to the install.
void StartTrayProgram() {
  const std::string folder = platform::OwnProgramFolder();
  if (folder.empty()) return;
  // Avoids a double slash when the folder is the root.
  const std::string path = folder == "/" ? "/HalvorineTaskbar" : folder + "/HalvorineTaskbar";
  struct stat info;
  // Nothing is spawned unless a regular file is there.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  // The result and pid are not used, so a failed spawn leaves the install successful.
  posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
}

// Stop-pending is reported before Stop, which may take seconds, and stopped only after it returns.
void RunStopSequence() {
  g_ServiceStatus.current_state = platform::kServiceStopPending;
  ReportStatus();
  if (g_sequences != nullptr) g_sequences->Stop();
  g_ServiceStatus.current_state = platform::kServiceStopped;
  ReportStatus();
}

}  // namespace

// Prints straight to standard output, flushed each time so the progress dots appear at once, and
// sleeps the calling thread.
ServiceConsole StandardServiceConsole() {
  ServiceConsole console;
  console.print = [](const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  };
  console.sleep = [](int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  };
  return console;
}

bool InstallService(platform::ServiceManager& manager, const ServiceConsole& console) {
  const std::string program_path = platform::OwnProgramPath();
  // An empty path, or one that would not fit kProgramPathBuffer, refuses the install before the
  // manager is opened.
  if (program_path.empty() || program_path.size() >= kProgramPathBuffer) {
    console.print(WithDisplayName("Unable to install %s"));
    return false;
  }
  if (manager.OpenManager() != platform::kNoError) {
    console.print("OpenSCManager failed");
    return false;
  }
  platform::ServiceConfig config;
  config.name = kServiceName;
  config.display_name = kServiceDisplayName;
  config.program_path = program_path;
  // An own-process service started automatically, with normal error handling.
  config.service_type = platform::kServiceWin32OwnProcess;
  config.start_type = platform::kServiceAutoStart;
  config.error_control = platform::kServiceErrorNormal;
  if (manager.CreateService(config) != platform::kNoError) {
    console.print("CreateService failed");
    return false;
  }
  // Runs only after the service was created.
  StartTrayProgram();
  console.print(WithDisplayName("%s installed.\n"));
  return true;
}

bool RemoveService(platform::ServiceManager& manager, const ServiceConsole& console) {
  if (manager.OpenManager() != platform::kNoError) {
    console.print("OpenSCManager failed");
    return false;
  }
  if (manager.OpenService(kServiceName) != platform::kNoError) {
    console.print("OpenService failed");
    return false;
  }
  // Stays kNoError unless the control call sets it.
  uint32_t answer = platform::kNoError;
  platform::ServiceStatus status;
  // The wait happens only when the stop request was accepted; otherwise the service is deleted
  // without waiting.
  if (manager.ControlService(kServiceName, platform::kControlStop, &answer, &status) ==
          platform::kNoError &&
      answer == platform::kNoError) {
    console.print(WithDisplayName("Stopping %s."));
    console.sleep(kStopPollMilliseconds);
    // Counts the time slept so far. Example: queries happen at 1, 2, up to 120 s of waiting, so at
    // most 120 queries before giving up.
    int waited = kStopPollMilliseconds;
    for (;;) {
      platform::ServiceStatus queried;
      // A failed query ends the wait; the message below then judges the last status obtained.
      if (manager.QueryServiceStatus(kServiceName, &queried) != platform::kNoError) break;
      status = queried;
      if (status.current_state != platform::kServiceStopPending ||
          waited >= kStopWaitMilliseconds) {
        break;
      }
      console.print(".");
      console.sleep(kStopPollMilliseconds);
      waited += kStopPollMilliseconds;
    }
    if (status.current_state == platform::kServiceStopped) {
      console.print(WithDisplayName("\n%s stopped.\n"));
    } else {
      console.print(WithDisplayName("\n%s failed to stop.\n"));
    }
  }
  // Deletion is attempted whether or not the stop succeeded.
  if (manager.DeleteService(kServiceName) != platform::kNoError) {
    console.print("DeleteService failed");
    return false;
  }
  console.print(WithDisplayName("%s removed.\n"));
  return true;
}

void ServiceMain(uint32_t, char**) {
  g_StatusHandle =
      platform::RegisterServiceControlHandler(kServiceName, ServiceCtrlHandler, nullptr);
  g_ServiceStatus = platform::ServiceStatus{};
  g_ServiceStatus.service_type = platform::kServiceWin32OwnProcess;
  g_ServiceStatus.current_state = platform::kServiceStartPending;
  g_ServiceStatus.controls_accepted = platform::kAcceptStop;
  g_ServiceStatus.win32_exit_code = platform::kNoError;
  g_ServiceStatus.service_specific_exit_code = 0;
  g_ServiceStatus.checkpoint = 0;
  // Tells the manager to expect the next report within 3000 ms.
  g_ServiceStatus.wait_hint = 3000;
  ReportStatus();

  WriteLogLevel1("Starting service");
  // A missing g_sequences counts as a failed start. The progress callback reports checkpoint 1
  // between the start steps.
  const bool started = g_sequences != nullptr && g_sequences->Start([] {
    g_ServiceStatus.checkpoint = 1;
    ReportStatus();
  });
  if (!started) {
    // Shown as a failed start rather than a service that stopped by itself.
    g_ServiceStatus.current_state = platform::kServiceStopped;
    g_ServiceStatus.win32_exit_code = platform::kErrorServiceSpecificError;
    g_ServiceStatus.service_specific_exit_code = kStartFailedCode;
    ReportStatus();
    return;
  }
  // The checkpoint goes back to 0 together with the running state.
  g_ServiceStatus.checkpoint = 0;
  g_ServiceStatus.current_state = platform::kServiceRunning;
  ReportStatus();
}

// Stop and shutdown run the whole stop sequence within this call before returning. Session changes
// are accepted and ignored, and any other control is refused as not implemented.
uint32_t ServiceCtrlHandler(uint32_t control, uint32_t, void*, void*) {
  switch (control) {
    case platform::kControlStop:
    case platform::kControlShutdown:
      RunStopSequence();
      return platform::kNoError;
    case platform::kControlSessionChange:
      return platform::kNoError;
    default:
      return platform::kErrorCallNotImplemented;
  }
}

int RunServiceProgram(int argc, char* argv[], ServerSequences& sequences) {
  // A first argument starting with - or / is a command, so /install and -REMOVE both match. Any
  // other command does nothing and returns 0.
  if (argc > 1 && (argv[1][0] == '-' || argv[1][0] == '/')) {
    const std::string_view command = argv[1] + 1;
    if (EqualsIgnoringCase(command, "install")) {
      platform::SystemServiceManager manager;
      return InstallService(manager, StandardServiceConsole()) ? 0 : 1;
    }
    if (EqualsIgnoringCase(command, "remove")) {
      platform::SystemServiceManager manager;
      return RemoveService(manager, StandardServiceConsole()) ? 0 : 1;
    }
    return 0;
  }
  // Set before the dispatcher starts so ServiceMain finds the sequences, and cleared after it
  // returns so no pointer to `sequences` outlives this call.
  g_sequences = &sequences;
  const platform::ServiceTableEntry entry{kServiceName, ServiceMain};
  uint32_t error = platform::kNoError;
  // On failure the error code goes to the debug channel only; the program still returns 0.
  if (!platform::StartServiceControlDispatcher(entry, &error)) {
    char buffer[1024];
    std::snprintf(buffer, sizeof(buffer), " [MY_SERVICE] StartServiceCtrlDispatcher (%d)\n",
                  static_cast<int>(error));
    // The debug channel ends every text with its own line end.
    std::string_view text = buffer;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    platform::DebugOutput(text);
  }
  g_sequences = nullptr;
  return 0;
}
