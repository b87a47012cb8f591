// svcctl as an administrator runs it: exit status, one-line reasons, boot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/service_manager.h"
#include "tests/fixtures/service_machine.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::ProgramResult;
using testing_support::ServiceMachine;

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

  EXPECT_EQ(machine.Svcctl({"boot"}).exit_code, 0);
  EXPECT_TRUE(machine.WaitForState(kName, platform::kServiceRunning));
  platform::ServiceStatus status;
  ASSERT_TRUE(machine.Query("OnDemand", &status));
  EXPECT_EQ(status.current_state, platform::kServiceStopped);
  // A second boot finds it running and is content.
  EXPECT_EQ(machine.Svcctl({"boot"}).exit_code, 0);
}

}  // namespace
