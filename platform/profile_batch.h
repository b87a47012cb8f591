// Many edits of one profile file, made in memory and stored with one replacement.
//
// A batch reads its file once when it is made, applies writes and deletions with exactly the
// rules of WriteProfileString, DeleteProfileKey and DeleteProfileSection (profile.h), and
// stores the result through a FileSetReplacement: alone (Commit), or beside other files that
// must change together (StageInto, then FileSetReplacement::Commit).
//
// A batch holds the writer lock of its path (per path string as given, the lock that every
// profile write of this process takes) from its reading until it is destroyed, so no other
// writer of this process changes the file between the batch's reading and its store. Keep a
// staged batch until its set has committed. A thread that holds batches of several files
// takes them in one order, and never two of one path. Writers in other processes are not
// locked out: the last replacement wins. A batch belongs to one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_set_replacement.h"
#include "platform/profile.h"
#include "platform/profile_text.h"

namespace platform {

class ProfileBatch {
 public:
  // Reads the file at `path`. A missing file starts empty; a file that exists but cannot be
  // read makes every later store fail, so that it is never replaced unread. `access` is used
  // when the file is stored (kOwnerOnly: mode 0600).
  explicit ProfileBatch(std::string path, FileAccess access = FileAccess::kShared);
  ~ProfileBatch();
  ProfileBatch(const ProfileBatch&) = delete;
  ProfileBatch& operator=(const ProfileBatch&) = delete;

  // Sets `key`=`value` in `section` (WriteProfileString's rules). False, and the text
  // unchanged, when the names or the value cannot be stored.
  bool Write(std::string_view section, std::string_view key, std::string_view value);
  // Removes every copy of the key in the first section of that name (DeleteProfileKey).
  void DeleteKey(std::string_view section, std::string_view key);
  // Removes every section of that name with its lines (DeleteProfileSection).
  void DeleteSection(std::string_view section);

  // Names of the sections of the text as edited so far, each once, in file order.
  std::vector<std::string> SectionNames() const;
  const std::string& path() const { return path_; }
  // False when the file existed but could not be read.
  bool readable() const { return readable_; }

  // Writes the edited text to a temporary file in `set`. True without staging anything when
  // the edits leave the file's bytes as they are (kOwnerOnly files are staged whenever
  // written, which narrows their mode); false when the file could not be read or the
  // temporary file could not be written.
  bool StageInto(FileSetReplacement& set) const;
  // Stores the edits with one replacement of the file (temporary file flushed, renamed,
  // folder flushed), unless StageInto would stage nothing. True when the file holds the
  // edits.
  bool Commit() const;

 private:
  bool NeedsStoring() const;

  std::string path_;
  FileAccess access_;
  profile_text::Document document_;
  bool readable_ = true;
  bool written_ = false;   // an edit was made
  bool modified_ = false;  // an edit changed the bytes
};

}  // namespace platform
