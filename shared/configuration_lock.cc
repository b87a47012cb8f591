#include "shared/configuration_lock.h"

#include <string>

#include "platform/file_set_replacement.h"

ConfigurationLock::ConfigurationLock(const std::string& folder, ConfigurationUse use,
                                     const std::function<void(std::string_view line)>& report)
    : lock_(folder) {
  if (!lock_.held()) return;
  // A save that died before its journal was whole leaves files that the journal does not name;
  // the load that repairs it takes them too.
  const bool rolled_back = platform::FileSetReplacement::RollBackInterrupted(folder);
  if (rolled_back) report(std::string(kRolledBackLine) + folder);
  if (rolled_back || use == ConfigurationUse::kSave) {
    platform::FileSetReplacement::RemoveStrayFiles(folder);
  }
}
