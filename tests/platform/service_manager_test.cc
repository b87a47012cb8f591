// The service manager through its API, with test_service_host as the service program.
#include "platform/service_manager.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "tests/fixtures/service_machine.h"

namespace {

using namespace platform;
using testing_support::BuiltProgram;
using testing_support::ProcessRuns;
using testing_support::ReadTextFile;
using testing_support::ServiceMachine;
using testing_support::WaitUntil;

// The one service name that Install creates and that most tests query and control.
constexpr char kName[] = "HalvorineServer";

// Each test gets a fresh ServiceMachine and a manager that must open before any call. machine_ is
// declared first, so it is built before manager_ and destroyed after it.
class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(manager_.OpenManager(), kNoError); }

  // An ASSERT inside this void helper ends only the helper, not the test; the callers' later
  // checks then fail on the missing service.
  void Install(const std::string& program = BuiltProgram("tools/test_service_host")) {
    ServiceConfig config;
    config.name = kName;
    config.display_name = "Halvorine Server";
    config.program_path = program;
    config.start_type = kServiceAutoStart;
    ASSERT_EQ(manager_.CreateService(config), kNoError);
  }

  // EXPECT rather than ASSERT keeps the helper able to return a value; on a failed query the
  // default-constructed status comes back.
  ServiceStatus Status() {
    ServiceStatus status;
    EXPECT_EQ(manager_.QueryServiceStatus(kName, &status), kNoError);
    return status;
  }

  // Installs, starts and waits until running; returns the service's process id.
  uint32_t StartRunning() {
    Install();
    EXPECT_EQ(manager_.StartService(kName), kNoError);
    // StartService can return while the host is still starting; WaitForState bridges that, and
    // only then is the process id read.
    EXPECT_TRUE(machine_.WaitForState(kName, kServiceRunning));
    return Status().process_id;
  }

  ServiceMachine machine_;
  SystemServiceManager manager_;
};

TEST_F(ServiceManagerTest, CreateOpenAndDeleteAStoppedService) {
  // An unknown name is reported as missing rather than as invalid.
  EXPECT_EQ(manager_.OpenService(kName), kErrorServiceDoesNotExist);
  Install();
  EXPECT_EQ(manager_.OpenService(kName), kNoError);

  ServiceConfig again;
  again.name = kName;
  again.program_path = "/bin/true";
  // A second create under a taken name fails and leaves the first record untouched, as the config
  // read back below shows.
  EXPECT_EQ(manager_.CreateService(again), kErrorServiceExists);
  ServiceConfig kept;
  ASSERT_EQ(manager_.QueryServiceConfig(kName, &kept), kNoError);
  EXPECT_EQ(kept.program_path, BuiltProgram("tools/test_service_host"));
  EXPECT_EQ(kept.display_name, "Halvorine Server");
  EXPECT_EQ(kept.start_type, kServiceAutoStart);

  ServiceStatus status = Status();
  EXPECT_EQ(status.current_state, kServiceStopped);
  // A stopped service reports process id 0.
  EXPECT_EQ(status.process_id, 0u);

  EXPECT_EQ(manager_.DeleteService(kName), kNoError);
  EXPECT_EQ(manager_.OpenService(kName), kErrorServiceDoesNotExist);
  // Deleting a stopped service removes it at once, so a second delete finds nothing.
  EXPECT_EQ(manager_.DeleteService(kName), kErrorServiceDoesNotExist);
}

TEST_F(ServiceManagerTest, RefusesNamesThatAreNoPlainFileNames) {
  // Empty names, names starting with a dot, names containing either slash and names with a tab are
  // refused by create and open alike.
  for (const std::string name : {"", ".hidden", "../escape", "a/b", "a\\b", "tab\there"}) {
    ServiceConfig config;
    config.name = name;
    config.program_path = "/bin/true";
    EXPECT_EQ(manager_.CreateService(config), kErrorInvalidName) << name;
    EXPECT_EQ(manager_.OpenService(name), kErrorInvalidName) << name;
  }
  ServiceConfig broken;
  broken.name = "Broken";
  // A program path containing a newline is refused with a code distinct from a bad name.
  broken.program_path = "/bin/true\nState=4";
  EXPECT_EQ(manager_.CreateService(broken), kErrorInvalidParameter);
}

