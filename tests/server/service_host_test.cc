// The service host: switches and console texts through the real HalvorineService binary,
// the service's life through test_service_host (the same host with scripted sequences) and
// svcctl, and the remove command's waiting against a recording service manager.
#include "server/service_host.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_manager_recorder.h"
#include "platform/system_facts.h"
#include "tests/fixtures/service_machine.h"

namespace {

using platform::ServiceManagerRecorder;
using platform::ServiceStatus;
using testing_support::BuiltProgram;
using testing_support::ProcessRuns;
using testing_support::ProgramResult;
using testing_support::ReadTextFile;
using testing_support::ServiceMachine;
using testing_support::WaitUntil;
using testing_support::WriteTextFile;
using Operation = ServiceManagerRecorder::Operation;

// Service name every query and recorded call uses; the recorder's call strings such as
// "OpenService HalvorineServer" carry it too.
constexpr char kName[] = "HalvorineServer";

// True while the service manager still knows the service, whatever its state; the status read is
// thrown away.
bool Installed(ServiceMachine& machine) {
  ServiceStatus status;
  return machine.Query(kName, &status);
}

// The value of one "KEY: value" line of `svcctl query`.
std::string QueryField(const ProgramResult& query, const std::string& key) {
  // Takes the text after the first "KEY: " up to the next newline, so "STATE: 2 START_PENDING\n"
  // with key "STATE" gives "2 START_PENDING". With no newline after it, end is npos and the huge
  // length makes substr take the rest of the output.
  const std::string prefix = key + ": ";
  const size_t start = query.out.find(prefix);
  // A distinct marker, so a missing field fails its comparison visibly rather than matching an
  // expected empty value.
  if (start == std::string::npos) return "<missing>";
  const size_t end = query.out.find('\n', start);
  return query.out.substr(start + prefix.size(), end - start - prefix.size());
}

TEST(ServiceHostSwitches, InstallAndRemoveInAnyCaseWithDashOrSlash) {
  // Every pairing of these install and remove spellings runs on a fresh machine, fifteen in all;
  // the trailing "ignored" shows that only the first argument is read.
  for (const std::string install : {"-install", "/install", "-INSTALL", "/Install", "-iNsTaLl"}) {
    for (const std::string remove : {"-remove", "/REMOVE", "-Remove"}) {
      ServiceMachine machine;
      const ProgramResult installed = machine.HalvorineService({install, "ignored"});
      EXPECT_EQ(installed.out, "Halvorine Server installed.\n") << install;
      EXPECT_EQ(installed.err, "") << install;
      EXPECT_EQ(installed.exit_code, 0) << install;
      ServiceStatus status;
      ASSERT_TRUE(machine.Query(kName, &status)) << install;
      // Install only registers the service; it is left stopped.
      EXPECT_EQ(status.current_state, platform::kServiceStopped) << "install does not start";

      const ProgramResult removed = machine.HalvorineService({remove});
      EXPECT_EQ(removed.out, "Halvorine Server removed.\n") << remove;
      EXPECT_EQ(removed.exit_code, 0) << remove;
      EXPECT_FALSE(Installed(machine)) << remove;
    }
  }
}

TEST(ServiceHostSwitches, InstallRecordsTheServiceIdentity) {
  ServiceMachine machine;
  ASSERT_EQ(machine.HalvorineService({"-install"}).exit_code, 0);
  // Reads the configuration back through the system service manager, so this checks what the built
  // binary really wrote.
  platform::SystemServiceManager manager;
  ASSERT_EQ(manager.OpenManager(), platform::kNoError);
  platform::ServiceConfig config;
  ASSERT_EQ(manager.QueryServiceConfig(kName, &config), platform::kNoError);
  EXPECT_EQ(config.display_name, "Halvorine Server");
  // The built path is made canonical before comparing, so links or relative parts in it do not
  // cause a mismatch.
  EXPECT_EQ(config.program_path,
            std::filesystem::canonical(BuiltProgram("server/HalvorineService")).string());
  EXPECT_EQ(config.service_type, platform::kServiceWin32OwnProcess);
  EXPECT_EQ(config.start_type, platform::kServiceAutoStart);
  EXPECT_EQ(config.error_control, platform::kServiceErrorNormal);
}

TEST(ServiceHostSwitches, OtherSwitchesDoNothingAndPrintNothing) {
  // Each argument only looks like a switch; the "-install" after it proves later arguments are
  // never read, since nothing gets installed.
  for (const std::string argument : {"-status", "/", "-", "-installx", "/remove2", "--install"}) {
    ServiceMachine machine;
    const ProgramResult result = machine.HalvorineService({argument, "-install"});
    EXPECT_EQ(result.out, "") << argument;
    EXPECT_EQ(result.err, "") << argument;
    EXPECT_EQ(result.exit_code, 0) << argument;
    EXPECT_FALSE(Installed(machine)) << argument;
  }
}

// With no recognised switch, including bare words without a sign, the program goes to the
// dispatcher, which fails when run directly like this; the failure goes to stderr and the exit
// code stays 0.
TEST(ServiceHostSwitches, WithoutASwitchTheProgramTriesToRunAsTheService) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{}, {"install"}, {"remove", "-install"}}) {
    ServiceMachine machine;
    const ProgramResult result = machine.HalvorineService(arguments);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, " [MY_SERVICE] StartServiceCtrlDispatcher (1063)\n");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_FALSE(Installed(machine));
  }
}

