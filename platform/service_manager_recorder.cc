/*
 * Records each call to the service manager interface as one text line and answers it from
 * per-operation queues of scripted results, so tests can drive and check the manager's callers.
 * NextResult serves every operation from its own queue. ControlService and QueryServiceStatus also
 * draw from the shared status queue, and ControlService from the handler-answer queue, but only
 * after their scripted result is success. A scripted failure therefore leaves those queues
 * untouched for the next successful call.
 */
#include "platform/service_manager_recorder.h"

namespace platform {

void ServiceManagerRecorder::ScriptResult(Operation operation, uint32_t result) {
  results_[operation].push_back(result);
}

void ServiceManagerRecorder::ScriptStatus(const ServiceStatus& status) {
  statuses_.push_back(status);
}

void ServiceManagerRecorder::ScriptHandlerAnswer(uint32_t answer) { answers_.push_back(answer); }

uint32_t ServiceManagerRecorder::NextResult(Operation operation) {
  // operator[] inserts an empty queue for an operation never scripted, which then yields kNoError.
  auto& queue = results_[operation];
  if (queue.empty()) return kNoError;
  const uint32_t result = queue.front();
  queue.pop_front();
  return result;
}

ServiceStatus ServiceManagerRecorder::NextStatus() {
  if (!statuses_.empty()) {
    // The popped status is kept so an exhausted queue repeats it: scripting one running status
    // answers every later query with running.
    last_status_ = statuses_.front();
    statuses_.pop_front();
  }
  return last_status_;
}

uint32_t ServiceManagerRecorder::OpenManager() {
  calls_.push_back("OpenManager");
  return NextResult(Operation::kOpenManager);
}

uint32_t ServiceManagerRecorder::CreateService(const ServiceConfig& config) {
  calls_.push_back("CreateService " + config.name);
  // Only the last config is kept, and it is stored even when a failure is scripted for this call.
  created_ = config;
  return NextResult(Operation::kCreateService);
}

uint32_t ServiceManagerRecorder::OpenService(const std::string& name) {
  calls_.push_back("OpenService " + name);
  return NextResult(Operation::kOpenService);
}

uint32_t ServiceManagerRecorder::StartService(const std::string& name) {
  calls_.push_back("StartService " + name);
  return NextResult(Operation::kStartService);
}

uint32_t ServiceManagerRecorder::ControlService(const std::string& name, uint32_t control,
                                                uint32_t* handler_answer, ServiceStatus* status) {
  calls_.push_back("ControlService " + name + " " + std::to_string(control));
  const uint32_t result = NextResult(Operation::kControlService);
  // A scripted failure returns before any handler answer or status is consumed, so they stay
  // queued for the next successful control.
  if (result != kNoError) return result;
  uint32_t answer = kNoError;
  if (!answers_.empty()) {
    answer = answers_.front();
    answers_.pop_front();
  }
  // Null out-parameters are allowed, but the answer and status are consumed even when the caller
  // does not take them.
  if (handler_answer != nullptr) *handler_answer = answer;
  const ServiceStatus next = NextStatus();
  if (status != nullptr) *status = next;
  return kNoError;
}

uint32_t ServiceManagerRecorder::QueryServiceStatus(const std::string& name,
                                                    ServiceStatus* status) {
  calls_.push_back("QueryServiceStatus " + name);
  const uint32_t result = NextResult(Operation::kQueryServiceStatus);
  if (result != kNoError) return result;
  *status = NextStatus();
  return kNoError;
}

uint32_t ServiceManagerRecorder::DeleteService(const std::string& name) {
  calls_.push_back("DeleteService " + name);
  return NextResult(Operation::kDeleteService);
}

}  // namespace platform
