// Start-up load of the device files: 300 files of about 40 keys, every key read through the
// profile functions 201 times over (as the server does when it starts). Target: under 1 s.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "tests/fixtures/temp_home.h"

namespace {

constexpr int kFiles = 300;
constexpr int kRounds = 201;
constexpr int kIntKeys = 25;
constexpr int kTextKeys = 10;

// Writer and reader build the same names from the index, so every read finds a stored key:
// IntKey(3) is "setting3" and TextKey(3) is "label3".
std::string IntKey(int i) { return "setting" + std::to_string(i); }
std::string TextKey(int i) { return "label" + std::to_string(i); }

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const std::string folder = testing_support::MakeTempFolder("profile-bench-");
  // An empty folder name means the temporary folder could not be made, so the run stops before any
  // file is written.
  if (folder.empty()) {
    std::fprintf(stderr, "cannot create a temporary folder\n");
    return 1;
  }
  std::vector<std::string> paths;
  auto setup_start = std::chrono::steady_clock::now();
  for (int f = 0; f < kFiles; ++f) {
    std::string path = folder + "/device" + std::to_string(f) + ".dev";
    for (int i = 0; i < kIntKeys; ++i) {
      // Stores f * 100 - i, so file 2, key 5 holds "195", while file 0 holds "0", "-1" up to
      // "-24"; the integer reads must parse negative values as well.
      platform::WriteProfileString("DACS", IntKey(i), std::to_string(f * 100 - i), path);
    }
    for (int i = 0; i < kTextKeys; ++i) {
      platform::WriteProfileString("DACS", TextKey(i), "Walk-in freezer " + std::to_string(f),
                                   path);
    }
    platform::WriteProfileString("Tune 1", "name", "Low", path);
    platform::WriteProfileString("Tune 1", "value", "-18", path);
    platform::WriteProfileString("Tune 2", "name", "High", path);
    platform::WriteProfileString("Tune 2", "value", "4", path);
    paths.push_back(path);
  }
  std::printf("wrote %d files in %.3f s\n", kFiles, SecondsSince(setup_start));

  // Each round reads 39 keys (25 + 10 + 4) in each of the 300 files, so 201 rounds make 2,351,700
  // reads; the checksum adds every value and string length, so the printed total depends on every
  // read.
  long long reads = 0;
  long long checksum = 0;
  double first_round = 0;
  auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    for (const std::string& path : paths) {
      for (int i = 0; i < kIntKeys; ++i) {
        checksum += platform::GetProfileInt("DACS", IntKey(i), 0, path);
      }
      for (int i = 0; i < kTextKeys; ++i) {
        // The 256 passed in is well above the longest text value, "Walk-in freezer 299" with 19
        // characters.
        checksum += platform::GetProfileString("DACS", TextKey(i), "", 256, path).size();
      }
      checksum += platform::GetProfileString("Tune 1", "name", "", 256, path).size();
      checksum += platform::GetProfileInt("Tune 1", "value", 0, path);
      checksum += platform::GetProfileString("Tune 2", "name", "", 256, path).size();
      checksum += platform::GetProfileInt("Tune 2", "value", 0, path);
      reads += kIntKeys + kTextKeys + 4;
    }
    // The time of round 0 alone is kept and printed beside the total of all 201 rounds.
    if (round == 0) first_round = SecondsSince(start);
  }
  double total = SecondsSince(start);
  std::printf(
      "%lld reads of %d files x %d rounds: %.3f s in all (%.0f ns per read), "
      "first round %.3f s; target < 1 s: %s (checksum %lld)\n",
      reads, kFiles, kRounds, total, total * 1e9 / static_cast<double>(reads), first_round,
      total < 1.0 ? "met" : "MISSED", checksum);

  // The error_code overload keeps a failed cleanup from throwing; its result is ignored and the
  // run still exits 0.
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  return 0;
}