TEST(ServiceHostSwitches, FailuresOfTheCommandsPrintTheirTextAndFail) {
  ServiceMachine machine;
  ASSERT_EQ(machine.HalvorineService({"-install"}).exit_code, 0);
  const ProgramResult second = machine.HalvorineService({"-install"});
  // Failure texts carry no newline, unlike the success texts.
  EXPECT_EQ(second.out, "CreateService failed");
  EXPECT_NE(second.exit_code, 0);

  ASSERT_EQ(machine.HalvorineService({"-remove"}).exit_code, 0);
  const ProgramResult again = machine.HalvorineService({"-remove"});
  EXPECT_EQ(again.out, "OpenService failed");
  EXPECT_NE(again.exit_code, 0);

  // A service root that cannot be a folder: the manager cannot be opened.
  const std::string blocked = machine.home().root() + "/not-a-folder";
  WriteTextFile(blocked, "");
  // The service manager root is pointed at a plain file; the root is set back afterwards even when
  // an expectation fails, because EXPECT does not return.
  setenv("HALVORINE_SCM_ROOT", blocked.c_str(), 1);
  for (const std::string command : {"-install", "-remove"}) {
    const ProgramResult result = machine.HalvorineService({command});
    EXPECT_EQ(result.out, "OpenSCManager failed") << command;
    EXPECT_NE(result.exit_code, 0) << command;
  }
  setenv("HALVORINE_SCM_ROOT", machine.home().scm_root().c_str(), 1);
}

TEST(ServiceHostSwitches, InstallStartsTheTrayProgramOnlyFromItsOwnFolder) {
  ServiceMachine machine;
  namespace fs = std::filesystem;
  // A copy of test_service_host named HalvorineService in its own folder, so "its own folder"
  // means this folder, not the build output.
  const std::string folder = machine.home().root() + "/bin";
  const std::string elsewhere = machine.home().root() + "/elsewhere";
  fs::create_directories(folder);
  fs::copy_file(BuiltProgram("tools/test_service_host"), folder + "/HalvorineService");
  const std::string marker = machine.home().root() + "/tray-started";
  const std::string tray = "#!/bin/sh\necho started > " + marker + "\n";

  // A tray program on the search path only is not started.
  WriteTextFile(elsewhere + "/HalvorineTaskbar", tray);
  fs::permissions(elsewhere + "/HalvorineTaskbar", fs::perms::owner_all);
  // PATH is saved and restored, with the decoy folder put first so a search-path lookup would find
  // the tray script.
  const std::string saved_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  setenv("PATH", (elsewhere + ":" + saved_path).c_str(), 1);
  ProgramResult result = testing_support::RunProgram(folder + "/HalvorineService", {"-install"});
  EXPECT_EQ(result.out, "Halvorine Server installed.\n");
  ASSERT_EQ(testing_support::RunProgram(folder + "/HalvorineService", {"-remove"}).exit_code, 0);
  // Time for a wrongly started tray program to leave its mark.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(marker));
  setenv("PATH", saved_path.c_str(), 1);

  // The same script placed beside the program is started by install; WaitUntil polls because the
  // script writes its marker asynchronously.
  WriteTextFile(folder + "/HalvorineTaskbar", tray);
  fs::permissions(folder + "/HalvorineTaskbar", fs::perms::owner_all);
  result = testing_support::RunProgram(folder + "/HalvorineService", {"-install"});
  EXPECT_EQ(result.out, "Halvorine Server installed.\n");
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(marker); }));
}

