#include "platform/profile_batch.h"

#include "platform/files.h"
#include "platform/profile_cache.h"
#include "platform/profile_text.h"

namespace platform {

using profile_text::Trim;

ProfileBatch::ProfileBatch(std::string path, FileAccess access)
    : path_(std::move(path)), access_(access) {
  FileVersion version;
  switch (ReadFileWithVersion(path_, text_, version)) {
    case FileStatus::kFound:
      original_ = text_;
      break;
    case FileStatus::kMissing:
      text_.clear();
      break;
    case FileStatus::kFailed:
      text_.clear();
      readable_ = false;
      break;
  }
}

bool ProfileBatch::Write(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  if (!profile_text::IsWritable(section, key, value)) return false;
  profile_text::SetKey(text_, section, key, value);
  changed_ = true;
  return true;
}

void ProfileBatch::DeleteKey(std::string_view section, std::string_view key) {
  if (profile_text::DeleteKey(text_, Trim(section), Trim(key))) changed_ = true;
}

void ProfileBatch::DeleteSection(std::string_view section) {
  if (profile_text::DeleteSection(text_, Trim(section))) changed_ = true;
}

std::vector<std::string> ProfileBatch::SectionNames() const {
  std::vector<std::string> names;
  std::vector<std::string> folded_names;
  for (const profile_text::Line& line : profile_text::SplitLines(text_)) {
    if (line.kind != profile_text::LineKind::kSection) continue;
    std::string folded = profile_text::Folded(line.name);
    bool seen = false;
    for (const std::string& other : folded_names) seen = seen || other == folded;
    if (seen) continue;
    folded_names.push_back(std::move(folded));
    names.emplace_back(line.name);
  }
  return names;
}

bool ProfileBatch::NeedsStoring() const {
  // A shared file that would get its own bytes again keeps them; a secret file is replaced
  // even then, which narrows its mode.
  return changed_ && (access_ == FileAccess::kOwnerOnly || text_ != original_);
}

bool ProfileBatch::StageInto(FileSetReplacement& set) const {
  if (!readable_) return false;
  if (!NeedsStoring()) return true;
  return set.Stage(path_, text_, access_);
}

bool ProfileBatch::Commit() const {
  if (!readable_) return false;
  if (!NeedsStoring()) return true;
  FileSetReplacement set;
  return StageInto(set) && CommitProfileFiles(set);
}

bool CommitProfileFiles(FileSetReplacement& set) {
  const bool committed = set.Commit();
  for (const std::string& target : set.Targets()) profile_cache::Forget(target);
  return committed;
}

}  // namespace platform
