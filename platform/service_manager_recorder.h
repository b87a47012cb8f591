// A recording stand-in of the service manager for tests of its callers: every call is
// recorded as one line ("StartService HalvorineServer", "ControlService HalvorineServer 1"),
// and results are handed out from scripts. Used from one thread.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/service_manager.h"

namespace platform {

class ServiceManagerRecorder : public ServiceManager {
 public:
  // The operations whose results can be scripted.
  enum class Operation {
    kOpenManager,
    kCreateService,
    kOpenService,
    kStartService,
    kControlService,
    kQueryServiceStatus,
    kDeleteService,
  };

  // Queues a result for the next call of `operation`; an operation with an empty queue
  // succeeds.
  void ScriptResult(Operation operation, uint32_t result);

  // Queues the status that the next successful query or control hands out. With an empty
  // queue the last status handed out is repeated (at first: stopped).
  void ScriptStatus(const ServiceStatus& status);

  // Queues the handler's answer for the next successful control (default kNoError).
  void ScriptHandlerAnswer(uint32_t answer);

  // The calls so far, one line each.
  const std::vector<std::string>& calls() const { return calls_; }

  // The config of the last CreateService call.
  const ServiceConfig& created() const { return created_; }

  uint32_t OpenManager() override;
  uint32_t CreateService(const ServiceConfig& config) override;
  uint32_t OpenService(const std::string& name) override;
  uint32_t StartService(const std::string& name) override;
  uint32_t ControlService(const std::string& name, uint32_t control, uint32_t* handler_answer,
                          ServiceStatus* status) override;
  uint32_t QueryServiceStatus(const std::string& name, ServiceStatus* status) override;
  uint32_t DeleteService(const std::string& name) override;

 private:
  uint32_t NextResult(Operation operation);
  ServiceStatus NextStatus();

  std::vector<std::string> calls_;
  std::map<Operation, std::deque<uint32_t>> results_;
  std::deque<ServiceStatus> statuses_;
  std::deque<uint32_t> answers_;
  ServiceStatus last_status_;
  ServiceConfig created_;
};

}  // namespace platform
