#include "platform/profile_batch.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "platform/files.h"
#include "platform/profile_text.h"

namespace platform {

using profile_text::Trim;

namespace {

// The writer locks of profile paths, by path string: no two paths share one, so a thread may
// hold several. An entry lives while a batch holds or waits for it.
class WriterLocks {
 public:
  void Lock(const std::string& path) {
    std::unique_lock<std::mutex> guard(mutex_);
    Slot& slot = slots_[path];
    ++slot.users;
    slot.free.wait(guard, [&] { return !slot.held; });
    slot.held = true;
  }

  void Unlock(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = slots_.find(path);
    found->second.held = false;
    if (--found->second.users == 0) {
      slots_.erase(found);
    } else {
      found->second.free.notify_one();
    }
  }

 private:
  struct Slot {
    bool held = false;
    int users = 0;  // holding or waiting
    std::condition_variable free;
  };

  // Guarded by mutex_.
  std::mutex mutex_;
  std::unordered_map<std::string, Slot> slots_;
};

WriterLocks& Locks() {
  static auto* locks = new WriterLocks;  // never destroyed: writers may run during exit
  return *locks;
}

}  // namespace

ProfileBatch::ProfileBatch(std::string path, FileAccess access)
    : path_(std::move(path)), access_(access) {
  Locks().Lock(path_);
  std::string text;
  FileVersion version;
  switch (ReadFileWithVersion(path_, text, version)) {
    case FileStatus::kFound:
      document_ = profile_text::Document(text);
      break;
    case FileStatus::kMissing:
      break;
    case FileStatus::kFailed:
      readable_ = false;
      break;
  }
}

ProfileBatch::~ProfileBatch() { Locks().Unlock(path_); }

bool ProfileBatch::Write(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  if (!profile_text::IsWritable(section, key, value)) return false;
  if (document_.SetKey(section, key, value)) modified_ = true;
  written_ = true;
  return true;
}

void ProfileBatch::DeleteKey(std::string_view section, std::string_view key) {
  if (document_.DeleteKey(Trim(section), Trim(key))) written_ = modified_ = true;
}

void ProfileBatch::DeleteSection(std::string_view section) {
  if (document_.DeleteSection(Trim(section))) written_ = modified_ = true;
}

std::vector<std::string> ProfileBatch::SectionNames() const { return document_.SectionNames(); }

bool ProfileBatch::NeedsStoring() const {
  // A shared file that would get its own bytes again keeps them; a secret file is replaced
  // even then, which narrows its mode.
  return written_ && (access_ == FileAccess::kOwnerOnly || modified_);
}

bool ProfileBatch::StageInto(FileSetReplacement& set) const {
  if (!readable_) return false;
  if (!NeedsStoring()) return true;
  return set.Stage(path_, document_.Text(), access_);
}

bool ProfileBatch::Commit() const {
  if (!readable_) return false;
  if (!NeedsStoring()) return true;
  FileSetReplacement set;
  return StageInto(set) && set.Commit();
}

}  // namespace platform
