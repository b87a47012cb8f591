// Stage intervals as the editor's validation, the utility's reader and the server's reader
// see them: whatever the editor accepts reads back in both programs, and a negative interval
// that an older version stored loads in both and survives a save.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/prompts.h"
#include "server/server_config_loader.h"
#include "shared/dacs_config.h"
#include "shared/dacs_entry.h"
#include "tests/fixtures/temp_home.h"
#include "tests/shared/config_fixture.h"

namespace {

using config_fixture::Edits;
using testing_support::WriteTextFile;

constexpr const char* kStageKeys[] = {"Stage1TempAlarmInterval", "Stage2TempAlarmInterval",
                                      "Stage1CommAlarmInterval", "Stage2CommAlarmInterval"};

// A device file that both readers take, with `edits` applied to its DACS keys.
std::string DeviceFile(const Edits& edits) {
  return config_fixture::DeviceFileForBothReaders(4, "Dev4", edits);
}

int StageOf(const CDacsEntry& entry, const std::string& key) {
  const std::map<std::string, int> stages = {{kStageKeys[0], entry.GetStage1TempAlarmInterval()},
                                             {kStageKeys[1], entry.GetStage2TempAlarmInterval()},
                                             {kStageKeys[2], entry.GetStage1CommAlarmInterval()},
                                             {kStageKeys[3], entry.GetStage2CommAlarmInterval()}};
  return stages.at(key);
}

// The older key that stands in for a missing `key`.
std::string OlderKey(const std::string& key) {
  return key.find("Stage1") == 0 ? "Stage1AlarmInterval" : "Stage2AlarmInterval";
}

TEST(StageIntervalTest, BothReadersTakeANegativeIntervalAndOnlyMinusOneAsMissing) {
  struct Case {
    const char* name;
    const char* stored;  // the value of the stage key; nullptr: key absent
    const char* older;   // the value of the older key of its stage; nullptr: absent
    bool loads;
    int read;  // the interval read when it loads
  };
  // Values that keep each stage pair in order whatever key they replace.
  const std::vector<Case> cases = {
      {"0 is an interval", "0", nullptr, true, 0},
      {"900", "900", nullptr, true, 900},
      {"-1 marks a missing key", "-1", nullptr, false, 0},
      {"-1 takes the older key", "-1", "900", true, 900},
      {"a missing key takes the older key", nullptr, "900", true, 900},
      {"-2", "-2", nullptr, true, -2},
      {"-2 is no mark for the older key", "-2", "900", true, -2},
      {"-600", "-600", nullptr, true, -600},
      {"lowest int", "-2147483648", nullptr, true, INT_MIN},
      {"a negative older key", nullptr, "-5", true, -5},
      {"-1 falls back to -1", "-1", "-1", false, 0},
  };
  testing_support::TempHome home;
  const std::string path = home.config() + "/1.cfg";
  for (const char* key : kStageKeys) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(key) + ": " + c.name);
      Edits edits;
      edits.push_back({key, c.stored ? std::optional<std::string>(c.stored) : std::nullopt});
      if (c.older) edits.push_back({OlderKey(key), std::string(c.older)});
      WriteTextFile(path, DeviceFile(edits));

      CDacsEntry utility;
      EXPECT_EQ(utility.ReadDeviceFile(path), c.loads);
      CDacsEntry server;
      EXPECT_EQ(CServerConfigLoader::ReadDeviceFile(path, server), c.loads);
      if (c.loads) {
        EXPECT_EQ(StageOf(utility, key), c.read);
        EXPECT_EQ(StageOf(server, key), c.read);
      }
    }
  }
}

