/*
 * Stores service records as Key=value text files under a root folder and provides the helpers the
 * manager and the dispatcher share: name checks, path building, record parsing and atomic writing,
 * listing, process liveness checks through /proc, socket I/O and cleanup of records whose process
 * died. WriteRecord emits every field. ReadRecord accepts the keys in any order and ignores
 * unknown keys and lines without '='. Read-modify-write sequences run under DatabaseLock, and
 * SettleDeadProcess writes or removes the record, so it relies on that lock being held.
 */
#include "platform/service_record.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/files.h"
#include "platform/folder_lock.h"

namespace platform::service_internal {
namespace {

// RecordPath appends this suffix and RecordNames strips it, so the two stay in step.
constexpr char kRecordSuffix[] = ".service";

// Accepts only plain decimal digits, up to 20 of them, with no sign or blanks; empty text fails,
// and "007" parses as 7.
bool ParseNumber(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = result;
  return true;
}

bool ParseU32(const std::string& text, uint32_t* value) {
  uint64_t number = 0;
  // A value above UINT32_MAX is refused rather than truncated, and ReadRecord then rejects the
  // whole record.
  if (!ParseNumber(text, &number) || number > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

void AppendLine(std::string& out, std::string_view key, std::string_view value) {
  out.append(key);
  out.push_back('=');
  out.append(value);
  out.push_back('\n');
}

void AppendLine(std::string& out, std::string_view key, uint64_t value) {
  AppendLine(out, key, std::to_string(value));
}

}  // namespace

// The lock file .lock under the root is opened with O_CREAT, so the first locker creates it.
DatabaseLock::DatabaseLock(const std::string& root)
    : fd_(LockExclusively(root + "/.lock", O_RDWR | O_CREAT)) {}

DatabaseLock::~DatabaseLock() { ReleaseLock(fd_); }

bool IsValidServiceName(const std::string& name) {
  // A leading '.' is refused so no record can share a name with the .lock file, and refusing '/'
  // keeps every record directly under the root ("a/b" fails).
  if (name.empty() || name.size() > 256 || name[0] == '.') return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

std::string RecordPath(const std::string& root, const std::string& name) {
  return root + "/" + name + kRecordSuffix;
}

std::string SocketPath(const std::string& root, const std::string& name) {
  return root + "/" + name + ".sock";
}

bool ReadRecord(const std::string& root, const std::string& name, ServiceRecord* record) {
  std::string text;
  if (!ReadWholeFile(RecordPath(root, name), text)) return false;
  ServiceRecord parsed;
  bool have_name = false;
  size_t start = 0;
  // Splits on '\n'; a last line without a newline is still read.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    uint64_t number = 0;
    bool ok = true;
    // Unknown keys leave ok true and are ignored, a repeated key overwrites the earlier value, and
    // any number that fails to parse rejects the whole record.
    if (key == "Name") {
      parsed.config.name = value;
      have_name = true;
    } else if (key == "DisplayName") {
      parsed.config.display_name = value;
    } else if (key == "ProgramPath") {
      parsed.config.program_path = value;
    } else if (key == "Type") {
      ok = ParseU32(value, &parsed.config.service_type);
    } else if (key == "StartType") {
      ok = ParseU32(value, &parsed.config.start_type);
    } else if (key == "ErrorControl") {
      ok = ParseU32(value, &parsed.config.error_control);
    } else if (key == "State") {
      ok = ParseU32(value, &parsed.status.current_state);
    } else if (key == "ControlsAccepted") {
      ok = ParseU32(value, &parsed.status.controls_accepted);
    } else if (key == "Win32ExitCode") {
      ok = ParseU32(value, &parsed.status.win32_exit_code);
    } else if (key == "ServiceExitCode") {
      ok = ParseU32(value, &parsed.status.service_specific_exit_code);
    } else if (key == "CheckPoint") {
      ok = ParseU32(value, &parsed.status.checkpoint);
    } else if (key == "WaitHint") {
      ok = ParseU32(value, &parsed.status.wait_hint);
    } else if (key == "ProcessId") {
      ok = ParseU32(value, &parsed.status.process_id);
    } else if (key == "ProcessStartTime") {
      ok = ParseNumber(value, &parsed.process_start_time);
    } else if (key == "Attached") {
      ok = ParseNumber(value, &number);
      // Any nonzero number reads as true, while WriteRecord only ever writes 0 or 1.
      parsed.attached = number != 0;
    } else if (key == "MarkedForDelete") {
      ok = ParseNumber(value, &number);
      parsed.marked_for_delete = number != 0;
    }
    if (!ok) return false;
  }
  // The stored name must match the requested name, so a record copied under another file name is
  // refused.
  if (!have_name || parsed.config.name != name) return false;
  // status.service_type is not stored on its own; it is always taken from the config's Type line.
  parsed.status.service_type = parsed.config.service_type;
  *record = parsed;
  return true;
}

bool WriteRecord(const std::string& root, const ServiceRecord& record) {
  std::string text;
  AppendLine(text, "Name", record.config.name);
  AppendLine(text, "DisplayName", record.config.display_name);
  AppendLine(text, "ProgramPath", record.config.program_path);
  AppendLine(text, "Type", record.config.service_type);
  AppendLine(text, "StartType", record.config.start_type);
  AppendLine(text, "ErrorControl", record.config.error_control);
  AppendLine(text, "State", record.status.current_state);
  AppendLine(text, "ControlsAccepted", record.status.controls_accepted);
  AppendLine(text, "Win32ExitCode", record.status.win32_exit_code);
  AppendLine(text, "ServiceExitCode", record.status.service_specific_exit_code);
  AppendLine(text, "CheckPoint", record.status.checkpoint);
  AppendLine(text, "WaitHint", record.status.wait_hint);
  AppendLine(text, "ProcessId", record.status.process_id);
  AppendLine(text, "ProcessStartTime", record.process_start_time);
  AppendLine(text, "Attached", record.attached ? 1 : 0);
  AppendLine(text, "MarkedForDelete", record.marked_for_delete ? 1 : 0);
  // Written in one replace, so a concurrent reader sees either the old record or the new one,
  // never a mix.
  return ReplaceFileAtomically(RecordPath(root, record.config.name), text);
}

bool RemoveRecord(const std::string& root, const std::string& name) {
  // The socket's removal result is ignored; only the record decides the result, and an already
  // missing record counts as removed.
  unlink(SocketPath(root, name).c_str());
  return unlink(RecordPath(root, name).c_str()) == 0 || errno == ENOENT;
}

std::vector<std::string> RecordNames(const std::string& root) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an unreadable root the error_code overload yields no entries, so the result is simply
  // empty.
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    const std::string file = entry.path().filename().string();
    const std::string_view suffix = kRecordSuffix;
    // A file named just ".service" is skipped by the <= check, since its name part would be empty.
    if (file.size() <= suffix.size() ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string name = file.substr(0, file.size() - suffix.size());
    if (IsValidServiceName(name)) names.push_back(name);
  }
  // Sorted so callers get a stable order that does not depend on directory order.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Reads the state letter and start time of /proc/<pid>/stat; false when unreadable.
bool ReadProcessStat(pid_t pid, char* state, uint64_t* start_time) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
  std::string text;
  if (!ReadWholeFile(path, text)) return false;
  // The command name may hold blanks and parentheses: fields follow the last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::vector<std::string> fields;
  size_t pos = close + 1;
  // Stops after 20 fields because the start time is the 20th field after ')'. pos is left on the
  // blank, and the inner skip passes it in the next round.
  while (pos < text.size() && fields.size() < 20) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    const size_t end = text.find(' ', pos);
    fields.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end;
  }
  // Field 3 is the state, field 22 the start time.
  if (fields.size() < 20 || fields[0].empty()) return false;
  *state = fields[0][0];
  return ParseNumber(fields[19], start_time);
}

}  // namespace

