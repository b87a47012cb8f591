#include "server/server_sequences.h"

namespace {

// Until the server's objects exist the service starts and stops with nothing to run.
class EmptyServerSequences : public ServerSequences {
 public:
  bool Start(const std::function<void()>&) override { return true; }
  void Stop() override {}
};

}  // namespace

std::unique_ptr<ServerSequences> MakeServerSequences() {
  return std::make_unique<EmptyServerSequences>();
}
