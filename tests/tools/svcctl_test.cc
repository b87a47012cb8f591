// svcctl as an administrator runs it: exit status, one-line reasons, boot and shutdown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/service_manager.h"
#include "tests/fixtures/service_machine.h"
#include "tools/svcctl/journal_stream.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::ProgramResult;
using testing_support::ReadTextFile;
using testing_support::RunProgram;
using testing_support::ServiceMachine;
using testing_support::WaitUntil;

constexpr char kName[] = "HalvorineServer";

// One line on standard error and nothing on standard output.
void ExpectRefused(const ProgramResult& result, const std::string& reason) {
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  ASSERT_FALSE(result.err.empty());
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
}

TEST(Svcctl, MalformedCommandLinesAreRefused) {
  ServiceMachine machine;
  const std::vector<std::vector<std::string>> command_lines = {
      {},
      {"start"},
      {"bogus", kName},
      {"query", kName, "extra"},
      {"control", kName},
      {"control", kName, "four"},
      {"control", kName, "-1"},
      {"control", kName, "4294967296"},
      {"boot", kName},
      {"shutdown", kName},
  };
  for (const auto& arguments : command_lines) {
    const ProgramResult result = machine.Svcctl(arguments);
    ExpectRefused(result, "");
  }
}

TEST(Svcctl, RefusalsOfTheManagerAreReported) {
  ServiceMachine machine;
  ExpectRefused(machine.Svcctl({"query", kName}), "does not exist");
  ExpectRefused(machine.Svcctl({"start", kName}), "does not exist");
  ASSERT_EQ(machine.TestHost({"-install"}).exit_code, 0);
  ExpectRefused(machine.Svcctl({"stop", kName}), "not running");
  ExpectRefused(machine.Svcctl({"control", kName, "4"}), "not running");
  ASSERT_EQ(machine.Svcctl({"start", kName}).exit_code, 0);
  ExpectRefused(machine.Svcctl({"start", kName}), "already running");
}

TEST(Svcctl, QueryShowsEveryField) {
  ServiceMachine machine;
  ASSERT_EQ(machine.TestHost({"-install"}).exit_code, 0);
  const ProgramResult result = machine.Svcctl({"query", kName});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            "SERVICE_NAME: HalvorineServer\nSTATE: 1 STOPPED\nCHECKPOINT: 0\nWAIT_HINT: 0\n"
            "WIN32_EXIT_CODE: 0\nSERVICE_EXIT_CODE: 0\nPID: 0\n");
}

