// Saving 300 devices over an existing configuration (the utility's live save, all or nothing)
// beside the time of writing the same bytes with plain writes, and the time from the start of
// the service's device manager on the saved files to its first reading from a simulated
// device; then saving 10,000 devices: the first save into an empty folder, then saves over it
// with every device file changed (device files are numbered by list position, so removing the
// first device changes them all) or one. Targets: 300 devices under 0.5 s, 10,000 devices under
// 2 s. Every file changed adds the removal of 10,000 replaced files, which on a disk that
// discards freed blocks waits for the disk each time: the figures show that part apart.
// Usage: config_save_bench [rounds]   (default 5; the median and the fastest round are shown)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "server/device_manager.h"
#include "server/device_simulator.h"
#include "shared/dacs_config.h"
#include "tests/fixtures/temp_home.h"

namespace {

constexpr int kDevices = 300;
constexpr int kManyDevices = 10000;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The devices of round `round` (round 0 the starting point). With `all_changed` every round
// changes every device file (an edit of the limits of all devices); otherwise round r changes
// device r only (one edit each round, the earlier edits kept).
void Fill(CDacsConfig& store, int round, int port, bool all_changed, int devices) {
  store.RemoveAllEntries();
  for (int i = 1; i <= devices; ++i) {
    CDacsEntry entry;
    const int high = all_changed ? 80 + round : i <= round ? 80 + i : 80;
    entry.SetWithValidation("Dev" + std::to_string(i), i, "127.0.0.1", port, 300, 900, 600, 1800,
                            high, -20, 60, "Celsius", "Temperature", "T", 2,
                            "HW-" + std::to_string(i), 0.5, "1", "0", "Probe");
    store.AddEntry(entry);
  }
  store.SetServerDescription("Bench round " + std::to_string(round));
  store.SetChangeReason("round " + std::to_string(round));
}

// Passes every file step to the system's operations and adds up the time each kind takes.
class TimedFileOperations : public platform::FileOperations {
 public:
  TimedFileOperations() : next_(&platform::CurrentFileOperations()) {
    platform::InstallFileOperations(this);
  }
  ~TimedFileOperations() override { platform::InstallFileOperations(nullptr); }

  // Removals run on several threads at once: their times add up over the threads.
  template <typename Step>
  auto Timed(double& total, Step step) {
    const Clock::time_point start = Clock::now();
    auto result = step();
    const std::lock_guard<std::mutex> lock(mutex_);
    total += SecondsSince(start);
    return result;
  }

  std::string WriteTemporaryFile(const std::string& target, std::string_view content,
                                 platform::FileAccess access) override {
    return Timed(write_, [&] { return next_->WriteTemporaryFile(target, content, access); });
  }
  bool SyncFiles(const std::vector<std::string>& paths) override {
    return Timed(flush_, [&] { return next_->SyncFiles(paths); });
  }
  std::string LinkBackup(const std::string& target) override {
    return Timed(rename_, [&] { return next_->LinkBackup(target); });
  }
  bool Rename(const std::string& from, const std::string& to) override {
    return Timed(rename_, [&] { return next_->Rename(from, to); });
  }
  bool Remove(const std::string& path) override {
    return Timed(remove_, [&] { return next_->Remove(path); });
  }
  bool SyncFolder(const std::string& folder) override {
    return Timed(flush_, [&] { return next_->SyncFolder(folder); });
  }
  // Only a rollback reads (its journal); no save does.
  bool ReadFile(const std::string& path, std::string& content) override {
    return next_->ReadFile(path, content);
  }

  double write_ = 0;   // temporary files
  double flush_ = 0;   // file and folder flushes
  double rename_ = 0;  // backup names, renames
  double remove_ = 0;  // removals, added up over the threads that remove

 private:
  std::mutex mutex_;
  platform::FileOperations* next_;
};

struct Figures {
  double median;
  double fastest;
};

Figures Summarise(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.front()};
}

// Writes each file's bytes over it with open, write, close: no temporary file, no flush.
bool PlainWrites(const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [path, bytes] : files) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written =
        write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (!written) return false;
  }
  return true;
}

