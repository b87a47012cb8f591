// devsim: a simulated monitored device on 127.0.0.1, for trying the service without hardware.
//
//   devsim [--port N] [--value V] [--drift D] [--mode MODE] [--split-pause-ms N]
//
// MODE: normal (default), short, bad-checksum, lower-case, split, long, silent, close, garbage.
// Prints "port N" on standard output once it listens, then serves until SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/device_simulator.h"

namespace {

void Usage() {
  std::fprintf(
      stderr,
      "usage: devsim [--port N] [--value V] [--drift D] [--mode MODE] "
      "[--split-pause-ms N]\n"
      "MODE: normal, short, bad-checksum, lower-case, split, long, silent, close, garbage\n");
}

bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  DeviceSimulator::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      Usage();
      return 0;
    }
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    const char* argument = argv[++i];
    double number = 0;
    if (option == "--mode") {
      const auto behaviour = DeviceSimulator::ParseBehaviour(argument);
      if (!behaviour) {
        Usage();
        return 2;
      }
      options.behaviour = *behaviour;
    } else if (!ParseNumber(argument, &number)) {
      Usage();
      return 2;
    } else if (option == "--port" && number >= 0 && number <= 65535) {
      options.port = static_cast<uint16_t>(number);
    } else if (option == "--value") {
      options.value = number;
    } else if (option == "--drift") {
      options.drift = number;
    } else if (option == "--split-pause-ms" && number >= 0) {
      options.split_pause = std::chrono::milliseconds(static_cast<long>(number));
    } else {
      Usage();
      return 2;
    }
  }

  // Blocked before any thread starts, so that only sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  DeviceSimulator simulator(options);
  platform::SocketStatus status;
  if (!simulator.Start(&status)) {
    std::fprintf(stderr, "devsim: cannot listen on port %u: %s\n", options.port,
                 status.Describe().c_str());
    return 1;
  }
  std::printf("port %u\n", simulator.port());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  simulator.Stop();
  return 0;
}
