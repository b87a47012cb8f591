// Helpers of the platform tests: a time zone for one test and a scratch folder per test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/temp_home.h"

namespace platform_fixture {

// Sets TZ for one test and puts the previous zone back afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* previous = getenv("TZ")) previous_ = previous;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The permission bits of a file, or 0 when it does not exist.
inline mode_t ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A fresh empty folder for each test, removed afterwards.
class TempFolderTest : public testing::Test {
 protected:
  void SetUp() override { folder_ = testing_support::MakeTempFolder("platform-test-"); }
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }
  std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }

  // Names of everything in the folder (to see that no temporary file stays behind).
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::string folder_;
};

}  // namespace platform_fixture