// The service's life, through svcctl as an administrator runs it.
class ServiceHostLife : public ::testing::Test {
 protected:
  // Every life test begins with the service installed and stopped.
  void SetUp() override {
    ASSERT_EQ(machine_.TestHost({"-install"}).out, "Halvorine Server installed.\n");
  }

  ProgramResult Query() { return machine_.Svcctl({"query", kName}); }

  ServiceMachine machine_;
};

TEST_F(ServiceHostLife, StartPendingWithProgressThenRunning) {
  // Both hold files block the scripted start until released, so the pending state can be seen at
  // each checkpoint.
  const std::string hold_start = machine_.HoldPath("start");
  const std::string hold_progress = machine_.HoldPath("progress");
  machine_.ScriptSequences("hold_start=" + hold_start + "\nhold_progress=" + hold_progress + "\n");
  ASSERT_EQ(machine_.Svcctl({"start", kName}).exit_code, 0);

  ProgramResult query = Query();
  EXPECT_EQ(query.exit_code, 0);
  // While the start is held: state 2, checkpoint 0 and a wait hint of 3000.
  EXPECT_EQ(QueryField(query, "STATE"), "2 START_PENDING");
  EXPECT_EQ(QueryField(query, "CHECKPOINT"), "0");
  EXPECT_EQ(QueryField(query, "WAIT_HINT"), "3000");

  machine_.Release(hold_start);
  // Releasing the start hold lets the checkpoint reach 1, while the progress hold keeps the
  // service pending.
  ASSERT_TRUE(WaitUntil([&] { return QueryField(Query(), "CHECKPOINT") == "1"; }));
  query = Query();
  EXPECT_EQ(QueryField(query, "STATE"), "2 START_PENDING");
  EXPECT_EQ(QueryField(query, "WAIT_HINT"), "3000");

  machine_.Release(hold_progress);
  // Once running, the checkpoint drops back to 0 but the wait hint stays 3000, and the PID names a
  // live process.
  ASSERT_TRUE(machine_.WaitForState(kName, platform::kServiceRunning));
  query = Query();
  EXPECT_EQ(QueryField(query, "CHECKPOINT"), "0");
  EXPECT_EQ(QueryField(query, "WAIT_HINT"), "3000");
  EXPECT_EQ(QueryField(query, "WIN32_EXIT_CODE"), "0");
  EXPECT_EQ(QueryField(query, "SERVICE_EXIT_CODE"), "0");
  EXPECT_TRUE(ProcessRuns(static_cast<uint32_t>(std::stoul(QueryField(query, "PID")))));

  const std::string logs = machine_.home().ReadAllLogs();
  const size_t starting = logs.find("level 1:Starting service");
  ASSERT_NE(starting, std::string::npos) << logs;
  // The host logs "Starting service" before the scripted start writes "test start".
  EXPECT_LT(starting, logs.find("test start"));
}

