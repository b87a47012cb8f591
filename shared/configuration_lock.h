// The lock that every save and every load of the configuration folder holds, across the
// utility and the server (platform::FolderLock), and the repair of a save that was cut short.
//
// A save that dies during its renames leaves its journal in the folder (FileSetReplacement).
// Whichever program takes this lock next puts every file back as it was before that save,
// and says so in one line; the server writes into the folder for this repair only. When a file
// cannot be put back, or the journal cannot be read, the journal stays with the previous
// contents it names, the holder says so in one line, and no save goes ahead until a later
// holder has rolled it back. A save also removes the temporary and backup files that earlier
// saves left without a journal.
//
// Taken on the thread that loads or saves; a thread must not take it twice.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/folder_lock.h"

// What the holder is about to do in the folder.
enum class ConfigurationUse { kLoad, kSave };

class ConfigurationLock {
 public:
  // Waits while another program saves or loads, then rolls back a save that was cut short
  // (passing kRolledBackLine and the folder to `report`, or kNotRolledBackLine and the journal
  // when a file could not be put back or the journal read); for kSave also removes the stray
  // temporary and backup files once no journal stays. A folder that does not exist is neither
  // locked nor changed.
  ConfigurationLock(const std::string& folder, ConfigurationUse use,
                    const std::function<void(std::string_view line)>& report);
  ConfigurationLock(const ConfigurationLock&) = delete;
  ConfigurationLock& operator=(const ConfigurationLock&) = delete;

  // The path of the journal of a save that could not be rolled back, or empty. While there is
  // one, the folder holds no configuration that was ever saved whole: the holder neither
  // saves nor serves it.
  const std::string& stuck_journal() const { return stuck_journal_; }

 private:
  platform::FolderLock lock_;
  std::string stuck_journal_;
};

// The line reported after a rollback; the folder follows it.
inline constexpr char kRolledBackLine[] =
    "An interrupted configuration save was rolled back; the configuration before it is used: ";
// The line reported when a rollback could not put every file back or read its journal; the
// journal follows it.
inline constexpr char kNotRolledBackLine[] =
    "An interrupted configuration save could not be rolled back (the next load or save tries "
    "again); until then no save is made and the server does not start: ";
