#include "platform/file_set_replacement.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "platform/files.h"

namespace platform {
namespace {

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

}  // namespace

FileSetReplacement::~FileSetReplacement() {
  if (!committed_) RemoveLeftovers();
}

bool FileSetReplacement::Stage(const std::string& path, std::string_view content,
                               FileAccess access) {
  if (failed_ || committed_) return false;
  std::string temporary = CurrentFileOperations().WriteTemporaryFile(path, content, access);
  if (temporary.empty()) {
    failed_ = true;
    return false;
  }
  staged_.push_back({path, std::move(temporary), {}});
  return true;
}

bool FileSetReplacement::Commit() {
  if (committed_) return false;
  committed_ = true;
  FileOperations& files = CurrentFileOperations();
  bool ready = !failed_;
  for (Staged& file : staged_) {
    if (!ready) break;
    ready = files.SyncFile(file.temporary);
  }
  for (Staged& file : staged_) {
    if (!ready) break;
    std::error_code error;
    if (std::filesystem::exists(file.target, error)) {
      file.backup = files.LinkBackup(file.target);
      ready = !file.backup.empty();
    }
  }
  size_t renamed = 0;
  while (ready && renamed < staged_.size()) {
    Staged& file = staged_[renamed];
    ready = files.Rename(file.temporary, file.target);
    if (ready) {
      file.temporary.clear();
      ++renamed;
    }
  }
  if (!ready) Undo(renamed);

  std::set<std::string> folders;
  for (const Staged& file : staged_) folders.insert(FolderOf(file.target));
  bool flushed = true;
  for (const std::string& folder : folders) {
    if (renamed > 0 && !files.SyncFolder(folder)) flushed = false;
  }
  RemoveLeftovers();
  return ready && flushed;
}

std::vector<std::string> FileSetReplacement::Targets() const {
  std::vector<std::string> targets;
  for (const Staged& file : staged_) targets.push_back(file.target);
  return targets;
}

void FileSetReplacement::Undo(size_t count) {
  FileOperations& files = CurrentFileOperations();
  while (count-- > 0) {
    Staged& file = staged_[count];
    if (file.backup.empty()) {
      files.Remove(file.target);
    } else {
      // A backup that cannot go back stays on the disk: it is the previous content's only copy.
      files.Rename(file.backup, file.target);
      file.backup.clear();
    }
  }
}

void FileSetReplacement::RemoveLeftovers() {
  FileOperations& files = CurrentFileOperations();
  for (Staged& file : staged_) {
    if (!file.temporary.empty()) files.Remove(file.temporary);
    if (!file.backup.empty()) files.Remove(file.backup);
    file.temporary.clear();
    file.backup.clear();
  }
}

}  // namespace platform