TEST_F(ServiceHostLife, AFailedStartGoesFromStartPendingToStopped) {
  const std::string hold = machine_.HoldPath("start");
  // start=fail makes the scripted start fail; the hold keeps it pending long enough to read its
  // PID.
  machine_.ScriptSequences("start=fail\nhold_start=" + hold + "\n");
  ASSERT_EQ(machine_.Svcctl({"start", kName}).exit_code, 0);
  ProgramResult query = Query();
  EXPECT_EQ(QueryField(query, "STATE"), "2 START_PENDING");
  const uint32_t pid = static_cast<uint32_t>(std::stoul(QueryField(query, "PID")));

  machine_.Release(hold);
  ASSERT_TRUE(machine_.WaitForState(kName, platform::kServiceStopped));
  query = Query();
  // The failed start leaves exit codes 1066 and 1 and a PID of 0 until the next good start.
  EXPECT_EQ(QueryField(query, "WIN32_EXIT_CODE"), "1066");
  EXPECT_EQ(QueryField(query, "SERVICE_EXIT_CODE"), "1");
  EXPECT_EQ(QueryField(query, "PID"), "0");
  EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(pid); })) << "the program ends";
  EXPECT_NE(machine_.home().ReadAllLogs().find("level 1:Starting service"), std::string::npos);

  // A later good start clears the failure.
  machine_.ScriptSequences("");
  ASSERT_EQ(machine_.Svcctl({"start", kName}).exit_code, 0);
  ASSERT_TRUE(machine_.WaitForState(kName, platform::kServiceRunning));
  EXPECT_EQ(QueryField(Query(), "WIN32_EXIT_CODE"), "0");
  EXPECT_EQ(QueryField(Query(), "SERVICE_EXIT_CODE"), "0");
}

TEST_F(ServiceHostLife, ControlsAreAnsweredByTheHandler) {
  ASSERT_EQ(machine_.Svcctl({"start", kName}).exit_code, 0);
  ASSERT_TRUE(machine_.WaitForState(kName, platform::kServiceRunning));
  const std::string before = Query().out;
  struct Case {
    const char* code;
    const char* answer;
  };
  // Each listed code goes to the handler and svcctl prints its reply: 0 for 14, 120 for the
  // others.
  const Case cases[] = {{"4", "120\n"}, {"14", "0\n"}, {"128", "120\n"}, {"10", "120\n"}};
  for (const Case& c : cases) {
    const ProgramResult result = machine_.Svcctl({"control", kName, c.code});
    EXPECT_EQ(result.exit_code, 0) << c.code;
    EXPECT_EQ(result.out, c.answer) << c.code;
  }
  // Shutdown is not accepted, so it never reaches the handler.
  const ProgramResult shutdown = machine_.Svcctl({"control", kName, "5"});
  EXPECT_NE(shutdown.exit_code, 0);
  EXPECT_EQ(shutdown.out, "");
  // The whole query output must be byte for byte what it was before the controls.
  EXPECT_EQ(Query().out, before) << "controls change nothing";
}

TEST_F(ServiceHostLife, AStopWaitsForALongStopSequence) {
  const std::string hold = machine_.HoldPath("stop");
  machine_.ScriptSequences("hold_stop=" + hold + "\n");
  ASSERT_EQ(machine_.Svcctl({"start", kName}).exit_code, 0);
  ASSERT_TRUE(machine_.WaitForState(kName, platform::kServiceRunning));
  const uint32_t pid = static_cast<uint32_t>(std::stoul(QueryField(Query(), "PID")));

  // Svcctl stop blocks until the service has stopped, so it runs on its own thread.
  auto stopping = std::async(std::launch::async, [&] { return machine_.Svcctl({"stop", kName}); });
  ASSERT_TRUE(machine_.WaitForState(kName, platform::kServiceStopPending));
  // A zero wait shows the stop is still blocked on the held stop sequence.
  EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // While the stop runs the service takes no other control and cannot be started.
  EXPECT_NE(machine_.Svcctl({"control", kName, "4"}).exit_code, 0);
  EXPECT_NE(machine_.Svcctl({"start", kName}).exit_code, 0);
  // Stop pending reports the same 3000 wait hint as start pending.
  EXPECT_EQ(QueryField(Query(), "WAIT_HINT"), "3000");

  machine_.Release(hold);
  const ProgramResult stopped = stopping.get();
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_EQ(QueryField(Query(), "STATE"), "1 STOPPED");
  EXPECT_EQ(QueryField(Query(), "WIN32_EXIT_CODE"), "0");
  EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(pid); }));
  // Started again right after the stop.
  EXPECT_EQ(machine_.Svcctl({"start", kName}).exit_code, 0);
  EXPECT_TRUE(machine_.WaitForState(kName, platform::kServiceRunning));
}