TEST(Svcctl, BootStartsTheAutomaticServicesOnly) {
  ServiceMachine machine;
  ASSERT_EQ(machine.TestHost({"-install"}).exit_code, 0);  // automatic
  platform::SystemServiceManager manager;
  ASSERT_EQ(manager.OpenManager(), platform::kNoError);
  platform::ServiceConfig on_demand;
  on_demand.name = "OnDemand";
  on_demand.program_path = BuiltProgram("tools/test_service_host");
  on_demand.start_type = platform::kServiceDemandStart;
  ASSERT_EQ(manager.CreateService(on_demand), platform::kNoError);

  const ProgramResult booted = machine.Svcctl({"boot"});
  EXPECT_EQ(booted.exit_code, 0);
  EXPECT_EQ(booted.out, "HalvorineServer: running\n");
  EXPECT_EQ(booted.err, "");
  platform::ServiceStatus status;
  ASSERT_TRUE(machine.Query(kName, &status));
  EXPECT_EQ(status.current_state, platform::kServiceRunning);
  ASSERT_TRUE(machine.Query("OnDemand", &status));
  EXPECT_EQ(status.current_state, platform::kServiceStopped);
  // A second boot finds it running and is content.
  const ProgramResult again = machine.Svcctl({"boot"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "HalvorineServer: running\n");
}

// Installs an automatic service run by the test host, beside HalvorineServer.
void InstallAutomatic(const std::string& name, const std::string& program_path) {
  platform::SystemServiceManager manager;
  ASSERT_EQ(manager.OpenManager(), platform::kNoError);
  platform::ServiceConfig config;
  config.name = name;
  config.program_path = program_path;
  config.start_type = platform::kServiceAutoStart;
  ASSERT_EQ(manager.CreateService(config), platform::kNoError);
}

// The boot hook's exit status and lines are all that systemd shows of a boot: a service that
// stopped during its start, or could not be launched, must show there, and not hide the others.
TEST(Svcctl, BootSaysWhichServicesDidNotComeUp) {
  ServiceMachine machine;
  ASSERT_EQ(machine.TestHost({"-install"}).exit_code, 0);
  InstallAutomatic("Second", BuiltProgram("tools/test_service_host"));
  InstallAutomatic("Missing", machine.home().root() + "/no-such-program");
  machine.ScriptSequences("HalvorineServer.start=fail\n");

  const ProgramResult failed = machine.Svcctl({"boot"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out,
            "HalvorineServer: stopped during its start (exit code 1066, service exit code 1); "
            "see its log\n"
            "Missing: cannot start: program file not found (2)\n"
            "Second: running\n");
  platform::ServiceStatus status;
  ASSERT_TRUE(machine.Query("Second", &status));
  EXPECT_EQ(status.current_state, platform::kServiceRunning);

  platform::SystemServiceManager manager;
  ASSERT_EQ(manager.OpenManager(), platform::kNoError);
  ASSERT_EQ(manager.DeleteService("Missing"), platform::kNoError);
  machine.ScriptSequences("");
  const ProgramResult both_running = machine.Svcctl({"boot"});
  EXPECT_EQ(both_running.exit_code, 0);
  EXPECT_EQ(both_running.out, "HalvorineServer: running\nSecond: running\n");
  EXPECT_EQ(both_running.err, "");
}

// "<device>:<inode>" of the file at `path`, as systemd names a journal stream.
std::string StreamName(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return "";
  return std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino);
}

// Under the boot unit, svcctl's output is the journal stream that JOURNAL_STREAM names: the
// line of a service that did not come up must show under `journalctl -p err`, the running one's
// stays at the default priority. Written anywhere else, the lines stay as they are, even with
// JOURNAL_STREAM inherited from a unit.
TEST(Svcctl, BootFilesTheLinesOfServicesThatDidNotComeUpAtErrorPriorityInTheJournal) {
  ServiceMachine machine;
  ASSERT_EQ(machine.TestHost({"-install"}).exit_code, 0);
  InstallAutomatic("Second", BuiltProgram("tools/test_service_host"));
  InstallAutomatic("Missing", machine.home().root() + "/no-such-program");
  machine.ScriptSequences("HalvorineServer.start=fail\n");
  const std::string output = machine.home().root() + "/boot-output";
  const std::string elsewhere = machine.home().root() + "/elsewhere";
  testing_support::WriteTextFile(output, "");
  testing_support::WriteTextFile(elsewhere, "");

  struct Case {
    const char* what;
    std::string journal_stream;  // empty: JOURNAL_STREAM unset
    const char* prefix;
  };
  const Case cases[] = {
      {"output is the journal stream", StreamName(output), "<3>"},
      {"no JOURNAL_STREAM", "", ""},
      {"JOURNAL_STREAM names another file", StreamName(elsewhere), ""},
  };
  ASSERT_NE(StreamName(output), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::WriteTextFile(output, "");
    std::vector<std::string> command = {"-u", "JOURNAL_STREAM"};
    if (!c.journal_stream.empty()) command.push_back("JOURNAL_STREAM=" + c.journal_stream);
    // Appending keeps the file, and with it the inode named above.
    const std::vector<std::string> boot = {"/bin/sh", "-c", "exec \"$0\" boot >>\"$1\"",
                                           BuiltProgram("tools/svcctl"), output};
    command.insert(command.end(), boot.begin(), boot.end());
    const ProgramResult result = RunProgram("/usr/bin/env", command);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadTextFile(output),
              std::string(c.prefix) +
                  "HalvorineServer: stopped during its start (exit code 1066, service exit code "
                  "1); see its log\n" +
                  c.prefix + "Missing: cannot start: program file not found (2)\n" +
                  "Second: running\n");
  }
}

// The journal stream is told by both numbers: a pipe or file of another device may carry the
// same inode number. Anything but two decimal numbers names no stream.
TEST(Svcctl, JournalStreamIsTheOutputOnlyWhenDeviceAndInodeBothMatch) {
  const struct {
    const char* value;
    bool matches;
  } cases[] = {
      {"2049:131", true},   {"2050:131", false},  {"2049:132", false},
      {"", false},          {"2049", false},      {"2049:131x", false},
      {" 2049:131", false}, {"-2049:131", false}, {"99999999999999999999:131", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsJournalStream(c.value, 2049, 131), c.matches) << '"' << c.value << '"';
  }
  EXPECT_FALSE(IsJournalStream(nullptr, 2049, 131));
}

