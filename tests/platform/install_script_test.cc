#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/fixtures/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::MakeTempFolder;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

// Runs scripts/install.sh staged under a temporary prefix, with programs from a fake build
// folder, so the machine's own paths are never touched.
class InstallScriptTest : public testing::Test {
 protected:
  InstallScriptTest() : root_(MakeTempFolder("halvorine-install-")) {
    prefix_ = root_ + "/stage";
    build_ = root_ + "/build";
    WriteProgram("server/HalvorineService");
    WriteProgram("configure/HalvorineConfigure");
  }
  ~InstallScriptTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void WriteProgram(const std::string& relative) {
    WriteTextFile(build_ + "/" + relative, "#!/bin/sh\n# " + relative + "\n");
    fs::permissions(build_ + "/" + relative, fs::perms::owner_all);
  }

  // Exit status of the script.
  int RunInstall() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.rfind("HALVORINE_", 0) != 0) env.push_back(text);
    }
    env.push_back("HALVORINE_INSTALL_PREFIX=" + prefix_);
    env.push_back("HALVORINE_BUILD_DIR=" + build_);
    std::vector<char*> envp;
    for (std::string& text : env) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string bash = "/bin/bash";
    std::string script = std::string(HALVORINE_SOURCE_DIR) + "/scripts/install.sh";
    std::vector<char*> argv = {bash.data(), script.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, bash.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  std::string RegistryFile() const { return prefix_ + "/etc/halvorine/registry/hklm.ini"; }

  std::string root_;
  std::string prefix_;
  std::string build_;
};

TEST_F(InstallScriptTest, SetsUpProgramsRegistryAndHomeAndCanRunAgain) {
  WriteProgram("tools/svcctl");
  ASSERT_EQ(RunInstall(), 0);

  for (const char* program : {"HalvorineService", "HalvorineConfigure", "svcctl"}) {
    const std::string path = prefix_ + "/opt/halvorine/bin/" + program;
    EXPECT_TRUE(fs::is_regular_file(path)) << program;
    EXPECT_NE(fs::status(path).permissions() & fs::perms::others_exec, fs::perms::none);
  }
  EXPECT_EQ(fs::exists(prefix_ + "/opt/halvorine/bin/deviceTypes.txt"),
            fs::exists(std::string(HALVORINE_SOURCE_DIR) + "/resources/deviceTypes.txt"));
  for (const char* folder : {"config", "data", "logs", "services"}) {
    EXPECT_TRUE(fs::is_directory(prefix_ + "/var/lib/halvorine/" + folder)) << folder;
  }
  const std::string expected =
      "[SOFTWARE\\Quillfen Controls]\r\nHALVORINEHOME=/var/lib/halvorine\r\n";
  EXPECT_EQ(ReadTextFile(RegistryFile()), expected);

  ASSERT_EQ(RunInstall(), 0);
  EXPECT_EQ(ReadTextFile(RegistryFile()), expected);
}

TEST_F(InstallScriptTest, KeepsEveryExistingValueAndAddsOnlyAMissingHome) {
  const std::string before =
      "[SOFTWARE\\Other]\r\nHALVORINEHOME=/not/ours\r\n"
      "[software\\quillfen controls]\r\nVoiceCallHost=voice.example\r\n"
      "[SOFTWARE\\Later]\r\nX=1\r\n";
  WriteTextFile(RegistryFile(), before);
  ASSERT_EQ(RunInstall(), 0);
  const std::string after = ReadTextFile(RegistryFile());
  EXPECT_EQ(after,
            "[SOFTWARE\\Other]\r\nHALVORINEHOME=/not/ours\r\n"
            "[software\\quillfen controls]\r\nVoiceCallHost=voice.example\r\n"
            "HALVORINEHOME=/var/lib/halvorine\r\n"
            "[SOFTWARE\\Later]\r\nX=1\r\n");

  // The programs find the home and the untouched setting through their own reader.
  testing_support::TempHome restores_environment;
  setenv("HALVORINE_REGISTRY_ROOT", (prefix_ + "/etc/halvorine/registry").c_str(), 1);
  EXPECT_EQ(platform::ReadRegistryString(platform::RegistryView::kDefault,
                                         "SOFTWARE\\Quillfen Controls", "HALVORINEHOME"),
            "/var/lib/halvorine");
  EXPECT_EQ(platform::ReadRegistryString(platform::RegistryView::kDefault,
                                         "SOFTWARE\\Quillfen Controls", "VoiceCallHost"),
            "voice.example");

  const std::string own_home =
      "[SOFTWARE\\Quillfen Controls]\r\nhalvorinehome = /srv/elsewhere\r\n";
  WriteTextFile(RegistryFile(), own_home);
  ASSERT_EQ(RunInstall(), 0);
  EXPECT_EQ(ReadTextFile(RegistryFile()), own_home);
}

TEST_F(InstallScriptTest, RefusesWithoutBuiltProgramsAndInstallsNothing) {
  ASSERT_TRUE(fs::is_regular_file(std::string(HALVORINE_SOURCE_DIR) + "/scripts/install.sh"));
  fs::remove(build_ + "/server/HalvorineService");
  EXPECT_EQ(RunInstall(), 1);
  EXPECT_FALSE(fs::exists(prefix_));
}

}  // namespace
