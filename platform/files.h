// File helpers that the data files rely on. No shell anywhere.
//
// - AppendToFile adds its bytes with one write to a file opened with O_APPEND, so lines of
//   concurrent writers (threads or processes) never interleave.
// - ReplaceFileAtomically writes a temporary file beside the target and renames it over the
//   target: readers see the old or the new content, never a mix.
// - DataFileLock gives the in-process reader/writer lock of one data-file path: appenders
//   take it exclusively, readers shared, so a reader never sees half a line and an append
//   never fails because a reader holds the file.
//
// All functions are safe from any thread.
#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/profile.h"

namespace platform {

// Appends `bytes` with one write; creates the file (mode 0644, or 0600 for kOwnerOnly) but
// not its folder. Returns false when the file cannot be opened or the write is short.
bool AppendToFile(const std::string& path, std::string_view bytes,
                  FileAccess access = FileAccess::kShared);

// Creates the folder and all missing parents; true when the folder exists afterwards.
bool CreateFolderChain(const std::string& path);

// Replaces the file's content atomically; false (and the old file untouched) on failure.
bool ReplaceFileAtomically(const std::string& path, std::string_view content,
                           FileAccess access = FileAccess::kShared);

// Reads the whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& content);

// The process-wide reader/writer lock of one path (the same object for the same path).
std::shared_mutex& DataFileLock(const std::string& path);

}  // namespace platform