TEST_F(ServiceManagerTest, NoControlReachesAStartPendingService) {
  const std::string hold = machine_.HoldPath("start");
  // The scripted hold keeps the test host in start pending until Release removes the hold file.
  machine_.ScriptSequences("hold_start=" + hold + "\n");
  Install();
  ASSERT_EQ(manager_.StartService(kName), kNoError);
  ServiceStatus status = Status();
  EXPECT_EQ(status.current_state, kServiceStartPending);
  EXPECT_TRUE(ProcessRuns(status.process_id));

  // 200 is a code outside every named control; even it is turned away while start is pending.
  for (uint32_t control : {kControlStop, kControlInterrogate, 200u}) {
    uint32_t answer = 77;
    EXPECT_EQ(manager_.ControlService(kName, control, &answer, &status),
              kErrorServiceCannotAcceptControl)
        << control;
    // The answer must still be 77: a refused control leaves the out-parameter unwritten.
    EXPECT_EQ(answer, 77u) << "no handler answer for " << control;
  }
  EXPECT_EQ(manager_.StartService(kName), kErrorServiceAlreadyRunning);

  machine_.Release(hold);
  ASSERT_TRUE(machine_.WaitForState(kName, kServiceRunning));
  uint32_t answer = 0;
  EXPECT_EQ(manager_.ControlService(kName, kControlInterrogate, &answer, &status), kNoError);
  // Once running, interrogate reaches the host's handler, and the handler's own reply is what
  // lands in answer.
  EXPECT_EQ(answer, kErrorCallNotImplemented);
}

TEST_F(ServiceManagerTest, OnlyAcceptedControlsOfTheStopKindReachTheHandler) {
  StartRunning();
  struct Case {
    uint32_t control;
    uint32_t result;
    uint32_t answer;
  };
  // The host accepts stop only; every control outside stop, shutdown, pause and continue
  // reaches its handler.
  const Case cases[] = {
      {kControlShutdown, kErrorInvalidServiceControl, 0},
      {kControlPause, kErrorInvalidServiceControl, 0},
      {kControlContinue, kErrorInvalidServiceControl, 0},
      {kControlInterrogate, kNoError, kErrorCallNotImplemented},
      {kControlSessionChange, kNoError, kNoError},
      {200, kNoError, kErrorCallNotImplemented},
  };
  // Refused controls are checked only for their result. Delivered ones must also return the
  // handler's reply and a status that still says running.
  for (const Case& c : cases) {
    uint32_t answer = 0;
    ServiceStatus status;
    EXPECT_EQ(manager_.ControlService(kName, c.control, &answer, &status), c.result) << c.control;
    if (c.result == kNoError) {
      EXPECT_EQ(answer, c.answer) << c.control;
      EXPECT_EQ(status.current_state, kServiceRunning) << c.control;
    }
  }
  // None of the controls, delivered or refused, changed the service's state.
  EXPECT_EQ(Status().current_state, kServiceRunning);
}

TEST_F(ServiceManagerTest, StopReturnsStoppedAndTheServiceCanStartAtOnce) {
  const uint32_t first_pid = StartRunning();
  uint32_t answer = 99;
  ServiceStatus status;
  // Stop is synchronous: the call returns with the service already stopped and the handler's
  // answer filled in.
  ASSERT_EQ(manager_.ControlService(kName, kControlStop, &answer, &status), kNoError);
  EXPECT_EQ(answer, kNoError);
  EXPECT_EQ(status.current_state, kServiceStopped);
  EXPECT_EQ(status.process_id, 0u);

  // A stopped service takes no further controls.
  EXPECT_EQ(manager_.ControlService(kName, kControlStop, &answer, &status), kErrorServiceNotActive);
  ASSERT_EQ(manager_.StartService(kName), kNoError);
  ASSERT_TRUE(machine_.WaitForState(kName, kServiceRunning));
  // A restart right after stop gets a new process; it does not wait for the old one to exit.
  EXPECT_NE(Status().process_id, first_pid);
  // The first process ends once its dispatcher has returned.
  EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(first_pid); }));
}

