// The lock that every save and every load of the configuration folder holds, across the
// utility and the server (platform::FolderLock), and the repair of a save that was cut short.
//
// A save that dies during its renames leaves its journal in the folder (FileSetReplacement).
// Whichever program takes this lock next puts every file back as it was before that save,
// and says so in one line; the server writes into the folder for this repair only. A save
// also removes the temporary and backup files that earlier saves left without a journal.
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
  // (passing kRolledBackLine and the folder to `report`); for kSave also removes the stray
  // temporary and backup files. A folder that does not exist is neither locked nor changed.
  ConfigurationLock(const std::string& folder, ConfigurationUse use,
                    const std::function<void(std::string_view line)>& report);
  ConfigurationLock(const ConfigurationLock&) = delete;
  ConfigurationLock& operator=(const ConfigurationLock&) = delete;

 private:
  platform::FolderLock lock_;
};

// The line reported after a rollback; the folder follows it.
inline constexpr char kRolledBackLine[] =
    "An interrupted configuration save was rolled back; the configuration before it is used: ";
