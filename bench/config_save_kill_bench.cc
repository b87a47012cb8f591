// A real live save of 300 devices, killed with SIGKILL at a random moment (as a power cut stops
// it), again and again. After each kill both readers load, the utility's store or the server's
// loader first by turns: each must read the previous configuration or the new one, both the
// same, and no temporary, backup or journal file may stay after the load of a save that was
// killed in its rename phase; the next save removes the rest.
// Usage: config_save_kill_bench [kills]   (default 400)
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "platform/prompts.h"
#include "server/server_config_loader.h"
#include "shared/dacs_config.h"
#include "tests/fixtures/temp_home.h"

namespace {

constexpr int kDevices = 300;

using Clock = std::chrono::steady_clock;

// Configuration `generation` (0 or 1): every device and setting differs between the two.
void Fill(CDacsConfig& store, int generation) {
  store.RemoveAllEntries();
  for (int i = 1; i <= kDevices; ++i) {
    CDacsEntry entry;
    entry.SetWithValidation("D" + std::to_string(i), i, "10.0." + std::to_string(generation) + ".1",
                            2000 + i, 300, 900, 600, 1800, 80 + generation, -20, 60, "Celsius",
                            "Temperature", "T", 2, "HW" + std::to_string(generation), 0.5, "1", "0",
                            "Probe");
    store.AddEntry(entry);
  }
  store.SetCallKey("key" + std::to_string(generation));
  store.SetChangeReason("generation " + std::to_string(generation));
}

std::string Device(const CDacsEntry& entry) {
  return std::to_string(entry.GetId()) + entry.GetIPAddress() +
         std::to_string(entry.GetHighTempAlarm()) + ";";
}

// What a reader of the folder loads: the utility's store or the server's loader.
template <typename Reader>
std::string ViewOf(const std::string& folder) {
  Reader reader(folder);
  std::string view = reader.Load() ? "loaded:" : "failed:";
  for (auto position = reader.GetHeadPosition(); position != nullptr;) {
    view += Device(reader.GetNextEntry(position));
  }
  return view + reader.GetCallKey();
}

std::string UtilityView(const std::string& folder) { return ViewOf<CDacsConfig>(folder); }
std::string ServerView(const std::string& folder) { return ViewOf<CServerConfigLoader>(folder); }

// Names that a save makes on its way and removes at its end.
int Leftovers(const std::string& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp-") != std::string::npos || name.find(".old-") != std::string::npos ||
        name.starts_with(".replacement-journal")) {
      ++count;
    }
  }
  return count;
}

bool HasJournal(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".replacement-journal")) return true;
  }
  return false;
}

bool SaveGeneration(const std::string& folder, int generation) {
  CDacsConfig store(folder);
  Fill(store, generation);
  return store.Save(0);
}

}  // namespace

int main(int argc, char** argv) {
  const int kills = argc > 1 ? std::max(1, atoi(argv[1])) : 400;
  testing_support::TempHome home;
  platform::ScriptedPrompts prompts;  // the rollback notices are counted, not shown
  const std::string folder = home.config();

  // The two configurations as both readers see them, and how long a save takes.
  std::string utility_views[2];
  std::string server_views[2];
  double save_seconds = 0;
  for (int generation : {1, 0}) {
    const Clock::time_point start = Clock::now();
    if (!SaveGeneration(folder, generation)) {
      fprintf(stderr, "a save failed\n");
      return 1;
    }
    save_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    utility_views[generation] = UtilityView(folder);
    server_views[generation] = ServerView(folder);
  }

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, static_cast<int>(save_seconds * 1.2e6));
  int current = 0;
  int finished = 0, killed = 0, with_journal = 0, previous = 0, replaced = 0, mixed = 0;
  int left_after_load = 0, stray_rounds = 0;
  for (int round = 0; round < kills; ++round) {
    const int target = 1 - current;
    const pid_t child = fork();
    if (child == 0) _exit(SaveGeneration(folder, target) ? 0 : 1);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
      ++finished;
    } else {
      ++killed;
    }
    const bool journal = HasJournal(folder);
    with_journal += journal;
    if (Leftovers(folder) > 0 && !journal) ++stray_rounds;
    std::string utility;
    std::string server;
    if (round % 2 == 0) {
      utility = UtilityView(folder);
      server = ServerView(folder);
    } else {
      server = ServerView(folder);
      utility = UtilityView(folder);
    }
    if (utility == utility_views[current] && server == server_views[current]) {
      ++previous;
    } else if (utility == utility_views[target] && server == server_views[target]) {
      ++replaced;
      current = target;
    } else {
      ++mixed;
      fprintf(stderr, "round %d: a mix\n  utility %.200s\n  server  %.200s\n", round,
              utility.c_str(), server.c_str());
      return 2;
    }
    if (journal && Leftovers(folder) > 0) ++left_after_load;
  }
  const size_t notices = prompts.texts().size();
  if (!SaveGeneration(folder, current)) {
    fprintf(stderr, "the last save failed\n");
    return 1;
  }
  const int left_at_end = Leftovers(folder);
  printf("%d kills of a %d-device save (%.3f s each), delays 0..%.0f ms\n", kills, kDevices,
         save_seconds, save_seconds * 1200);
  printf("killed %d, finished before the kill %d\n", killed, finished);
  printf("journal found by the next load (rolled back) %d, rollback notices shown %zu\n",
         with_journal, notices);
  printf("read the previous configuration %d, the new one %d, a mix %d\n", previous, replaced,
         mixed);
  printf(
      "rounds with leftovers after a rollback %d; rounds with strays but no journal %d;\n"
      "temporary, backup or journal files after the next save %d\n",
      left_after_load, stray_rounds, left_at_end);
  return mixed == 0 && left_after_load == 0 && left_at_end == 0 ? 0 : 2;
}
