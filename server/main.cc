#include <memory>

#include "server/server_sequences.h"
#include "server/service_host.h"

int main(int argc, char* argv[]) {
  std::unique_ptr<ServerSequences> sequences = MakeServerSequences();
  return RunServiceProgram(argc, argv, *sequences);
}