TEST_F(ServiceManagerTest, DeletingARunningServiceMarksItUntilItStops) {
  const uint32_t pid = StartRunning();
  // Deleting a running service succeeds but only marks it; the record stays until the service
  // stops.
  EXPECT_EQ(manager_.DeleteService(kName), kNoError);
  EXPECT_EQ(Status().current_state, kServiceRunning);
  EXPECT_EQ(manager_.DeleteService(kName), kErrorServiceMarkedForDelete);
  ServiceConfig config;
  config.name = kName;
  config.program_path = "/bin/true";
  // While marked, both a second delete and a re-create of the same name are refused with the
  // marked-for-delete code.
  EXPECT_EQ(manager_.CreateService(config), kErrorServiceMarkedForDelete);

  uint32_t answer = 0;
  ServiceStatus status;
  ASSERT_EQ(manager_.ControlService(kName, kControlStop, &answer, &status), kNoError);
  // Stopping a marked service removes its record.
  EXPECT_EQ(manager_.OpenService(kName), kErrorServiceDoesNotExist);
  EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(pid); }));
}

TEST_F(ServiceManagerTest, AServiceWhoseProcessDiedIsStopped) {
  const uint32_t pid = StartRunning();
  // SIGKILL gives the host no chance to report; the manager must notice the dead process on its
  // own.
  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(machine_.WaitForState(kName, kServiceStopped));
  const ServiceStatus status = Status();
  // A process that died without reporting leaves the process-aborted exit code and process id 0.
  EXPECT_EQ(status.win32_exit_code, kErrorProcessAborted);
  EXPECT_EQ(status.process_id, 0u);
  uint32_t answer = 0;
  ServiceStatus ignored;
  EXPECT_EQ(manager_.ControlService(kName, kControlInterrogate, &answer, &ignored),
            kErrorServiceNotActive);
  // The socket of the dead process does not keep a new instance from starting.
  EXPECT_EQ(manager_.StartService(kName), kNoError);
  EXPECT_TRUE(machine_.WaitForState(kName, kServiceRunning));
}

TEST_F(ServiceManagerTest, SigtermIsTheStopControl) {
  const uint32_t pid = StartRunning();
  // SIGTERM is handled as a stop: a clean exit code, and the host's stop handler logs "test stop".
  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGTERM), 0);
  ASSERT_TRUE(machine_.WaitForState(kName, kServiceStopped));
  EXPECT_EQ(Status().win32_exit_code, kNoError);
  EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(pid); }));
  EXPECT_NE(machine_.home().ReadAllLogs().find("test stop"), std::string::npos);
}

TEST_F(ServiceManagerTest, SigtermDuringStartPendingStopsOnlyOnceRunning) {
  const std::string hold = machine_.HoldPath("start");
  machine_.ScriptSequences("hold_start=" + hold + "\n");
  Install();
  ASSERT_EQ(manager_.StartService(kName), kNoError);
  const uint32_t pid = Status().process_id;
  // The signal arrives while the host is still held in start pending.
  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGTERM), 0);
  // Time for a wrong dispatcher to deliver the stop early; a right one passes regardless.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The process must survive the hold: the stop waits until the service is running.
  EXPECT_TRUE(ProcessRuns(pid));
  machine_.Release(hold);
  ASSERT_TRUE(machine_.WaitForState(kName, kServiceStopped));
  const std::string logs = machine_.home().ReadAllLogs();
  const size_t progress = logs.find("test progress");
  const size_t stop = logs.find("test stop");
  ASSERT_NE(progress, std::string::npos);
  ASSERT_NE(stop, std::string::npos);
  // Progress must appear in the log before the stop, so the delayed stop ran only after start
  // completed.
  EXPECT_LT(progress, stop);
}

