// scripts/demo.sh as a newcomer runs it: it ends at the first SIGTERM with nothing of its own
// left behind, and refuses at once when a port of the service is taken. It binds ports 80 and
// 3010 like the service: run as root, in a private network namespace (see README).

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "tests/fixtures/service_machine.h"
#include "tests/fixtures/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::MakeTempFolder;
using testing_support::ProcessRuns;
using testing_support::ReadTextFile;

// The pids of the live processes, other than this one, whose environment or command line holds
// `text`: the demo's own processes carry its temporary folder there, the service through its
// service root.
std::vector<pid_t> ProcessesNaming(const std::string& text) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == getpid()) continue;
    const std::string folder = std::string("/proc/") + entry->d_name;
    const std::string named = ReadTextFile(folder + "/environ") + ReadTextFile(folder + "/cmdline");
    if (named.find(text) != std::string::npos && ProcessRuns(static_cast<uint32_t>(pid))) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  closedir(proc);
  return found;
}

// One run of the demo over this build tree, with its temporary folder under `tmp` (TMPDIR) and
// its output and errors in one pipe. Every wait is bounded; whatever of the run is left when
// the object goes is killed.
class DemoRun {
 public:
  explicit DemoRun(const std::string& tmp) : tmp_(tmp) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return;
    output_fd_ = pipe_ends[0];
    fcntl(output_fd_, F_SETFL, O_NONBLOCK);
    const std::string script = std::string(HALVORINE_SOURCE_DIR) + "/scripts/demo.sh";
    const std::string build = HALVORINE_BINARY_DIR;
    std::vector<char*> argv = {const_cast<char*>("/bin/bash"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(build.c_str()), nullptr};
    std::vector<std::string> variables = {"TMPDIR=" + tmp_};
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (std::strncmp(*variable, "TMPDIR=", 7) != 0) variables.emplace_back(*variable);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
  }

  ~DemoRun() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // Killed by their pids: only this run's processes name its folder.
    for (const pid_t pid : ProcessesNaming(tmp_)) kill(pid, SIGKILL);
    if (output_fd_ >= 0) close(output_fd_);
  }

  bool started() const { return pid_ > 0; }
  const std::string& output() const { return output_; }
  void Signal(int signal) { kill(pid_, signal); }

  // Reads output until a line matches `line`, at most `timeout`; false when the demo exited
  // or the time ran out first.
  bool WaitForLine(const std::regex& line, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (std::regex_search(output_, line)) return true;
      if (Exited() || std::chrono::steady_clock::now() >= deadline) return false;
      ReadSome();
    }
  }

  // Waits at most `timeout` for the demo to exit; its exit status, or nullopt when it still
  // runs (or ended by a signal).
  std::optional<int> WaitForExit(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!Exited() && std::chrono::steady_clock::now() < deadline) ReadSome();
    // A process that outlived the demo may hold the pipe: take what is there, wait for no end.
    ReadSome(std::chrono::milliseconds(0));
    if (!exited_ || !WIFEXITED(status_)) return std::nullopt;
    return WEXITSTATUS(status_);
  }

 private:
  bool Exited() {
    if (!exited_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return exited_;
  }

  void ReadSome(std::chrono::milliseconds wait = std::chrono::milliseconds(100)) {
    pollfd readable = {output_fd_, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(wait.count())) <= 0) return;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(output_fd_, buffer, sizeof buffer)) > 0) {
      output_.append(buffer, static_cast<size_t>(got));
    }
    // The pipe's end: nothing more will come, so no further wait may spin on it.
    if (got == 0 && wait.count() > 0) usleep(static_cast<useconds_t>(wait.count()) * 1000);
  }

  std::string tmp_;
  pid_t pid_ = -1;
  int output_fd_ = -1;
  std::string output_;
  bool exited_ = false;
  int status_ = 0;
};

class DemoScriptTest : public testing::Test {
 protected:
  DemoScriptTest() : tmp_(MakeTempFolder("halvorine-demo-test-")) {}
  ~DemoScriptTest() override {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  // Nothing of the run is left: no process and no folder.
  void ExpectNothingLeft(const DemoRun& demo) {
    EXPECT_EQ(ProcessesNaming(tmp_), std::vector<pid_t>()) << demo.output();
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(tmp_, ec)) << demo.output();
  }

  std::string tmp_;
};

// Stopping the demo is the only way out of it: the first SIGTERM (as the first Ctrl-C) must
// stop and remove the service, end both simulated devices, remove the folder and end the
// script, within a few seconds.
TEST_F(DemoScriptTest, TheFirstSigtermStopsEverythingAndRemovesTheFolder) {
  ASSERT_FALSE(tmp_.empty());
  DemoRun demo(tmp_);
  ASSERT_TRUE(demo.started());
  // Readings are shown once the service has read both devices; allow a slow machine.
  ASSERT_TRUE(demo.WaitForLine(std::regex("\n   Fridge  [0-9]+ "), std::chrono::seconds(60)))
      << demo.output();
  // The demo, both simulators and the service, at least: the search sees them.
  EXPECT_GE(ProcessesNaming(tmp_).size(), 4u) << demo.output();

  demo.Signal(SIGTERM);
  const std::optional<int> status = demo.WaitForExit(std::chrono::seconds(10));
  ASSERT_TRUE(status.has_value()) << "no exit of its own within 10 s of SIGTERM\n" << demo.output();
  EXPECT_NE(*status, 0);
  ExpectNothingLeft(demo);
}

// A program already on the service's ports would take the demo's requests (one that never
// answers holds each for 40 s): the demo must say which port and stop before it starts
// anything, naming how an installed service is stopped.
TEST_F(DemoScriptTest, APortAlreadyTakenIsNamedAndEndsTheDemoAtOnce) {
  ASSERT_FALSE(tmp_.empty());
  const struct {
    uint16_t taken;
    uint16_t free;
  } cases[] = {{3010, 80}, {80, 3010}};
  for (const auto& c : cases) {
    SCOPED_TRACE("port " + std::to_string(c.taken));
    // Listens and never accepts: a client connects and then waits for an answer.
    platform::SocketStatus status;
    std::optional<platform::Listener> holder =
        platform::Listener::Open(platform::SocketAddress::Any(c.taken), 8, &status);
    ASSERT_TRUE(holder.has_value()) << status.Describe();

    DemoRun demo(tmp_);
    ASSERT_TRUE(demo.started());
    const std::optional<int> exit_status = demo.WaitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(exit_status.has_value()) << "no exit of its own within 10 s\n" << demo.output();
    EXPECT_NE(*exit_status, 0);
    const std::string& output = demo.output();
    EXPECT_NE(output.find("port " + std::to_string(c.taken) + " is already in use"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("port " + std::to_string(c.free) + " "), std::string::npos) << output;
    EXPECT_NE(output.find("sudo /opt/halvorine/bin/svcctl stop HalvorineServer"), std::string::npos)
        << output;
    ExpectNothingLeft(demo);
  }
}

}  // namespace
