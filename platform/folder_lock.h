// An advisory lock on a folder, held across processes: flock on the folder itself, so no file
// is added to the folder. The programs that save and load the configuration take it, so that
// no reader sees a save half done and no program repairs a save that is still running.
//
// One holder at a time, also within one process: a thread must not take the lock of a folder
// that it already holds. A lock belongs to the thread that took it.
#pragma once

#include <string>

namespace platform {

// The one place that takes a lock across processes: opens `path` with `open_flags` (plus
// O_CLOEXEC; mode 0644 when O_CREAT makes it) and waits for its exclusive flock. Returns the
// descriptor that holds the lock, or -1 when the path cannot be opened or locked.
int LockExclusively(const std::string& path, int open_flags);
// Releases a lock that LockExclusively took and closes its descriptor; -1 is ignored. The
// explicit unlock matters while a forked child still shares the descriptor until it execs.
void ReleaseLock(int fd);

class FolderLock {
 public:
  // Waits until the folder's lock is free and takes it. A folder that cannot be opened (it
  // does not exist yet) is not locked: held() is false, and nothing waits.
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
