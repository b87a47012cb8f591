#include "platform/profile_batch.h"

#include "platform/files.h"
#include "platform/profile_text.h"

namespace platform {

using profile_text::Trim;

ProfileBatch::ProfileBatch(std::string path, FileAccess access)
    : path_(std::move(path)), access_(access) {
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