uint64_t ProcessStartTime(pid_t pid) {
  char state = 0;
  uint64_t start_time = 0;
  // An unreadable stat, such as a process that is gone, gives 0, which ProcessIsAlive treats as no
  // start time to compare.
  if (!ReadProcessStat(pid, &state, &start_time)) return 0;
  return start_time;
}

bool ProcessIsAlive(pid_t pid, uint64_t start_time) {
  // kill() with pid 0 or a negative pid addresses process groups, so such pids count as dead
  // before any probe.
  if (pid <= 0) return false;
  char state = 0;
  uint64_t actual_start = 0;
  if (ReadProcessStat(pid, &state, &actual_start)) {
    // A zombie has ended; nobody may reap it when its parent is gone.
    if (state == 'Z' || state == 'X') return false;
    // A start_time of 0 skips the comparison. Otherwise a pid reused by a newer process shows a
    // different start time and counts as dead.
    return start_time == 0 || actual_start == start_time;
  }
  // Without a readable stat, signal 0 only probes existence; EPERM means the process exists but
  // may not be signalled by this one.
  return kill(pid, 0) == 0 || errno == EPERM;
}

bool ReadFully(int fd, void* buffer, size_t size, std::chrono::milliseconds timeout) {
  // One deadline spans all reads, so the timeout bounds the whole transfer, not each chunk.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char* data = static_cast<char*>(buffer);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    // The time left is recomputed each round and clamped at 0, so after the deadline poll returns
    // at once and the read fails.
    const int ready = poll(&entry, 1, left.count() < 0 ? 0 : static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = read(fd, data, size);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A read returning 0 is end of file before all size bytes arrived.
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool SendFully(int fd, const void* buffer, size_t size) {
  const char* data = static_cast<const char*>(buffer);
  while (size > 0) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE signal.
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

void MarkStopped(ServiceRecord* record, uint32_t win32_exit_code) {
  record->status.current_state = kServiceStopped;
  record->status.controls_accepted = 0;
  record->status.checkpoint = 0;
  record->status.wait_hint = 0;
  record->status.win32_exit_code = win32_exit_code;
  // A service-specific exit code is kept only when the win32 code points to it; otherwise it is
  // cleared.
  if (win32_exit_code != kErrorServiceSpecificError) record->status.service_specific_exit_code = 0;
  record->status.process_id = 0;
  record->process_start_time = 0;
  record->attached = false;
}

bool SettleDeadProcess(const std::string& root, ServiceRecord* record) {
  // Liveness is probed only for a record not already stopped.
  const bool dead =
      record->status.current_state != kServiceStopped &&
      !ProcessIsAlive(static_cast<pid_t>(record->status.process_id), record->process_start_time);
  // A record marked for deletion is removed once it is stopped or its process is dead; false tells
  // the caller the record no longer exists.
  if (record->status.current_state == kServiceStopped || dead) {
    if (record->marked_for_delete) {
      RemoveRecord(root, record->config.name);
      return false;
    }
  }
  if (dead) {
    MarkStopped(record, kErrorProcessAborted);
    // The dead process can no longer answer on its socket, so the socket file is removed along
    // with the status update.
    unlink(SocketPath(root, record->config.name).c_str());
    WriteRecord(root, *record);
  }
  return true;
}

}  // namespace platform::service_internal
