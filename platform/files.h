// File helpers that the data files rely on. No shell anywhere.
//
// - AppendToFile adds its bytes with one write to a file opened with O_APPEND, so lines of
//   concurrent writers (threads or processes) never interleave. An append is whole or absent:
//   the bytes of a short write (a full disk) are cut off again.
// - ReplaceFileAtomically writes a temporary file beside the target and renames it over the
//   target: readers see the old or the new content, never a mix.
// - DataFileLock gives the in-process reader/writer lock of one data-file path: appenders
//   take it exclusively, readers shared, so a reader never sees half a line and an append
//   never fails because a reader holds the file.
//
// Every system call that an interrupting signal can cut short is retried inside; callers never
// see EINTR. All functions are safe from any thread.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/profile.h"

namespace platform {

// Appends `bytes` with one write; creates the file (mode 0644, or 0600 for kOwnerOnly) but
// not its folder. Returns false when the file cannot be opened or the bytes cannot all be
// written; then the file is cut back to its length before the append (unless another writer
// has appended since) and `failure`, when given, receives the system's error text.
bool AppendToFile(const std::string& path, std::string_view bytes,
                  FileAccess access = FileAccess::kShared, std::string* failure = nullptr);

// Cuts the file to its first `length` bytes; false (and `failure` set) when it cannot.
bool TruncateFile(const std::string& path, int64_t length, std::string* failure = nullptr);

// Creates the folder and all missing parents; true when the folder exists afterwards.
bool CreateFolderChain(const std::string& path);

// Replaces the file's content atomically; false (and the old file untouched) on failure. The
// temporary file lies beside the target and is removed on failure; the folder is not created.
// The new file gets mode 0600 for kOwnerOnly; for kShared it keeps the mode of the file it
// replaces, or 0644 when there was none.
bool ReplaceFileAtomically(const std::string& path, std::string_view content,
                           FileAccess access = FileAccess::kShared);

// Reads the whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& content);

// What the file system says about one version of a file. Two equal versions of one path are
// taken to hold the same bytes (the change time cannot be set back by a writer).
struct FileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;  // since 1970
  int64_t changed_ns = 0;   // status change time, since 1970
  bool operator==(const FileVersion&) const = default;
};

enum class FileStatus { kFound, kMissing, kFailed };

// kFound with `version` filled when `path` names a regular file; kMissing when nothing is
// there; kFailed otherwise (not a regular file, no permission, ...).
FileStatus GetFileVersion(const std::string& path, FileVersion& version);

// Reads the whole file and the version it had before the bytes were read, so a change made
// during the read shows as a newer version. Results as GetFileVersion; `content` holds the
// bytes only on kFound.
FileStatus ReadFileWithVersion(const std::string& path, std::string& content, FileVersion& version);

// The process-wide reader/writer lock of one path: always the same object for the same path.
// Locks come from a fixed table, so unrelated paths may share one and the table never grows
// with the files a long-running server touches; a caller therefore never holds two of them
// at once.
std::shared_mutex& DataFileLock(const std::string& path);

}  // namespace platform
