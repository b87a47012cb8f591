#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

// The one place where a system call's -1/errno becomes a result: retries calls cut short by a
// signal and returns the call's own result (-1 with errno set on failure).
template <typename Call>
auto RetryInterrupted(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// Closes the descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);  // no retry on EINTR: the descriptor is gone either way
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports whether the last writes reached the file.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0 || errno == EINTR;
  }

 private:
  int fd_;
};

// What a failed open or stat means for the caller.
FileStatus StatusAfterFailure() {
  return errno == ENOENT || errno == ENOTDIR ? FileStatus::kMissing : FileStatus::kFailed;
}

int OpenFile(const std::string& path, int flags, mode_t mode = 0) {
  return RetryInterrupted([&] { return open(path.c_str(), flags | O_CLOEXEC, mode); });
}

// Writes all bytes, continuing after partial writes.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = RetryInterrupted([&] { return write(fd, bytes.data(), bytes.size()); });
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool ReadAll(int fd, std::string& content) {
  content.clear();
  char buffer[16384];
  for (;;) {
    ssize_t got = RetryInterrupted([&] { return read(fd, buffer, sizeof buffer); });
    if (got < 0) return false;
    if (got == 0) return true;
    content.append(buffer, static_cast<size_t>(got));
  }
}

FileVersion VersionOf(const struct stat& info) {
  FileVersion version;
  version.device = info.st_dev;
  version.inode = info.st_ino;
  version.size = info.st_size;
  version.modified_ns = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
  version.changed_ns = int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec;
  return version;
}

// Stores the text of errno in `failure` (when given) and returns false.
bool Failed(std::string* failure) {
  if (failure != nullptr) *failure = std::strerror(errno);
  return false;
}

// A temporary file beside its target is named <target>.tmp-XXXXXX (mkostemp fills the X).
constexpr std::string_view kTemporarySuffix = ".tmp-";
constexpr std::string_view kTemporaryPattern = "XXXXXX";

mode_t CreationMode(FileAccess access) { return access == FileAccess::kOwnerOnly ? 0600 : 0644; }

// Writes a new temporary file beside `target`; its path, or "" with nothing left behind.
std::string WriteTemporaryBeside(const std::string& target, std::string_view content,
                                 FileAccess access) {
  mode_t mode = CreationMode(access);
  struct stat old_info;
  if (access == FileAccess::kShared &&
      RetryInterrupted([&] { return stat(target.c_str(), &old_info); }) == 0 &&
      S_ISREG(old_info.st_mode)) {
    mode = old_info.st_mode & 07777;
  }
  std::string temp_name = target;
  temp_name.append(kTemporarySuffix).append(kTemporaryPattern);
  std::vector<char> temp(temp_name.begin(), temp_name.end());
  temp.push_back('\0');
  Descriptor file(RetryInterrupted([&] { return mkostemp(temp.data(), O_CLOEXEC); }));
  if (!file.valid()) return {};
  bool ok = fchmod(file.get(), mode) == 0 && WriteAll(file.get(), content);
  ok = file.Close() && ok;
  if (!ok) {
    unlink(temp.data());
    return {};
  }
  return temp.data();
}

bool SyncPath(const std::string& path, int flags) {
  Descriptor file(OpenFile(path, flags));
  return file.valid() && RetryInterrupted([&] { return fsync(file.get()); }) == 0 && file.Close();
}

class PosixFileOperations : public FileOperations {
 public:
  std::string WriteTemporaryFile(const std::string& target, std::string_view content,
                                 FileAccess access) override {
    return WriteTemporaryBeside(target, content, access);
  }

  // Many files go in one flush of their file system: thousands of fsyncs each wait for
  // their own journal commit.
  bool SyncFiles(const std::vector<std::string>& paths) override {
    if (paths.size() == 1) return SyncPath(paths.front(), O_RDONLY);
    if (paths.empty()) return true;
    Descriptor file(OpenFile(paths.front(), O_RDONLY));
    return file.valid() && RetryInterrupted([&] { return syncfs(file.get()); }) == 0 &&
           file.Close();
  }

  std::string LinkBackup(const std::string& target) override {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string backup =
          target + ".old-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
      if (link(target.c_str(), backup.c_str()) == 0) return backup;
      if (errno != EEXIST) break;  // a leftover of an earlier process: take the next name
    }
    return {};
  }

  bool Rename(const std::string& from, const std::string& to) override {
    return rename(from.c_str(), to.c_str()) == 0;
  }

  bool Remove(const std::string& path) override {
    return unlink(path.c_str()) == 0 || errno == ENOENT;
  }

  bool SyncFolder(const std::string& folder) override {
    return SyncPath(folder, O_RDONLY | O_DIRECTORY);
  }

  bool ReadFile(const std::string& path, std::string& content) override {
    return ReadWholeFile(path, content);
  }
};

