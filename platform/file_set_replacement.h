// Replaces several files as one: all of the new contents, or none.
//
// Stage writes each new content completely to a temporary file beside its target. Commit
// flushes every temporary file to the disk, gives every existing target a backup name, and
// only then renames the temporary files into place, in the order they were staged; then it
// flushes the folders. When any step fails before the last rename, every file already
// replaced is put back from its backup (a file that did not exist is removed again), so each
// target holds exactly its previous content. Callers put the file that commits the others
// last: once it is renamed, nothing is undone.
//
// A reader sees each file switch at its own rename. One that reads several of the files while
// Commit runs, or after a crash in the middle of the renames, can see some replaced and some
// not; the renames of one commit follow each other within microseconds.
//
// Every file step goes through CurrentFileOperations(). An object belongs to one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"

namespace platform {

class FileSetReplacement {
 public:
  FileSetReplacement() = default;
  // Removes the temporary files of a set that was not committed.
  ~FileSetReplacement();
  FileSetReplacement(const FileSetReplacement&) = delete;
  FileSetReplacement& operator=(const FileSetReplacement&) = delete;

  // Writes `content` to a temporary file for `path` (mode as FileOperations says). False when
  // it could not be written: the set has then failed, and Commit changes nothing.
  bool Stage(const std::string& path, std::string_view content,
             FileAccess access = FileAccess::kShared);

  // Puts every staged file in place (see the top). True when all of them are in place and
  // flushed. False with every target as before when a step before the last rename failed; false
  // with every target replaced when only the final folder flush failed. A set commits once.
  bool Commit();

  // The targets staged so far, in staging order.
  std::vector<std::string> Targets() const;

 private:
  struct Staged {
    std::string target;
    std::string temporary;  // holds the new content until the rename
    std::string backup;     // second name of the previous content; empty when there was none
  };

  // Puts back the first `count` replaced targets, newest first.
  void Undo(size_t count);
  // Removes every temporary and backup name that is still there.
  void RemoveLeftovers();

  std::vector<Staged> staged_;
  bool failed_ = false;
  bool committed_ = false;
};

}  // namespace platform
