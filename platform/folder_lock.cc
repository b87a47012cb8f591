/*
 * Opens a path and takes its exclusive flock, retrying calls cut short by signals. FolderLock
 * opens a folder read-only and holds that lock from its construction until its destruction.
 */
#include "platform/folder_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

int LockExclusively(const std::string& path, int open_flags) {
  int fd;
  do {
    fd = open(path.c_str(), open_flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int locked;
  do {
    locked = flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // On failure, closing the descriptor leaves nothing open; the caller sees only -1.
    close(fd);
    return -1;
  }
  return fd;
}

void ReleaseLock(int fd) {
  if (fd < 0) return;
  flock(fd, LOCK_UN);
  close(fd);
}

FolderLock::FolderLock(const std::string& folder)
    : fd_(LockExclusively(folder, O_RDONLY | O_DIRECTORY)) {}

FolderLock::~FolderLock() { ReleaseLock(fd_); }

}  // namespace platform