// A slow start does not hold back the others: each is started and waited for at once, and boot
// returns when the last has left its start.
TEST(Svcctl, BootWaitsForTheAutomaticServicesTogether) {
  ServiceMachine machine;
  ASSERT_EQ(machine.TestHost({"-install"}).exit_code, 0);
  InstallAutomatic("Second", BuiltProgram("tools/test_service_host"));
  const std::string hold = machine.HoldPath("slow-start");
  machine.ScriptSequences("HalvorineServer.hold_progress=" + hold + "\n");

  auto boot = std::async(std::launch::async, [&machine] { return machine.Svcctl({"boot"}); });
  EXPECT_TRUE(machine.WaitForState("Second", platform::kServiceRunning));
  EXPECT_TRUE(machine.WaitForState(kName, platform::kServiceStartPending));
  EXPECT_NE(boot.wait_for(std::chrono::milliseconds(300)), std::future_status::ready);

  machine.Release(hold);
  const ProgramResult result = boot.get();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "HalvorineServer: running\nSecond: running\n");
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// What the boot hook runs as the machine goes down: every service that is not stopped gets the
// stop control at once (so the whole shutdown lasts as long as the slowest stop, within the
// bound of one stop), a service still starting is stopped once it runs, and the command returns
// only after each has stopped.
TEST(Svcctl, ShutdownStopsEveryRunningServiceAtOnceAndWaitsForEach) {
  ServiceMachine machine;
  ASSERT_EQ(machine.TestHost({"-install"}).exit_code, 0);
  platform::SystemServiceManager manager;
  ASSERT_EQ(manager.OpenManager(), platform::kNoError);
  const std::vector<std::string> names = {kName, "Second", "Starting", "Idle"};
  for (size_t i = 1; i < names.size(); ++i) {
    platform::ServiceConfig config;
    config.name = names[i];
    config.program_path = BuiltProgram("tools/test_service_host");
    ASSERT_EQ(manager.CreateService(config), platform::kNoError);
  }
  const ProgramResult nothing_running = machine.Svcctl({"shutdown"});
  EXPECT_EQ(nothing_running.exit_code, 0);
  EXPECT_EQ(nothing_running.out + nothing_running.err, "");

  for (const char* name : {kName, "Second"}) {
    ASSERT_EQ(machine.Svcctl({"start", name}).exit_code, 0);
    ASSERT_TRUE(machine.WaitForState(name, platform::kServiceRunning)) << name;
  }
  const std::string starting_hold = machine.HoldPath("starting");
  const std::string stop_hold = machine.HoldPath("stopping");
  machine.ScriptSequences("hold_progress=" + starting_hold + "\nhold_stop=" + stop_hold + "\n");
  ASSERT_EQ(machine.Svcctl({"start", "Starting"}).exit_code, 0);

  auto shutdown =
      std::async(std::launch::async, [&machine] { return machine.Svcctl({"shutdown"}); });
  auto stops_under_way = [&machine](size_t count) {
    return WaitUntil([&] { return CountOf(machine.home().ReadAllLogs(), "test stop") >= count; });
  };
  auto finished = [&shutdown] {
    return shutdown.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  // Both running services are in their stop sequences together.
  EXPECT_TRUE(stops_under_way(2));
  platform::ServiceStatus status;
  ASSERT_TRUE(machine.Query("Starting", &status));
  EXPECT_EQ(status.current_state, platform::kServiceStartPending);
  EXPECT_FALSE(finished());

  machine.Release(starting_hold);
  EXPECT_TRUE(stops_under_way(3));
  EXPECT_FALSE(finished());

  machine.Release(stop_hold);
  const ProgramResult result = shutdown.get();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(CountOf(machine.home().ReadAllLogs(), "test stop"), 3u);
  for (const std::string& name : names) {
    ASSERT_TRUE(machine.Query(name, &status)) << name;
    EXPECT_EQ(status.current_state, platform::kServiceStopped) << name;
    EXPECT_EQ(status.win32_exit_code, platform::kNoError) << name;
  }
}

}  // namespace
