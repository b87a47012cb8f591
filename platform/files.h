// File helpers that the data files rely on. No shell anywhere.
//
// - AppendToFile adds its bytes with one write to a file opened with O_APPEND, so lines of
//   concurrent writers (threads or processes) never interleave. An append is whole or absent:
//   the bytes of a short write (a full disk) are cut off again.
// - Appends and cuts (AppendToFile, TruncateFile) of a path hold the lock of its slot in a fixed
//   table (unrelated paths may share one) while they change the file: readers look bytes up
//   under it. It is the innermost lock: held only around the system calls of one change or
//   look-up, so it may be taken under DataFileLock and never waits for another lock.
// - ReplaceFileAtomically writes a temporary file beside the target and renames it over the
//   target: readers see the old or the new content, never a mix. Its steps go through
//   FileOperations.
// - OverwriteFile writes a small file's new content over the old in place, so that it needs no
//   new disk space; for content of a few bytes, which no crash can tear.
// - DataFileLock serialises the writers of one data-file path in this process. Readers take
//   none.
// - FileLineReader reads a file that appends may be growing, line by line and a bounded chunk
//   at a time; it never shows half of an append that AppendToFile is making, nor bytes that
//   AppendToFile or TruncateFile cut off again, and never leaves out a line that the file holds.
// - CutPartialLastLine cuts what follows a file's last LF, reading only the file's tail.
// - FileOperations are the steps of a replacement that must reach the disk (temporary file,
//   flush, backup name, rename, folder flush) and the reading of its journal, behind an
//   interface so that a test can make one of them fail (FaultInjectingFileOperations) or stop
//   the process between two of them.
//
// Every system call that an interrupting signal can cut short is retried inside; callers never
// see EINTR. All functions are safe from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// How a written file may be read: by everyone (mode 0644, or the mode of the file it
// replaces) or by its owner only (mode 0600, for files that hold secrets).
enum class FileAccess { kShared, kOwnerOnly };

// Appends `bytes` with one write; creates the file (mode 0644, or 0600 for kOwnerOnly) but
// not its folder. Returns false when the file cannot be opened or the bytes cannot all be
// written; then the file is cut back to its length before the append (unless another writer
// has appended since) and `failure`, when given, receives the system's error text. Holds the
// slot's lock from the write until the bytes are whole or cut off again.
bool AppendToFile(const std::string& path, std::string_view bytes,
                  FileAccess access = FileAccess::kShared, std::string* failure = nullptr);

// Cuts the file to its first `length` bytes, under the slot's lock; false (and `failure` set)
// when it cannot.
bool TruncateFile(const std::string& path, int64_t length, std::string* failure = nullptr);

enum class LastLineCut {
  kNone,     // the file is empty or ends in LF
  kCut,      // the bytes after its last LF (all, when it has none) were cut off
  kMissing,  // no file
  kFailed,   // it could not be read or cut, or is no regular file; `failure` says why
};

// Cuts a partial last line off the file (through TruncateFile), reading only the bytes after its
// last LF and the block that holds that LF. For a file that nothing appends to meanwhile.
LastLineCut CutPartialLastLine(const std::string& path, std::string* failure = nullptr);

// Writes `bytes` at the start of the existing file and cuts it to their length; never creates
// the file. False (and `failure` set) when the file cannot be opened or written.
bool OverwriteFile(const std::string& path, std::string_view bytes, std::string* failure = nullptr);

// Creates the folder and all missing parents; true when the folder exists afterwards.
bool CreateFolderChain(const std::string& path);

// Replaces the file's content atomically; false (and the old file untouched) on failure. The
// temporary file lies beside the target and is removed on failure; the folder is not created.
// The new file gets mode 0600 for kOwnerOnly; for kShared it keeps the mode of the file it
// replaces, or 0644 when there was none.
bool ReplaceFileAtomically(const std::string& path, std::string_view content,
                           FileAccess access = FileAccess::kShared);

// Removes the temporary files that replacements of `path` left when their process died
// between writing and renaming them. Returns how many were removed. Only for a path that no
// replacement is under way for.
int RemoveLeftoverTemporaryFiles(const std::string& path);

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

// The process-wide writers' lock of one path: always the same object for the same path.
// Locks come from a fixed table, so unrelated paths may share one and the table never grows
// with the files a long-running server touches; a caller therefore never holds two of them
// at once. Readers of the path take none.
std::mutex& DataFileLock(const std::string& path);

