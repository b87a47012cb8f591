/*
 * Runs the install script with bash through env, with two variables that point it at a staging
 * prefix and at a build folder of stub programs under a fresh temporary root. The tests then check
 * the tree it stages: programs, home folders, the registry file and the systemd unit. The
 * fixture's constructor creates the root and writes the three stubs, and its destructor removes
 * the root. Registry results are also read back through platform::ReadRegistryString, and
 * systemd-analyze checks the staged unit when it is installed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/service_manager.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testing_support::MakeTempFolder;
using testing_support::ProgramResult;
using testing_support::ReadTextFile;
using testing_support::RunProgram;
using testing_support::WriteTextFile;

// Installed paths; the tests prepend prefix_ to find them in the staged tree.
constexpr char kProgramFolder[] = "/opt/halvorine/bin";
constexpr char kUnitFile[] = "/etc/systemd/system/halvorine.service";

// Runs scripts/install.sh staged under a temporary prefix, with programs from a fake build
// folder, so the machine's own paths are never touched.
class InstallScriptTest : public testing::Test {
 protected:
  // root_ must be set before prefix_ and build_, and build_ before the stubs are written. prefix_
  // itself is not created, so a refused run can be recognised by its absence.
  InstallScriptTest() : root_(MakeTempFolder("halvorine-install-")) {
    prefix_ = root_ + "/stage";
    build_ = root_ + "/build";
    for (const char* program : kBuiltPrograms) WriteProgram(program);
  }
  ~InstallScriptTest() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    fs::remove_all(root_, ec);
  }

  static constexpr const char* kBuiltPrograms[] = {"server/HalvorineService",
                                                   "configure/HalvorineConfigure", "tools/svcctl"};

  void WriteProgram(const std::string& relative) {
    // Each stub is a tiny shell script naming itself; owner_all leaves it executable only by its
    // owner, and the first test checks that the install makes it executable by others.
    WriteTextFile(build_ + "/" + relative, "#!/bin/sh\n# " + relative + "\n");
    fs::permissions(build_ + "/" + relative, fs::perms::owner_all);
  }

  ProgramResult Run(const std::vector<std::string>& arguments) {
    // env sets both variables for the script alone and then runs bash on the script from the
    // source tree; any arguments follow the script path.
    std::vector<std::string> command = {"HALVORINE_INSTALL_PREFIX=" + prefix_,
                                        "HALVORINE_BUILD_DIR=" + build_, "/bin/bash",
                                        std::string(HALVORINE_SOURCE_DIR) + "/scripts/install.sh"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // A run is given 60 seconds.
    return RunProgram("/usr/bin/env", command, std::chrono::seconds(60));
  }

  // Exit status of the script.
  int RunInstall() { return Run({}).exit_code; }

  std::string RegistryFile() const { return prefix_ + "/etc/halvorine/registry/hklm.ini"; }

  std::string root_;
  std::string prefix_;
  std::string build_;
};

// The "Key=value" lines of a unit file; a key given twice keeps both values, one per line.
std::map<std::string, std::string> UnitSettings(const std::string& text) {
  std::map<std::string, std::string> settings;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    // Comments, section headers and lines without "=" are skipped; splitting at the first "="
    // keeps any later "=" in the value.
    if (line.empty() || line[0] == '#' || line[0] == '[' || equals == std::string::npos) continue;
    std::string& value = settings[line.substr(0, equals)];
    // For example, "After=a" followed by "After=b" gives "a\nb".
    value += (value.empty() ? "" : "\n") + line.substr(equals + 1);
  }
  return settings;
}

// A first run installs the three programs executable by others, copies deviceTypes.txt exactly
// when the source tree has it, creates the four home folders and writes the home value in CR LF
// lines. A second run succeeds and leaves the registry file byte for byte the same.
TEST_F(InstallScriptTest, SetsUpProgramsRegistryAndHomeAndCanRunAgain) {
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

// Section names match regardless of case. The home line is added at the end of the lower-case
// section, before the next section, while the same key under another section does not count. A
// home that is already set, even in other case and with spaces around "=", leaves the file
// unchanged.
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

// With one stub removed at a time, each run must exit with 1, name the missing program on stderr
// and create no prefix; the stub is written back before the next round. An unknown option, or an
// extra argument after --uninstall, gives exit 2, again with nothing staged.
TEST_F(InstallScriptTest, RefusesWithoutBuiltProgramsAndInstallsNothing) {
  ASSERT_TRUE(fs::is_regular_file(std::string(HALVORINE_SOURCE_DIR) + "/scripts/install.sh"));
  for (const char* program : kBuiltPrograms) {
    fs::remove(build_ + "/" + program);
    const ProgramResult result = Run({});
    EXPECT_EQ(result.exit_code, 1) << program;
    EXPECT_NE(result.err.find(program), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(prefix_)) << program;
    WriteProgram(program);
  }
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--remove"}, {"--uninstall", "now"}}) {
    EXPECT_EQ(Run(arguments).exit_code, 2) << arguments[0];
    EXPECT_FALSE(fs::exists(prefix_));
  }
}

// The unit boots and shuts down through the installed svcctl. Type oneshot with RemainAfterExit
// keeps the unit active after boot returns, so systemd runs ExecStop when the unit is stopped.
TEST_F(InstallScriptTest, StagesTheBootUnitOverTheInstalledManagerWithoutEnablingIt) {
  const ProgramResult result = Run({});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string svcctl = std::string(kProgramFolder) + "/svcctl";
  ASSERT_TRUE(fs::is_regular_file(prefix_ + svcctl));
  const auto settings = UnitSettings(ReadTextFile(prefix_ + kUnitFile));
  // "-": a service that cannot start must not fail the unit, or its stop would never run.
  EXPECT_EQ(settings.at("ExecStart"), "-" + svcctl + " boot");
  EXPECT_EQ(settings.at("ExecStop"), svcctl + " shutdown");
  EXPECT_EQ(settings.at("Type"), "oneshot");
  EXPECT_EQ(settings.at("RemainAfterExit"), "yes");
  EXPECT_EQ(settings.at("After"), "network-online.target");
  EXPECT_EQ(settings.at("Wants"), "network-online.target");
  EXPECT_EQ(settings.at("WantedBy"), "multi-user.target");
  // systemd kills what is left once the stop timeout has passed: the slowest stop that svcctl
  // waits for must end before it.
  const std::string timeout = settings.at("TimeoutStopSec");
  // The timeout must be digits only before it is compared with the count of kServiceStopBound.
  ASSERT_EQ(timeout.find_first_not_of("0123456789"), std::string::npos) << timeout;
  EXPECT_GT(std::stoll(timeout), platform::kServiceStopBound.count());

  // Staged for another machine: nothing enabled, and the script says so.
  EXPECT_FALSE(fs::exists(prefix_ + "/etc/systemd/system/multi-user.target.wants"));
  EXPECT_NE(result.out.find("not enabled"), std::string::npos) << result.out;
}

// Where systemd's own checker is installed, it accepts the staged unit as it finds it under
// the prefix (the commands must exist and be executable there).
TEST_F(InstallScriptTest, SystemdAcceptsTheStagedUnit) {
  std::string analyze;
  // When both candidates are executable, the later one wins; either will do.
  for (const char* candidate : {"/usr/bin/systemd-analyze", "/bin/systemd-analyze"}) {
    if (access(candidate, X_OK) == 0) analyze = candidate;
  }
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  ASSERT_EQ(RunInstall(), 0);
  // The staged tree holds no targets of its own: errors of the units it names are not ours.
  const std::vector<std::string> verify = {"verify", "--recursive-errors=no", "--root=" + prefix_,
                                           prefix_ + kUnitFile};
  const ProgramResult accepted = RunProgram(analyze, verify);
  EXPECT_EQ(accepted.exit_code, 0) << accepted.out << accepted.err;
  EXPECT_EQ(accepted.err, "");

  // The checker is strict enough to matter: a missing program is refused.
  fs::remove(prefix_ + kProgramFolder + "/svcctl");
  const ProgramResult refused = RunProgram(analyze, verify);
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("svcctl"), std::string::npos) << refused.err;
}

// Uninstalling removes the unit and the bin folder. It keeps the files under the home, a file
// beside bin, the services folder and the registry file as they were, and each run reports the
// kept home.
TEST_F(InstallScriptTest, UninstallRemovesProgramsAndUnitAndKeepsTheHome) {
  ASSERT_EQ(RunInstall(), 0);
  const std::string home = prefix_ + "/var/lib/halvorine";
  const std::vector<std::string> kept = {home + "/config/dacs.cfg", home + "/data/001/x.dat",
                                         home + "/logs/log_2026_01_02.log",
                                         prefix_ + "/opt/halvorine/notes.txt"};
  // Each file holds its own path, so reading it later shows it was neither removed nor rewritten.
  for (const std::string& path : kept) WriteTextFile(path, path);
  const std::string registry = ReadTextFile(RegistryFile());

  for (int round = 0; round < 2; ++round) {  // a second uninstall finds nothing left to do
    const ProgramResult result = Run({"--uninstall"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("Kept: the home " + home), std::string::npos) << result.out;
  }
  EXPECT_FALSE(fs::exists(prefix_ + kUnitFile));
  EXPECT_FALSE(fs::exists(prefix_ + kProgramFolder));
  for (const std::string& path : kept) EXPECT_EQ(ReadTextFile(path), path);
  EXPECT_TRUE(fs::is_directory(home + "/services"));
  EXPECT_EQ(ReadTextFile(RegistryFile()), registry);
}

}  // namespace
