// Replaces several files of one folder as one: all of the new contents, or none, even when the
// process dies in the middle.
//
// Stage writes each new content completely to a temporary file beside its target. Commit
// flushes every temporary file to the disk and gives every existing target a backup name.
// When it replaces more than one file, it then writes and flushes a journal in the folder that
// names every target, its backup and its temporary file, and only then renames the temporary
// files into place, in the order they were staged, and flushes the folder. The journal goes
// (and its removal is flushed) before the backups do. When any step fails, every file already
// replaced is put back from its backup (a file that did not exist is removed again), so each
// target holds exactly its previous content. A single file needs no journal: when its rename
// cannot be undone, nothing can roll it back, so it has taken effect and its backup goes.
//
// A process that died during a commit leaves its journal behind: RollBackInterrupted puts every
// target it names back from its backup, then removes the journal and every temporary and
// backup name. A journal whose targets could not all be put back, or that cannot be read,
// stays with everything it names, for the next try. Temporary and backup names that no journal
// names (a death before the journal was written, or while the backups were being removed) are
// otherwise removed by RemoveStrayFiles. Callers that save and read such a folder hold its
// FolderLock around both, so that no reader sees the renames half done and no one rolls back a
// running commit.
//
// A commit makes this process's profile reads see every target as it now is.
//
// Every file step goes through CurrentFileOperations(). An object belongs to one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace platform {

class FileSetReplacement {
 public:
  FileSetReplacement() = default;
  // Removes the temporary files of a set that was not committed.
  ~FileSetReplacement();
  FileSetReplacement(const FileSetReplacement&) = delete;
  FileSetReplacement& operator=(const FileSetReplacement&) = delete;

  // Writes `content` to a temporary file for `path` (mode as FileOperations says). False when
  // it could not be written, or `path` lies in another folder than the first target: the set
  // has then failed, and Commit changes nothing.
  bool Stage(const std::string& path, std::string_view content,
             FileAccess access = FileAccess::kShared);

  // Puts every staged file in place (see the top). True when all of them are in place and no
  // journal can roll them back (also for a single file whose rename could not be undone after
  // its folder flush failed); false with every target as before otherwise (or, when even that
  // failed, with the journal left for RollBackInterrupted). A set commits once.
  bool Commit();

  // After a Commit that returned true: false when a folder flush after the renames or after
  // the journal's removal failed, so that the disk may not hold the new names yet.
  bool Flushed() const { return flushed_; }

  // The targets staged so far, in staging order.
  std::vector<std::string> Targets() const;

  // Puts back every target named by the journal of a commit that did not finish in `folder`,
  // flushes the folder, removes the journal and every temporary and backup file. True only when
  // every target is back and the journal is gone. When a target cannot be put back (or the
  // folder not flushed), the journal stays with every name it gives, except the backups whose
  // targets are back; when a journal cannot be read (a read error, no permission, no regular
  // file), nothing at all is touched. Then `stays`, when given, receives the journal's path
  // (otherwise empty). The next call tries again.
  static bool RollBackInterrupted(const std::string& folder, std::string* stays = nullptr);

  // Removes the temporary and backup files of commits in `folder`. Only for a folder whose
  // commits the caller has locked out and where no journal stays (its backups may be the
  // previous contents' only copies).
  static void RemoveStrayFiles(const std::string& folder);

 private:
  struct Staged {
    std::string target;
    std::string temporary;  // holds the new content until the rename
    std::string backup;     // second name of the previous content; empty when there was none
  };

  // Writes and flushes the journal of the staged files; false when it is not in place.
  bool WriteJournal();
  // Removes the journal and flushes the folder (flushed_); false when the journal stays.
  bool RemoveJournal();
  // Puts back the first `count` replaced targets, newest first; false when one stayed.
  bool Undo(size_t count);
  // Removes every temporary and backup name that is still there.
  void RemoveLeftovers();

  std::string folder_;  // of every target
  std::vector<Staged> staged_;
  std::string journal_;  // path of the journal while it exists
  bool failed_ = false;
  bool committed_ = false;
  bool flushed_ = true;
};

}  // namespace platform