TEST_F(ServiceHostLife, RemovingARunningServiceStopsItFirst) {
  ASSERT_EQ(machine_.Svcctl({"start", kName}).exit_code, 0);
  ASSERT_TRUE(machine_.WaitForState(kName, platform::kServiceRunning));
  const uint32_t pid = static_cast<uint32_t>(std::stoul(QueryField(Query(), "PID")));

  // The line "Stopping Halvorine Server." with one dot shows a single wait was enough before
  // removal.
  const ProgramResult removed = machine_.TestHost({"/remove"});
  EXPECT_EQ(removed.out,
            "Stopping Halvorine Server.\nHalvorine Server stopped.\nHalvorine Server removed.\n");
  EXPECT_EQ(removed.exit_code, 0);
  EXPECT_FALSE(Installed(machine_));
  EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(pid); }));
  EXPECT_NE(machine_.home().ReadAllLogs().find("test stop"), std::string::npos);
}

TEST_F(ServiceHostLife, RemovingAStoppedServiceGoesStraightToRemoved) {
  ASSERT_EQ(machine_.Svcctl({"start", kName}).exit_code, 0);
  ASSERT_TRUE(machine_.WaitForState(kName, platform::kServiceRunning));
  ASSERT_EQ(machine_.Svcctl({"stop", kName}).exit_code, 0);
  const ProgramResult removed = machine_.TestHost({"-remove"});
  EXPECT_EQ(removed.out, "Halvorine Server removed.\n");
  EXPECT_FALSE(Installed(machine_));
}

// The install and remove commands against a recording manager.
class ServiceHostCommands : public ::testing::Test {
 protected:
  // Print and sleep are captured, so tests compare the text and the requested sleeps without
  // really waiting.
  ServiceHostCommands() {
    console_.print = [this](const std::string& text) { output_ += text; };
    console_.sleep = [this](int milliseconds) { slept_.push_back(milliseconds); };
  }

  // A status with only its state set; every other field keeps its default.
  static ServiceStatus InState(uint32_t state) {
    ServiceStatus status;
    status.current_state = state;
    return status;
  }

  ServiceManagerRecorder manager_;
  ServiceConsole console_;
  std::string output_;
  std::vector<int> slept_;
};

TEST_F(ServiceHostCommands, RemovePrintsADotForEachFurtherSecondOfStopPending) {
  // The first status answers the stop control; the next three answer the three queries.
  manager_.ScriptStatus(InState(platform::kServiceStopPending));  // after the control
  manager_.ScriptStatus(InState(platform::kServiceStopPending));
  manager_.ScriptStatus(InState(platform::kServiceStopPending));
  manager_.ScriptStatus(InState(platform::kServiceStopped));
  EXPECT_TRUE(RemoveService(manager_, console_));
  EXPECT_EQ(output_,
            "Stopping Halvorine Server...\nHalvorine Server stopped.\nHalvorine Server removed.\n");
  // One 1000 ms sleep before each query, and one dot printed per sleep: three sleeps, three dots.
  EXPECT_EQ(slept_, (std::vector<int>{1000, 1000, 1000}));
  EXPECT_EQ(manager_.calls(),
            (std::vector<std::string>{
                "OpenManager", "OpenService HalvorineServer", "ControlService HalvorineServer 1",
                "QueryServiceStatus HalvorineServer", "QueryServiceStatus HalvorineServer",
                "QueryServiceStatus HalvorineServer", "DeleteService HalvorineServer"}));
}