// Reads files line by line in chunks of kChunkSize bytes, so that a file of any size costs one
// chunk of memory, held while the reader lives. Appends to the file go on while it is read, and
// the lines they complete before the end is reached are read too. A last line without LF is
// visited unless it is part of an append still under way in this process; then the reader
// waits for that append (one write) and reads on. Bytes that AppendToFile or TruncateFile in
// this process cut off while they were read are never visited: lines read while a cut of the
// slot was counted are looked up in the file again, and when the file no longer holds one
// there, the reading of the file ends before it. The reader takes the slot's lock only for
// those look-ups (and for the one at a last line without LF), never while it calls `visit`:
// appends and cuts of other paths of the slot, however many, can make a look-up wait its turn
// but never end a read early.
//
// One object per reading thread; reuse it for the files of one request.
class FileLineReader {
 public:
  static constexpr size_t kChunkSize = 64 * 1024;

  // How a visited line ends in the file: with its LF, or at the file's end without one (a
  // line a crash may have torn: the caller decides whether it is whole).
  enum class LineEnd { kLineFeed, kEndOfFile };
  using Visit = std::function<bool(std::string_view line, LineEnd end)>;

  // Calls `visit` with every line of the file at `path` in order, without its LF (a CR before it
  // stays), until `visit` returns false. A line longer than a chunk is passed over. False when
  // the file cannot be opened or is no regular file; a read error ends the lines early and
  // still gives true.
  bool ForEachLine(const std::string& path, const Visit& visit);

 private:
  std::unique_ptr<char[]> chunk_;
};

// For tests: whether appends to and cuts of `a` and `b` go through one slot of the fixed table
// that FileLineReader looks at (unrelated paths may share one).
bool ShareChangeSlotForTesting(const std::string& a, const std::string& b);

// The steps of a file replacement that can fail. The system's implementation makes the calls;
// every step is safe from any thread.
class FileOperations {
 public:
  virtual ~FileOperations() = default;
  // Writes `content` to a new temporary file beside `target` (the folder is not created). Its
  // mode is 0600 for kOwnerOnly; for kShared that of `target`, or 0644 when there is none.
  // Returns the temporary file's path, or "" with nothing left behind.
  virtual std::string WriteTemporaryFile(const std::string& target, std::string_view content,
                                         FileAccess access) = 0;
  // Flushes the contents of the files, all on one file system, to the disk; true when they
  // are all there.
  virtual bool SyncFiles(const std::vector<std::string>& paths) = 0;
  // Gives the existing file `target` a second name beside it; that name, or "".
  virtual std::string LinkBackup(const std::string& target) = 0;
  // Puts `from` in the place of `to` in one step (rename); true when done.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // Removes the name `path`; true when it is gone. Called from several threads at once.
  virtual bool Remove(const std::string& path) = 0;
  // Flushes the folder's names (renames, new files) to the disk; true when done.
  virtual bool SyncFolder(const std::string& folder) = 0;
  // Reads the whole regular file `path` (a journal of replacements); false when it cannot be
  // opened or read, or is no regular file.
  virtual bool ReadFile(const std::string& path, std::string& content) = 0;
};

// The operations in force: the system's unless a test installed others.
FileOperations& CurrentFileOperations();

// Installs `operations` (not owned; nullptr restores the system's). Returns the previous ones.
// For tests that own every thread that replaces files.
FileOperations* InstallFileOperations(FileOperations* operations);

// Test operations: the `failing_step`-th step (counting from 1) of the kinds that can leave a
// replacement half done (write, file flush, backup name, rename, folder flush) fails, and so
// does every read of the file `unreadable` (as on a failing disk); every other call goes to the
// operations that were in force when this object was made. Removals and reads are not
// counted. Installs itself while it lives.
class FaultInjectingFileOperations : public FileOperations {
 public:
  // 0 makes no step fail (only counts); an empty `unreadable` makes no read fail.
  explicit FaultInjectingFileOperations(int failing_step, std::string unreadable = {});
  ~FaultInjectingFileOperations() override;
  FaultInjectingFileOperations(const FaultInjectingFileOperations&) = delete;
  FaultInjectingFileOperations& operator=(const FaultInjectingFileOperations&) = delete;

  // The counted steps seen so far, the failed one included.
  int steps() const { return steps_; }

  std::string WriteTemporaryFile(const std::string& target, std::string_view content,
                                 FileAccess access) override;
  bool SyncFiles(const std::vector<std::string>& paths) override;
  std::string LinkBackup(const std::string& target) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool Remove(const std::string& path) override;
  bool SyncFolder(const std::string& folder) override;
  bool ReadFile(const std::string& path, std::string& content) override;

 private:
  // Counts a step; true when it is the one to fail.
  bool Fails() { return ++steps_ == failing_step_; }

  const int failing_step_;
  const std::string unreadable_;
  std::atomic<int> steps_{0};
  FileOperations* next_;      // where the calls go
  FileOperations* previous_;  // installed again at the end
};

}  // namespace platform