TEST_F(ServiceManagerTest, TheServiceGetsAnEnvironmentOfItsOwnAndNoConsole) {
  const char* old_tz = getenv("TZ");
  const std::string saved_tz = old_tz != nullptr ? old_tz : "";
  // Both variables are set in the caller before start and restored right after, so later tests see
  // the environment unchanged.
  setenv("HALVORINE_TEST_NOT_PASSED", "1", 1);
  setenv("TZ", "Europe/Oslo", 1);
  const uint32_t pid = StartRunning();
  unsetenv("HALVORINE_TEST_NOT_PASSED");
  if (old_tz != nullptr) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }

  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string environ = ReadTextFile(proc + "/environ");
  std::set<std::string> names;
  std::string tz;
  // /proc/<pid>/environ holds NUL-separated NAME=value entries, and each name is taken up to the
  // first '='. For "TZ=x\0PATH=y" the names are TZ and PATH, and tz becomes "x".
  for (size_t start = 0; start < environ.size();) {
    size_t end = environ.find('\0', start);
    if (end == std::string::npos) end = environ.size();
    const std::string entry = environ.substr(start, end - start);
    names.insert(entry.substr(0, entry.find('=')));
    if (entry.rfind("TZ=", 0) == 0) tz = entry.substr(3);
    start = end + 1;
  }
  const std::set<std::string> expected{"PATH", "HALVORINE_REGISTRY_ROOT", "HALVORINE_SCM_ROOT",
                                       "TZ", "HALVORINE_SERVICE_NAME"};
  // Exactly these five names: TZ passes through from the caller, while the other variable set
  // above does not.
  EXPECT_EQ(names, expected);
  EXPECT_EQ(tz, "Europe/Oslo");

  for (const char* fd : {"/fd/0", "/fd/1", "/fd/2"}) {
    char target[PATH_MAX] = {};
    // readlink does not add a terminator; the zeroed buffer and the size minus one keep target a C
    // string.
    ASSERT_GT(readlink((proc + fd).c_str(), target, sizeof(target) - 1), 0);
    EXPECT_STREQ(target, "/dev/null") << fd;
  }
  // Detached: out of the caller's session.
  EXPECT_NE(getsid(static_cast<pid_t>(pid)), getsid(0));
}

TEST_F(ServiceManagerTest, AProgramStartedByHandIsNoService) {
  Install();
  // Even with the launch variable set by hand the record does not name this process.
  setenv("HALVORINE_SERVICE_NAME", kName, 1);
  const auto result = testing_support::RunProgram(BuiltProgram("tools/test_service_host"), {});
  unsetenv("HALVORINE_SERVICE_NAME");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  // Run by hand, the host reports the failed dispatcher call with its code on stderr and still
  // exits with 0.
  EXPECT_EQ(result.err, " [MY_SERVICE] StartServiceCtrlDispatcher (1063)\n");
  EXPECT_EQ(Status().current_state, kServiceStopped);
}

TEST_F(ServiceManagerTest, AStartThatNeverReachesTheDispatcherFails) {
  struct Case {
    const char* program;
    uint32_t result;
  };
  const Case cases[] = {
      {"/nonexistent/program", kErrorFileNotFound},
      {"/bin/true", kErrorProcessAborted},  // ends without taking over
  };
  // All cases reuse the name "Other", so each iteration deletes the record before the next one
  // creates it.
  for (const Case& c : cases) {
    ServiceConfig config;
    config.name = "Other";
    config.program_path = c.program;
    ASSERT_EQ(manager_.CreateService(config), kNoError);
    // Start fails synchronously in both cases: a missing program, or one that ends without calling
    // the dispatcher. The service is left stopped either way.
    EXPECT_EQ(manager_.StartService("Other"), c.result) << c.program;
    ServiceStatus status;
    ASSERT_EQ(manager_.QueryServiceStatus("Other", &status), kNoError);
    EXPECT_EQ(status.current_state, kServiceStopped) << c.program;
    ASSERT_EQ(manager_.DeleteService("Other"), kNoError);
  }
}

}  // namespace