// The stop never completes here, so polling ends after 120 sleeps of 1000 ms, giving 120 dots ("."
// plus 119); the service is still deleted and the call returns true.
TEST_F(ServiceHostCommands, RemoveGivesUpAfter120SecondsAndDeletesAllTheSame) {
  manager_.ScriptStatus(InState(platform::kServiceStopPending));
  EXPECT_TRUE(RemoveService(manager_, console_));
  EXPECT_EQ(output_, "Stopping Halvorine Server." + std::string(119, '.') +
                         "\nHalvorine Server failed to stop.\nHalvorine Server removed.\n");
  int total = 0;
  for (int milliseconds : slept_) total += milliseconds;
  EXPECT_EQ(total, 120 * 1000);
  EXPECT_EQ(manager_.calls().back(), "DeleteService HalvorineServer");
}

TEST_F(ServiceHostCommands, RemoveJudgesByTheLastStateWhenAQueryFails) {
  manager_.ScriptStatus(InState(platform::kServiceStopPending));
  // When a query fails, the last known state, stop pending, decides: the stop counts as failed,
  // yet the service is removed.
  manager_.ScriptResult(Operation::kQueryServiceStatus, platform::kErrorAccessDenied);
  EXPECT_TRUE(RemoveService(manager_, console_));
  EXPECT_EQ(output_,
            "Stopping Halvorine Server.\nHalvorine Server failed to stop.\n"
            "Halvorine Server removed.\n");
}

// Each case uses a fresh recorder. A stop control refused as not active skips the stop messages
// and still removes; only that case returns true. A delete failure comes after a completed stop,
// so the stop lines are printed before "DeleteService failed".
TEST_F(ServiceHostCommands, RemoveFailures) {
  struct Case {
    Operation operation;
    uint32_t error;
    std::string output;
  };
  const Case cases[] = {
      {Operation::kOpenManager, platform::kErrorAccessDenied, "OpenSCManager failed"},
      {Operation::kOpenService, platform::kErrorServiceDoesNotExist, "OpenService failed"},
      {Operation::kControlService, platform::kErrorServiceNotActive, "Halvorine Server removed.\n"},
      {Operation::kDeleteService, platform::kErrorAccessDenied,
       "Stopping Halvorine Server.\nHalvorine Server stopped.\nDeleteService failed"},
  };
  for (const Case& c : cases) {
    ServiceManagerRecorder manager;
    manager.ScriptResult(c.operation, c.error);
    std::string output;
    // Aggregate order is print then sleep; the sleeps are ignored.
    ServiceConsole console{[&](const std::string& text) { output += text; }, [](int) {}};
    const bool removed = RemoveService(manager, console);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(removed, c.operation == Operation::kControlService) << c.output;
  }
}

// One recorder serves all three calls; only the third, with no failure scripted for it, creates
// the service and is checked.
TEST_F(ServiceHostCommands, InstallFailuresAndTheCreatedService) {
  manager_.ScriptResult(Operation::kOpenManager, platform::kErrorAccessDenied);
  EXPECT_FALSE(InstallService(manager_, console_));
  EXPECT_EQ(output_, "OpenSCManager failed");

  output_.clear();
  manager_.ScriptResult(Operation::kCreateService, platform::kErrorServiceExists);
  EXPECT_FALSE(InstallService(manager_, console_));
  EXPECT_EQ(output_, "CreateService failed");

  output_.clear();
  EXPECT_TRUE(InstallService(manager_, console_));
  EXPECT_EQ(output_, "Halvorine Server installed.\n");
  EXPECT_EQ(manager_.created().name, "HalvorineServer");
  EXPECT_EQ(manager_.created().display_name, "Halvorine Server");
  EXPECT_EQ(manager_.created().program_path, platform::OwnProgramPath());
  EXPECT_EQ(manager_.created().start_type, platform::kServiceAutoStart);
  // Install never sleeps; only remove polls.
  EXPECT_TRUE(slept_.empty());
}

}  // namespace
