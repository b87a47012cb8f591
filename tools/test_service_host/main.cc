// Test-only program: the HalvorineService host with scripted start and stop sequences, for
// tests that run the service through the service manager without the real server.
//
// The script is $HALVORINE_SCM_ROOT/test_sequences.txt, one "key=value" per line:
//   start=fail              the start sequence fails (after its progress report)
//   hold_start=<path>       the start sequence waits until <path> exists
//   hold_progress=<path>    after its progress report it waits until <path> exists
//   hold_stop=<path>        the stop sequence waits until <path> exists
// A key written "<service name>.<key>" applies to that service only and wins over the plain key,
// so services of one machine can follow different scripts.
// Each step is also written to the daily log ("test start", "test progress", "test stop").
// A hold ends by itself after 60 s so that a broken test leaves no process behind.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "platform/service_manager.h"
#include "platform/service_record.h"
#include "server/service_host.h"
#include "shared/daily_log.h"

namespace {

std::map<std::string, std::string> ReadScript() {
  std::map<std::string, std::string> script;
  std::ifstream in(platform::ServiceManagerRoot() + "/test_sequences.txt");
  std::string line;
  while (std::getline(in, line)) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) script[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return script;
}

void HoldUntilExists(const std::string& path) {
  if (path.empty()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class ScriptedSequences : public ServerSequences {
 public:
  explicit ScriptedSequences(std::string service_name) : service_name_(std::move(service_name)) {}

  bool Start(const std::function<void()>& report_progress) override {
    const auto script = ReadScript();
    WriteLogLevel1("test start");
    HoldUntilExists(Value(script, "hold_start"));
    report_progress();
    WriteLogLevel1("test progress");
    HoldUntilExists(Value(script, "hold_progress"));
    return Value(script, "start") != "fail";
  }

  void Stop() override {
    WriteLogLevel1("test stop");
    HoldUntilExists(Value(ReadScript(), "hold_stop"));
  }

 private:
  std::string Value(const std::map<std::string, std::string>& script,
                    const std::string& key) const {
    auto found = script.find(service_name_ + "." + key);
    if (found == script.end()) found = script.find(key);
    return found == script.end() ? std::string() : found->second;
  }

  const std::string service_name_;
};

}  // namespace

int main(int argc, char* argv[]) {
  // Read before the dispatcher takes the variable out of the environment.
  const char* service_name = std::getenv(platform::service_internal::kLaunchVariable);
  ScriptedSequences sequences(service_name != nullptr ? service_name : "");
  return RunServiceProgram(argc, argv, sequences);
}