TEST(StageIntervalTest, WhatTheValidationAcceptsReadsBackInBothReaders) {
  testing_support::TempHome home;
  const std::string path = home.config() + "/1.cfg";
  for (const int value : {INT_MIN, -1000, -2, -1, 0, 1, 120, 3600, INT_MAX}) {
    // The value as a value-alarm stage 1 (comm stage 1 has its own floor of 120) and as the
    // comm stage 2 with a stage 1 that still fits below it.
    struct Stages {
      int temp1, temp2, comm1, comm2;
    };
    const Stages variants[] = {
        {value, INT_MAX, 600, 1800}, {0, value, 600, 1800}, {0, 0, 120, value}};
    for (const Stages& s : variants) {
      SCOPED_TRACE(std::to_string(s.temp1) + " " + std::to_string(s.temp2) + " " +
                   std::to_string(s.comm1) + " " + std::to_string(s.comm2));
      std::filesystem::remove(path);
      CDacsEntry entry;
      const bool accepted = entry.SetWithValidation(
          "Dev4", 4, "10.1.2.3", 2000, s.temp1, s.temp2, s.comm1, s.comm2, 8, 2, 60, "Celsius",
          "Temperature", "T", 2, "HW", 0.0, "1", "0", "Probe");
      const bool in_order = s.temp1 <= s.temp2 && s.comm1 <= s.comm2;
      EXPECT_EQ(accepted, in_order && value >= 0);
      EXPECT_EQ(entry.WriteDeviceFile(path), accepted);
      if (!accepted) {
        EXPECT_EQ((entry.validationFlags & kValidationAlarm), kValidationAlarm);
        EXPECT_FALSE(std::filesystem::exists(path));
        continue;
      }
      CDacsEntry utility;
      ASSERT_TRUE(utility.ReadDeviceFile(path));
      CDacsEntry server;
      ASSERT_TRUE(CServerConfigLoader::ReadDeviceFile(path, server));
      for (const CDacsEntry* read : {&utility, &server}) {
        EXPECT_EQ(read->GetStage1TempAlarmInterval(), s.temp1);
        EXPECT_EQ(read->GetStage2TempAlarmInterval(), s.temp2);
        EXPECT_EQ(read->GetStage1CommAlarmInterval(), s.comm1);
        EXPECT_EQ(read->GetStage2CommAlarmInterval(), s.comm2);
      }
    }
  }
}

// A device that an older version stored with negative value-alarm intervals: the utility loads
// it, a save writes the intervals back unchanged, and both programs read them again.
TEST(StageIntervalTest, ANegativeIntervalSurvivesASaveAndLoadsInBothPrograms) {
  platform::ScriptedPrompts prompts;
  testing_support::TempHome home;
  const std::string folder = home.config();
  WriteTextFile(folder + "/1.cfg", DeviceFile({{"Stage1TempAlarmInterval", "-30"},
                                               {"Stage2TempAlarmInterval", "-7"}}));
  WriteTextFile(folder + "/dacs.cfg", "[DACSLIST]\r\nnumberDACS=1\r\ndacs1=1\r\n");

  CDacsConfig store(folder);
  ASSERT_TRUE(store.Load());
  ASSERT_EQ(store.GetCount(), 1);
  ASSERT_TRUE(store.Save(0));
  const std::string saved = testing_support::ReadTextFile(folder + "/1.cfg");
  EXPECT_NE(saved.find("\r\nStage1TempAlarmInterval=-30\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\r\nStage2TempAlarmInterval=-7\r\n"), std::string::npos) << saved;

  CDacsConfig utility(folder);
  ASSERT_TRUE(utility.Load());
  CServerConfigLoader server(folder);
  ASSERT_TRUE(server.Load()) << server.GetFailure();
  CDacsConfig::Position utility_position = utility.GetHeadPosition();
  CServerConfigLoader::Position server_position = server.GetHeadPosition();
  ASSERT_NE(utility_position, nullptr);
  ASSERT_NE(server_position, nullptr);
  for (const CDacsEntry& read :
       {utility.GetNextEntry(utility_position), server.GetNextEntry(server_position)}) {
    EXPECT_EQ(read.GetStage1TempAlarmInterval(), -30);
    EXPECT_EQ(read.GetStage2TempAlarmInterval(), -7);
    EXPECT_EQ(read.GetStage1CommAlarmInterval(), 600);
    EXPECT_EQ(read.GetStage2CommAlarmInterval(), 1800);
  }
  EXPECT_TRUE(prompts.texts().empty());
}

}  // namespace