// Median and fastest of `rounds` saves of `devices` devices over the configuration in
// `folder`, with every device file changed (`all_changed`) or one. False when a save failed.
bool TimeSaves(const std::string& folder, int devices, int rounds, bool all_changed, int port,
               Figures& figures) {
  CDacsConfig store(folder);
  Fill(store, 0, port, true, devices);
  if (!store.Save(0)) return false;
  std::vector<double> times;
  TimedFileOperations steps;
  for (int i = 1; i <= rounds; ++i) {
    Fill(store, i, port, all_changed, devices);
    const Clock::time_point start = Clock::now();
    if (!store.Save(0)) return false;
    times.push_back(SecondsSince(start));
  }
  printf(
      "%d devices, %s changed, per save: temporary files %.3f s, flushes %.3f s, names %.3f s, "
      "removals %.3f s (over all threads)\n",
      devices, all_changed ? "every device" : "one device", steps.write_ / rounds,
      steps.flush_ / rounds, steps.rename_ / rounds, steps.remove_ / rounds);
  figures = Summarise(times);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  testing_support::TempHome home;
  DeviceSimulator simulator(DeviceSimulator::Options{});
  if (!simulator.Start()) {
    fprintf(stderr, "cannot start the device simulator\n");
    return 1;
  }

  // Saves of every device changed, then of one device changed.
  Figures every{};
  Figures one{};
  if (!TimeSaves(home.config(), kDevices, rounds, true, simulator.port(), every) ||
      !TimeSaves(home.config(), kDevices, rounds, false, simulator.port(), one)) {
    fprintf(stderr, "a save failed\n");
    return 1;
  }

  // The same bytes, written plainly over copies of the same files.
  const std::string plain_folder = home.root() + "/plain";
  std::filesystem::copy(home.config(), plain_folder);
  std::vector<std::pair<std::string, std::string>> files;
  size_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home.config())) {
    std::string content;
    if (!platform::ReadWholeFile(entry.path().string(), content)) continue;
    bytes += content.size();
    files.emplace_back(plain_folder + "/" + entry.path().filename().string(), std::move(content));
  }
  std::vector<double> plain_times;
  for (int i = 0; i < rounds; ++i) {
    const Clock::time_point start = Clock::now();
    if (!PlainWrites(files)) {
      fprintf(stderr, "a plain write failed\n");
      return 1;
    }
    plain_times.push_back(SecondsSince(start));
  }

  // The service's start on the saved files, to its first reading.
  const Clock::time_point start = Clock::now();
  DeviceManager manager;
  if (!manager.Init() || manager.GetCount() != kDevices || !manager.Start()) {
    fprintf(stderr, "the device manager did not start on the saved configuration\n");
    return 1;
  }
  const double loaded = SecondsSince(start);
  double first_reading = -1;
  while (first_reading < 0 && SecondsSince(start) < 30) {
    for (int id = 1; id <= kDevices && first_reading < 0; ++id) {
      if (manager.GetDeviceStatusById(id).reading_time != 0) first_reading = SecondsSince(start);
    }
    if (first_reading < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  manager.Stop();
  simulator.Stop();

  // Many devices, in a folder of their own.
  Figures many_every{};
  Figures many_one{};
  const std::string many_folder = home.root() + "/many";
  platform::CreateFolderChain(many_folder);
  CDacsConfig many_store(many_folder);
  Fill(many_store, 0, simulator.port(), true, kManyDevices);
  const Clock::time_point first_start = Clock::now();
  if (!many_store.Save(0)) {
    fprintf(stderr, "the first save of %d devices failed\n", kManyDevices);
    return 1;
  }
  const double many_first = SecondsSince(first_start);
  if (!TimeSaves(many_folder, kManyDevices, std::min(rounds, 3), true, simulator.port(),
                 many_every) ||
      !TimeSaves(many_folder, kManyDevices, std::min(rounds, 3), false, simulator.port(),
                 many_one)) {
    fprintf(stderr, "a save of %d devices failed\n", kManyDevices);
    return 1;
  }

  const Figures plain = Summarise(plain_times);
  printf("%d devices, %zu files, %zu bytes, %d rounds each\n", kDevices, files.size(), bytes,
         rounds);
  printf("save, every device changed:     median %.3f s, fastest %.3f s (target < 0.5 s)\n",
         every.median, every.fastest);
  printf("save, one device changed:       median %.3f s, fastest %.3f s\n", one.median,
         one.fastest);
  printf("plain writes of the same bytes: median %.3f s, fastest %.3f s\n", plain.median,
         plain.fastest);
  printf("service start on the saved files: loaded %.3f s, first reading %.3f s\n", loaded,
         first_reading);
  printf("%d devices, first save into an empty folder: %.3f s (target < 2 s)\n", kManyDevices,
         many_first);
  printf("%d devices, save, one device changed:   median %.3f s, fastest %.3f s (target < 2 s)\n",
         kManyDevices, many_one.median, many_one.fastest);
  printf("%d devices, save, every device changed: median %.3f s, fastest %.3f s (target < 2 s)\n",
         kManyDevices, many_every.median, many_every.fastest);
  const bool many_met = many_first < 2 && many_one.median < 2 && many_every.median < 2;
  return every.median < 0.5 && many_met && first_reading >= 0 ? 0 : 2;
}