// The changes at the end of a path's file: appends, and cuts of bytes off its end. In a fixed
// table like the locks (unrelated paths may share a slot: a reader then waits for, or looks
// again after, a change it did not need to).
struct EndChanges {
  // Held across each append's write and its take-back, and across each cut, so that while a
  // reader holds it the slot's files hold no bytes that are about to go. The innermost lock:
  // nothing else is locked or called out to while it is held.
  std::mutex lock;
  // Counted under `lock` once the bytes are off.
  std::atomic<uint64_t> cuts{0};
};

EndChanges& EndChangesOf(const std::string& path) {
  constexpr size_t kSlotCount = 256;
  // Never destroyed: a detached thread may still append while the process ends.
  static auto* slots = new EndChanges[kSlotCount];
  return slots[std::hash<std::string>{}(path) % kSlotCount];
}

// The first LF in [from, end), or nullptr.
const char* FindLineFeed(const char* from, const char* end) {
  return static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(end - from)));
}

// What the file holds where a reader found bytes.
struct Found {
  size_t same = 0;    // how many of the bytes, from the first
  bool more = false;  // all of them, and more bytes after them
};

// Looks `bytes` up in the file at `offset` under the slot's lock: it waits for an append under
// way, and bytes that a take-back is about to cut never pass for the file's. Held only for the
// look-up, which does not depend on a quiet moment among the slot's other paths.
Found LookUp(EndChanges& changes, int fd, std::string_view bytes, off_t offset) {
  char buffer[16384];
  Found found;
  const std::lock_guard<std::mutex> lock(changes.lock);
  while (found.same < bytes.size()) {
    const size_t wanted = std::min(bytes.size() - found.same, sizeof buffer);
    const off_t at = offset + static_cast<off_t>(found.same);
    const ssize_t got = RetryInterrupted([&] { return pread(fd, buffer, wanted, at); });
    if (got <= 0) return found;
    const char* const differs =
        std::mismatch(buffer, buffer + got, bytes.data() + found.same).first;
    found.same += static_cast<size_t>(differs - buffer);
    if (differs != buffer + got) return found;
  }
  const off_t after = offset + static_cast<off_t>(bytes.size());
  found.more = RetryInterrupted([&] { return pread(fd, buffer, 1, after); }) == 1;
  return found;
}

std::atomic<FileOperations*>& InstalledFileOperations() {
  static std::atomic<FileOperations*> installed{nullptr};
  return installed;
}

}  // namespace

bool AppendToFile(const std::string& path, std::string_view bytes, FileAccess access,
                  std::string* failure) {
  Descriptor file(OpenFile(path, O_WRONLY | O_APPEND | O_CREAT, CreationMode(access)));
  if (!file.valid()) return Failed(failure);
  if (bytes.empty()) return true;
  // Held until the bytes are whole or cut off again: readers look bytes up under it.
  EndChanges& changes = EndChangesOf(path);
  const std::lock_guard<std::mutex> lock(changes.lock);
  // One write, so that concurrent appenders never interleave.
  const ssize_t written =
      RetryInterrupted([&] { return write(file.get(), bytes.data(), bytes.size()); });
  if (written == static_cast<ssize_t>(bytes.size())) return true;
  if (written < 0) return Failed(failure);
  // A short write: the file system took only part of the bytes. Trying the rest once tells
  // why (and completes the append when space has come back, provided no one wrote between).
  const off_t end = lseek(file.get(), 0, SEEK_CUR);
  const off_t start = end - written;
  const std::string_view rest = bytes.substr(static_cast<size_t>(written));
  const ssize_t more =
      RetryInterrupted([&] { return write(file.get(), rest.data(), rest.size()); });
  const int error = more < 0 ? errno : ENOSPC;
  const off_t last_end = more > 0 ? lseek(file.get(), 0, SEEK_CUR) : end;
  const bool contiguous = more <= 0 || last_end - more == end;
  if (contiguous && more == static_cast<ssize_t>(rest.size())) return true;
  // Cut our bytes off again, but never bytes that another writer appended among or after them.
  struct stat info;
  if (contiguous && fstat(file.get(), &info) == 0 && info.st_size == last_end) {
    RetryInterrupted([&] { return ftruncate(file.get(), start); });
    // Counted once done: a reader that met the bytes before sees the count change after.
    changes.cuts.fetch_add(1);
  }
  errno = error;
  return Failed(failure);
}

bool TruncateFile(const std::string& path, int64_t length, std::string* failure) {
  EndChanges& changes = EndChangesOf(path);
  const std::lock_guard<std::mutex> lock(changes.lock);
  const int result =
      RetryInterrupted([&] { return truncate(path.c_str(), static_cast<off_t>(length)); });
  changes.cuts.fetch_add(1);  // as in AppendToFile
  return result == 0 || Failed(failure);
}

