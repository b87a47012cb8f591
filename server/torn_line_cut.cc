#include "server/torn_line_cut.h"

#include "platform/files.h"
#include "shared/daily_log.h"

bool CutTornLastLine(const std::string& path) {
  std::string failure;
  switch (platform::CutPartialLastLine(path, &failure)) {
    case platform::LastLineCut::kNone:
    case platform::LastLineCut::kMissing:
      return true;
    case platform::LastLineCut::kCut:
      WriteLogLevel1("Cut a partial last line off " + path);
      return true;
    case platform::LastLineCut::kFailed:
      break;
  }
  WriteLogLevel1("Could not cut the partial last line off " + path + ": " + failure);
  return false;
}
