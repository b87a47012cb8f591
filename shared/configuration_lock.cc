/*
 * Takes the folder lock, then rolls back an interrupted save; stray files are removed only for a
 * save and only when no journal stays.
 */
#include "shared/configuration_lock.h"

#include <string>

#include "platform/file_set_replacement.h"

ConfigurationLock::ConfigurationLock(const std::string& folder, ConfigurationUse use,
                                     const std::function<void(std::string_view line)>& report)
    : lock_(folder) {
  // Without the lock held, nothing in the folder is rolled back or removed.
  if (!lock_.held()) return;
  if (platform::FileSetReplacement::RollBackInterrupted(folder, &stuck_journal_)) {
    report(std::string(kRolledBackLine) + folder);
  }
  if (!stuck_journal_.empty()) {
    report(std::string(kNotRolledBackLine) + stuck_journal_);
    return;
  }
  if (use == ConfigurationUse::kSave) platform::FileSetReplacement::RemoveStrayFiles(folder);
}
