#include <memory>

#include "platform/thread.h"
#include "server/server_sequences.h"
#include "server/service_host.h"

int main(int argc, char* argv[]) {
  // Hundreds of connection threads would otherwise reserve an arena each of many.
  platform::LimitHeapArenas(4);
  std::unique_ptr<ServerSequences> sequences = MakeServerSequences();
  return RunServiceProgram(argc, argv, *sequences);
}