LastLineCut CutPartialLastLine(const std::string& path, std::string* failure) {
  Descriptor file(OpenFile(path, O_RDONLY | O_NONBLOCK));
  if (!file.valid()) {
    if (StatusAfterFailure() == FileStatus::kMissing) return LastLineCut::kMissing;
    Failed(failure);
    return LastLineCut::kFailed;
  }
  struct stat info;
  if (fstat(file.get(), &info) != 0) {
    Failed(failure);
    return LastLineCut::kFailed;
  }
  if (!S_ISREG(info.st_mode)) {
    if (failure != nullptr) *failure = "not a regular file";
    return LastLineCut::kFailed;
  }
  // Back from the end a block at a time, to the last LF.
  char block[4096];
  off_t whole = 0;  // the length up to and including the last LF
  for (off_t end = info.st_size; end > 0;) {
    const off_t start = end > static_cast<off_t>(sizeof block) ? end - sizeof block : 0;
    const size_t length = static_cast<size_t>(end - start);
    const ssize_t got = RetryInterrupted([&] { return pread(file.get(), block, length, start); });
    if (got != static_cast<ssize_t>(length)) {
      if (got >= 0) errno = EIO;
      Failed(failure);
      return LastLineCut::kFailed;
    }
    const void* lf = memrchr(block, '\n', length);
    if (lf != nullptr) {
      whole = start + (static_cast<const char*>(lf) - block) + 1;
      break;
    }
    end = start;
  }
  if (whole == info.st_size) return LastLineCut::kNone;
  return TruncateFile(path, whole, failure) ? LastLineCut::kCut : LastLineCut::kFailed;
}

bool OverwriteFile(const std::string& path, std::string_view bytes, std::string* failure) {
  Descriptor file(OpenFile(path, O_WRONLY));
  if (!file.valid()) return Failed(failure);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = RetryInterrupted([&] {
      return pwrite(file.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    });
    if (written <= 0) return Failed(failure);
    done += static_cast<size_t>(written);
  }
  struct stat info;
  if (fstat(file.get(), &info) != 0) return Failed(failure);
  if (info.st_size > static_cast<off_t>(bytes.size()) &&
      RetryInterrupted([&] { return ftruncate(file.get(), static_cast<off_t>(bytes.size())); }) !=
          0) {
    return Failed(failure);
  }
  return file.Close() || Failed(failure);
}

bool CreateFolderChain(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return std::filesystem::is_directory(path, error);
}

bool ReplaceFileAtomically(const std::string& path, std::string_view content, FileAccess access) {
  FileOperations& files = CurrentFileOperations();
  const std::string temp = files.WriteTemporaryFile(path, content, access);
  if (temp.empty()) return false;
  if (files.Rename(temp, path)) return true;
  files.Remove(temp);
  return false;
}

int RemoveLeftoverTemporaryFiles(const std::string& path) {
  const std::filesystem::path target(path);
  const std::string prefix = target.filename().string() + std::string(kTemporarySuffix);
  std::error_code error;
  std::filesystem::directory_iterator entries(target.parent_path(), error);
  int removed = 0;
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (name.size() == prefix.size() + kTemporaryPattern.size() &&
        name.compare(0, prefix.size(), prefix) == 0 && entries->is_regular_file(error) &&
        std::filesystem::remove(entries->path(), error)) {
      ++removed;
    }
  }
  return removed;
}

bool ReadWholeFile(const std::string& path, std::string& content) {
  FileVersion version;
  return ReadFileWithVersion(path, content, version) == FileStatus::kFound;
}

FileStatus GetFileVersion(const std::string& path, FileVersion& version) {
  struct stat info;
  if (RetryInterrupted([&] { return stat(path.c_str(), &info); }) != 0) {
    return StatusAfterFailure();
  }
  if (!S_ISREG(info.st_mode)) return FileStatus::kFailed;
  version = VersionOf(info);
  return FileStatus::kFound;
}

FileStatus ReadFileWithVersion(const std::string& path, std::string& content,
                               FileVersion& version) {
  // Non-blocking, so that a FIFO in a file's place fails here instead of waiting for a writer.
  Descriptor file(OpenFile(path, O_RDONLY | O_NONBLOCK));
  if (!file.valid()) return StatusAfterFailure();
  struct stat info;
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return FileStatus::kFailed;
  if (!ReadAll(file.get(), content)) return FileStatus::kFailed;
  version = VersionOf(info);
  return FileStatus::kFound;
}

FileOperations& CurrentFileOperations() {
  static PosixFileOperations system_operations;
  FileOperations* installed = InstalledFileOperations().load();
  return installed != nullptr ? *installed : system_operations;
}

FileOperations* InstallFileOperations(FileOperations* operations) {
  return InstalledFileOperations().exchange(operations);
}

