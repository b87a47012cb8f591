#include "platform/file_set_replacement.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/profile_cache.h"
#include "platform/thread.h"

namespace platform {
namespace {

// The journal of a commit in the rename phase; written under a temporary name first, which
// counts as a journal too (what it names is then not replaced yet).
constexpr std::string_view kJournalName = ".replacement-journal";

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

std::string NameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

bool IsJournalName(std::string_view name) {
  return name == kJournalName ||
         (name.starts_with(kJournalName) && name.substr(kJournalName.size()).starts_with(".tmp-"));
}

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The names that FileOperations gives: "<target>.tmp-XXXXXX" and "<target>.old-<pid>-<n>".
bool IsTemporaryOrBackupName(std::string_view name) {
  const size_t temporary = name.rfind(".tmp-");
  if (temporary != std::string_view::npos && temporary > 0 && name.size() == temporary + 5 + 6) {
    return true;
  }
  const size_t backup = name.rfind(".old-");
  if (backup == std::string_view::npos || backup == 0) return false;
  const std::string_view number = name.substr(backup + 5);
  const size_t dash = number.find('-');
  return dash != std::string_view::npos && AllDigits(number.substr(0, dash)) &&
         AllDigits(number.substr(dash + 1));
}

// A name that a journal line may hold: one file of the journal's own folder.
bool IsPlainName(std::string_view name) {
  return name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\t\n\0", 4)) == std::string_view::npos;
}

std::vector<std::string> NamesIn(const std::string& folder, bool (*wanted)(std::string_view)) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (wanted(name)) names.push_back(name);
  }
  return names;
}

struct JournalLine {
  std::string target;
  std::string backup;  // empty: the target did not exist
  std::string temporary;
};

// Adds the complete lines of a journal to `lines`; a line cut short by a crash while it was
// written is left out (nothing that it names was renamed yet). False when the journal cannot be
// read.
bool ReadJournal(const std::string& path, std::vector<JournalLine>& lines) {
  std::string text;
  if (!CurrentFileOperations().ReadFile(path, text)) return false;
  size_t begin = 0;
  for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string_view line(text.data() + begin, end - begin);
    const size_t first = line.find('\t');
    const size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    JournalLine entry{std::string(line.substr(0, first)),
                      std::string(line.substr(first + 1, second - first - 1)),
                      std::string(line.substr(second + 1))};
    if (!IsPlainName(entry.target) || (!entry.backup.empty() && !IsPlainName(entry.backup)) ||
        (!entry.temporary.empty() && !IsPlainName(entry.temporary))) {
      continue;
    }
    lines.push_back(std::move(entry));
  }
  return true;
}

// Removes every path of `paths`, many in a few threads at once: where the file system discards
// the blocks it frees, each removal of a flushed file waits for the disk, which takes several
// such requests at a time.
void RemoveAll(const std::vector<std::string>& paths) {
  constexpr size_t kPathsPerThread = 256;
  constexpr size_t kMostThreads = 4;
  constexpr size_t kStackBytes = 64 * 1024;
  FileOperations& files = CurrentFileOperations();
  const size_t threads = std::clamp<size_t>(paths.size() / kPathsPerThread, 1, kMostThreads);
  const auto remove_every = [&](size_t first) {
    for (size_t i = first; i < paths.size(); i += threads) files.Remove(paths[i]);
  };
  std::vector<Thread> helpers;
  try {
    for (size_t first = 1; first < threads; ++first) {
      helpers.emplace_back(kStackBytes, [&remove_every, first] { remove_every(first); });
    }
  } catch (const std::exception&) {
    // No room for more threads: this one takes what no helper has.
  }
  remove_every(0);
  for (size_t first = helpers.size() + 1; first < threads; ++first) remove_every(first);
  for (Thread& helper : helpers) helper.Join();
}

}  // namespace

FileSetReplacement::~FileSetReplacement() {
  if (!committed_) RemoveLeftovers();
}

bool FileSetReplacement::Stage(const std::string& path, std::string_view content,
                               FileAccess access) {
  if (failed_ || committed_) return false;
  const std::string folder = FolderOf(path);
  if (!staged_.empty() && folder != folder_) failed_ = true;
  if (!IsPlainName(NameOf(path))) failed_ = true;
  std::string temporary =
      failed_ ? std::string() : CurrentFileOperations().WriteTemporaryFile(path, content, access);
  if (temporary.empty()) {
    failed_ = true;
    return false;
  }
  folder_ = folder;
  staged_.push_back({path, std::move(temporary), {}});
  return true;
}

