// A save of the whole configuration over an existing one, with one file step failing: the
// utility's store and the server's loader then read exactly the previous configuration (or,
// when only the final folder flush failed, exactly the new one), never a mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/prompts.h"
#include "server/server_config_loader.h"
#include "shared/dacs_config.h"
#include "tests/fixtures/temp_home.h"

namespace {

constexpr int kPreviousDevices = 18;
constexpr int kNewDevices = 20;

// Configuration `generation` (0 the previous, 1 the new): every value differs between the two.
void Fill(CDacsConfig& store, int generation, int devices) {
  const std::string tag = std::to_string(generation);
  for (int i = 1; i <= devices; ++i) {
    CDacsEntry entry;
    const int id = i + generation * 100;
    ASSERT_TRUE(entry.SetWithValidation(
        "G" + tag + "D" + std::to_string(i), id, "10.0." + tag + "." + std::to_string(i), 2000 + id,
        300, 900, 600 + generation, 1800, 8 + generation * 30 + i, 2 + generation * 30, 60,
        "Celsius", "Temperature", "T", 2, "HW" + tag, 0.5 + generation, "1", "0", "Probe"));
    ASSERT_TRUE(store.AddEntry(entry));
  }
  store.SetSMTPSettings("mail" + tag + ".example", "user" + tag, "pass" + tag, "from" + tag,
                        generation == 1, 25 + generation);
  store.SetCallKey("key" + tag);
  store.SetServerDescription("Lab " + tag);
  store.SetSMTPLastGoodTest("06-1" + tag + " 2022");
  store.SetChangeReason("reason " + tag);
}

std::string DeviceText(const CDacsEntry& entry) {
  return std::to_string(entry.GetId()) + "|" + entry.GetPseudoName() + "|" + entry.GetIPAddress() +
         "|" + std::to_string(entry.GetIPPort()) + "|" +
         std::to_string(entry.GetStage1CommAlarmInterval()) + "|" +
         std::to_string(entry.GetHighTempAlarm()) + "|" + std::to_string(entry.GetLowTempAlarm()) +
         "|" + std::to_string(entry.GetCalibrationFactor()) + "\n";
}

// What the utility reads: load result, devices, settings and the day's reason.
std::string UtilityView(const std::string& folder) {
  CDacsConfig store(folder);
  std::string view = store.Load() ? "loaded\n" : "failed\n";
  for (auto position = store.GetHeadPosition(); position != nullptr;) {
    const CDacsEntry entry = store.GetNextEntry(position);
    view += DeviceText(entry) + entry.GetHardwareId() + "\n";
  }
  std::string day = platform::FormatLocalTime(platform::NowSeconds(), "%Y_%m_%d");
  return view + store.GetSMTPServer() + "|" + store.GetSMTPPassword() + "|" + store.GetCallKey() +
         "|" + store.GetServerDescription() + "|" + store.GetSMTPLastGoodTest() + "|" +
         std::to_string(store.GetSMTPTCPMailPort()) + "|" + store.ReadChangeReason(day);
}

// What the server reads: load result, devices and its settings.
std::string ServerView(const std::string& folder) {
  CServerConfigLoader loader(folder);
  std::string view = loader.Load() ? "loaded\n" : "failed\n";
  for (auto position = loader.GetHeadPosition(); position != nullptr;) {
    view += DeviceText(loader.GetNextEntry(position));
  }
  return view + loader.GetSMTPServer() + "|" + loader.GetSMTPPassword() + "|" +
         loader.GetCallKey() + "|" + std::to_string(loader.GetSMTPTCPMailPort());
}

void Save(const std::string& folder, int generation, int devices) {
  CDacsConfig store(folder);
  Fill(store, generation, devices);
  ASSERT_TRUE(store.Save(0));
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ConfigSaveFaultTest, EveryFailingStepLeavesThePreviousOrTheNewConfigurationForBothReaders) {
  testing_support::TempHome home;
  platform::ScriptedPrompts prompts;
  platform::FakeClock clock(1655114400);  // one day for every save
  platform::ScopedClockForTesting use_clock(clock);

  const std::string previous_folder = home.root() + "/previous";
  const std::string new_folder = home.root() + "/new";
  Save(previous_folder, 0, kPreviousDevices);
  Save(new_folder, 1, kNewDevices);
  const std::string previous_utility = UtilityView(previous_folder);
  const std::string previous_server = ServerView(previous_folder);
  const std::string new_utility = UtilityView(new_folder);
  const std::string new_server = ServerView(new_folder);
  ASSERT_NE(previous_utility, new_utility);
  ASSERT_EQ(previous_utility.rfind("loaded", 0), 0u);
  ASSERT_EQ(new_server.rfind("loaded", 0), 0u);

  const std::string folder = home.config();
  int whole_save_steps = 0;
  for (int k = 1; whole_save_steps == 0; ++k) {
    SCOPED_TRACE("failing step " + std::to_string(k));
    std::filesystem::remove_all(folder);
    std::filesystem::copy(previous_folder, folder);
    const std::vector<std::string> previous_names = Names(folder);

    bool saved = false;
    int steps = 0;
    {
      platform::FaultInjectingFileOperations faults(k);
      CDacsConfig store(folder);
      Fill(store, 1, kNewDevices);
      saved = store.Save(0);
      steps = faults.steps();
    }
    if (steps < k) {
      whole_save_steps = steps;
      EXPECT_TRUE(saved);
      EXPECT_EQ(UtilityView(folder), new_utility);
      EXPECT_EQ(ServerView(folder), new_server);
      break;
    }
    EXPECT_FALSE(saved);
    const std::string utility = UtilityView(folder);
    const std::string server = ServerView(folder);
    const bool previous = utility == previous_utility && server == previous_server;
    const bool replaced = utility == new_utility && server == new_server;
    EXPECT_TRUE(previous || replaced) << "utility read:\n"
                                      << utility << "\nserver read:\n"
                                      << server;
    if (previous) {
      // No temporary or backup file stays behind.
      EXPECT_EQ(Names(folder), previous_names);
    }
  }
  // Per file: a write, a flush, a backup name (previous files only) and a rename; 20 device
  // files, the change history and dacs.cfg; then one folder flush.
  EXPECT_EQ(whole_save_steps, 3 * (kNewDevices + 2) + (kPreviousDevices + 2) + 1);
}

}  // namespace