FaultInjectingFileOperations::FaultInjectingFileOperations(int failing_step, std::string unreadable)
    : failing_step_(failing_step),
      unreadable_(std::move(unreadable)),
      next_(&CurrentFileOperations()),
      previous_(InstallFileOperations(this)) {}

FaultInjectingFileOperations::~FaultInjectingFileOperations() { InstallFileOperations(previous_); }

std::string FaultInjectingFileOperations::WriteTemporaryFile(const std::string& target,
                                                             std::string_view content,
                                                             FileAccess access) {
  return Fails() ? std::string() : next_->WriteTemporaryFile(target, content, access);
}

bool FaultInjectingFileOperations::SyncFiles(const std::vector<std::string>& paths) {
  return !Fails() && next_->SyncFiles(paths);
}

std::string FaultInjectingFileOperations::LinkBackup(const std::string& target) {
  return Fails() ? std::string() : next_->LinkBackup(target);
}

bool FaultInjectingFileOperations::Rename(const std::string& from, const std::string& to) {
  return !Fails() && next_->Rename(from, to);
}

bool FaultInjectingFileOperations::Remove(const std::string& path) { return next_->Remove(path); }

bool FaultInjectingFileOperations::SyncFolder(const std::string& folder) {
  return !Fails() && next_->SyncFolder(folder);
}

bool FaultInjectingFileOperations::ReadFile(const std::string& path, std::string& content) {
  return path != unreadable_ && next_->ReadFile(path, content);
}

bool FileLineReader::ForEachLine(const std::string& path, const Visit& visit) {
  Descriptor file(OpenFile(path, O_RDONLY));
  if (!file.valid()) return false;
  struct stat info;
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (!chunk_) chunk_ = std::make_unique<char[]>(kChunkSize);
  char* const chunk = chunk_.get();
  EndChanges& changes = EndChangesOf(path);
  off_t chunk_end = 0;     // the file offset just past the bytes in the chunk
  size_t held = 0;         // an unfinished line, at the front of the chunk
  uint64_t held_cuts = 0;  // the cuts counted before the read that brought its first byte
  bool overlong = false;   // within a line longer than a chunk
  for (;;) {
    const uint64_t cuts_before = changes.cuts.load();
    const ssize_t got =
        RetryInterrupted([&] { return read(file.get(), chunk + held, kChunkSize - held); });
    if (got < 0) return true;
    if (got == 0) {
      if (held == 0) return true;
      // The end of the file may be the first part of an append under way, or bytes that are cut
      // off again: the file says which once no change is under way.
      const std::string_view last(chunk, held);
      const Found found = LookUp(changes, file.get(), last, chunk_end - static_cast<off_t>(held));
      if (found.same < held) return true;
      if (found.more) continue;
      visit(last, LineEnd::kEndOfFile);
      return true;
    }
    const uint64_t cuts_after = changes.cuts.load();
    chunk_end += got;
    const char* const end = chunk + held + got;
    // Lines read while a cut was counted are the file's as far as it still holds them.
    const char* kept_end = end;
    if ((held > 0 ? held_cuts : cuts_before) != cuts_after) {
      const void* last_lf = memrchr(chunk + held, '\n', static_cast<size_t>(got));
      if (last_lf != nullptr) {
        const std::string_view lines(chunk, static_cast<const char*>(last_lf) + 1 - chunk);
        kept_end = chunk + LookUp(changes, file.get(), lines, chunk_end - (end - chunk)).same;
      }
    }
    const char* line = chunk;
    for (const char* lf = FindLineFeed(chunk + held, end); lf != nullptr;
         lf = FindLineFeed(lf + 1, end)) {
      if (overlong) {
        overlong = false;
      } else {
        // A line the file no longer holds: it ends before it.
        if (lf >= kept_end) return true;
        const std::string_view whole(line, static_cast<size_t>(lf - line));
        if (!visit(whole, LineEnd::kLineFeed)) return true;
      }
      line = lf + 1;
    }
    if (line != chunk || held == 0) held_cuts = cuts_before;
    held = static_cast<size_t>(end - line);
    if (held == kChunkSize || overlong) {
      // Only the end of such a line is needed, to know where the next one starts.
      overlong = true;
      held = 0;
    } else if (line != chunk) {
      std::memmove(chunk, line, held);
    }
  }
}

bool ShareChangeSlotForTesting(const std::string& a, const std::string& b) {
  return &EndChangesOf(a) == &EndChangesOf(b);
}

std::mutex& DataFileLock(const std::string& path) {
  constexpr size_t kLockCount = 256;
  // Never destroyed: a lock may still be taken by a detached thread while the process ends.
  static auto* locks = new std::mutex[kLockCount];
  return locks[std::hash<std::string>{}(path) % kLockCount];
}

}  // namespace platform