bool FileSetReplacement::Commit() {
  if (committed_) return false;
  committed_ = true;
  FileOperations& files = CurrentFileOperations();
  bool ready = !failed_;
  if (ready) {
    std::vector<std::string> temporaries;
    for (const Staged& file : staged_) temporaries.push_back(file.temporary);
    ready = files.SyncFiles(temporaries);
  }
  for (Staged& file : staged_) {
    if (!ready) break;
    std::error_code error;
    if (std::filesystem::exists(file.target, error)) {
      file.backup = files.LinkBackup(file.target);
      ready = !file.backup.empty();
    }
  }
  // One rename is whole by itself; several need the journal, in case the process dies.
  if (ready && staged_.size() > 1) ready = WriteJournal();
  size_t renamed = 0;
  while (ready && renamed < staged_.size()) {
    Staged& file = staged_[renamed];
    ready = files.Rename(file.temporary, file.target);
    if (ready) {
      file.temporary.clear();
      ++renamed;
    }
  }
  const bool in_place = ready && (renamed == 0 || files.SyncFolder(folder_));
  bool undone = true;
  bool settled = true;
  if (!in_place) {
    undone = Undo(renamed);
    settled = undone && (renamed == 0 || files.SyncFolder(folder_));
  }
  // A single file has no journal: once its rename cannot be undone, nothing rolls it back.
  const bool took_effect = in_place || (!undone && journal_.empty());
  if (took_effect && !in_place) flushed_ = false;
  // A journal that stays (the previous contents could not all go back) is for the next load
  // to roll back, with the backups it names.
  if ((settled || took_effect) && RemoveJournal()) RemoveLeftovers();
  for (const Staged& file : staged_) profile_cache::Forget(file.target);
  // Once the journal is gone, nothing rolls the new contents back: they have taken effect.
  return took_effect && journal_.empty();
}

std::vector<std::string> FileSetReplacement::Targets() const {
  std::vector<std::string> targets;
  for (const Staged& file : staged_) targets.push_back(file.target);
  return targets;
}

bool FileSetReplacement::WriteJournal() {
  std::string text;
  for (const Staged& file : staged_) {
    text += NameOf(file.target) + '\t' + (file.backup.empty() ? "" : NameOf(file.backup)) + '\t' +
            NameOf(file.temporary) + '\n';
  }
  FileOperations& files = CurrentFileOperations();
  const std::string path = folder_ + "/" + std::string(kJournalName);
  const std::string temporary = files.WriteTemporaryFile(path, text, FileAccess::kShared);
  if (temporary.empty()) return false;
  if (!files.SyncFiles({temporary}) || !files.Rename(temporary, path)) {
    files.Remove(temporary);
    return false;
  }
  journal_ = path;
  return files.SyncFolder(folder_);
}

bool FileSetReplacement::RemoveJournal() {
  if (journal_.empty()) return true;
  FileOperations& files = CurrentFileOperations();
  if (!files.Remove(journal_)) return false;
  journal_.clear();
  flushed_ = files.SyncFolder(folder_);
  return true;
}

bool FileSetReplacement::Undo(size_t count) {
  FileOperations& files = CurrentFileOperations();
  bool undone = true;
  while (count-- > 0) {
    Staged& file = staged_[count];
    if (file.backup.empty()) {
      undone = files.Remove(file.target) && undone;
    } else if (files.Rename(file.backup, file.target)) {
      file.backup.clear();
    } else {
      undone = false;  // the backup stays: it is the previous content's only copy
    }
  }
  return undone;
}

void FileSetReplacement::RemoveLeftovers() {
  std::vector<std::string> paths;
  for (Staged& file : staged_) {
    if (!file.temporary.empty()) paths.push_back(std::move(file.temporary));
    if (!file.backup.empty()) paths.push_back(std::move(file.backup));
    file.temporary.clear();
    file.backup.clear();
  }
  RemoveAll(paths);
}

bool FileSetReplacement::RollBackInterrupted(const std::string& folder, std::string* stays) {
  if (stays != nullptr) stays->clear();
  const std::vector<std::string> journals = NamesIn(folder, IsJournalName);
  if (journals.empty()) return false;
  // A journal that cannot be read may name any file: until it can, nothing is touched.
  std::vector<JournalLine> lines;
  for (const std::string& journal : journals) {
    if (!ReadJournal(folder + "/" + journal, lines)) {
      if (stays != nullptr) *stays = folder + "/" + journal;
      return false;
    }
  }
  FileOperations& files = CurrentFileOperations();
  bool restored = true;
  std::vector<std::string> targets;
  for (const JournalLine& line : lines) {
    const std::string target = folder + "/" + line.target;
    targets.push_back(target);
    if (line.backup.empty()) {
      restored = files.Remove(target) && restored;
      continue;
    }
    // A backup that is gone was put back by a rollback that was itself cut short. One that is
    // still the target's other name stays after the rename, as a stray file.
    std::error_code error;
    const bool backup_left = std::filesystem::exists(folder + "/" + line.backup, error);
    if (error || (backup_left && !files.Rename(folder + "/" + line.backup, target))) {
      restored = false;
    }
  }
  // Until every previous content is back on the disk, the journals stay and so does every name
  // they give: each backup may be a previous content's only copy. Then the journals go, and
  // the temporary and backup files after them, those a journal cut short did not name too.
  bool rolled_back = restored && files.SyncFolder(folder);
  for (const std::string& journal : journals) {
    rolled_back = rolled_back && files.Remove(folder + "/" + journal);
  }
  if (rolled_back) {
    files.SyncFolder(folder);
    RemoveStrayFiles(folder);
  } else if (stays != nullptr) {
    for (const std::string& journal : journals) {
      std::error_code error;
      if (std::filesystem::exists(folder + "/" + journal, error) || error) {
        *stays = folder + "/" + journal;
        break;
      }
    }
  }
  for (const std::string& target : targets) profile_cache::Forget(target);
  return rolled_back;
}

void FileSetReplacement::RemoveStrayFiles(const std::string& folder) {
  FileOperations& files = CurrentFileOperations();
  for (const std::string& name : NamesIn(folder, IsTemporaryOrBackupName)) {
    files.Remove(folder + "/" + name);
  }
}

}  // namespace platform
