// The service manager's records on disk, shared by the manager (service_manager.cc) and the
// dispatcher inside a service program (service_dispatcher.cc). Not for other callers.
//
// Layout under the root: <name>.service holds one record (config and status, "Key=value"
// lines), <name>.sock is the control socket of a running service, and .lock is the lock
// that every read-modify-write of a record holds. Records are replaced atomically.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/service_manager.h"

namespace platform::service_internal {

// The environment variable that tells a program the manager launched it as this service.
inline constexpr char kLaunchVariable[] = "HALVORINE_SERVICE_NAME";

// Request and reply on the control socket, in host byte order (the socket is local).
struct ControlRequest {
  uint32_t control = 0;
  uint32_t event_type = 0;
};
struct ControlReply {
  uint32_t refusal = kNoError;  // kNoError when the handler was called
  uint32_t answer = 0;          // the handler's answer
};

struct ServiceRecord {
  ServiceConfig config;
  ServiceStatus status;             // process_id is the service's process, 0 when stopped
  uint64_t process_start_time = 0;  // from /proc/<pid>/stat, tells a reused pid apart
  bool attached = false;            // the program's dispatcher has taken over
  bool marked_for_delete = false;
};

// Holds the database lock of one root for its lifetime (blocking flock). locked() is false
// when the lock file cannot be opened.
class DatabaseLock {
 public:
  explicit DatabaseLock(const std::string& root);
  ~DatabaseLock();
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A name usable as a file name: not empty, at most 256 bytes, no '/', '\\', control
// characters, and not starting with '.'.
bool IsValidServiceName(const std::string& name);

std::string RecordPath(const std::string& root, const std::string& name);
std::string SocketPath(const std::string& root, const std::string& name);

// Reads a record; false when it does not exist or cannot be parsed.
bool ReadRecord(const std::string& root, const std::string& name, ServiceRecord* record);

// Writes a record atomically; false on failure.
bool WriteRecord(const std::string& root, const ServiceRecord& record);

// Removes a record and its socket; false when the record could not be removed.
bool RemoveRecord(const std::string& root, const std::string& name);

// Names of all records under the root, sorted.
std::vector<std::string> RecordNames(const std::string& root);

// The start time of a process in clock ticks since boot; 0 when unknown.
uint64_t ProcessStartTime(pid_t pid);

// True while the process exists, is not a zombie and (when start_time is not 0) is the same
// process that had that start time.
bool ProcessIsAlive(pid_t pid, uint64_t start_time);

// Call with the lock held. When the record's process has died without reporting stopped,
// records it as stopped (kErrorProcessAborted), or removes a record marked for deletion.
// Returns false when the record no longer exists afterwards.
bool SettleDeadProcess(const std::string& root, ServiceRecord* record);

// Reads exactly `size` bytes within `timeout`; false on end of file, error or time-out.
bool ReadFully(int fd, void* buffer, size_t size, std::chrono::milliseconds timeout);

// Sends all bytes (never raising SIGPIPE); false when the peer is gone.
bool SendFully(int fd, const void* buffer, size_t size);

// Sets the record to stopped with no process.
void MarkStopped(ServiceRecord* record, uint32_t win32_exit_code);

}  // namespace platform::service_internal
