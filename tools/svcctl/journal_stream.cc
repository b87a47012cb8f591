/*
 * ErrorPriorityPrefix fstats the stream's descriptor and hands its device and inode to
 * IsJournalStream, which reads the value's two decimal numbers, split at the colon, and requires
 * both to match.
 */
#include "tools/svcctl/journal_stream.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Reads one decimal number of `text` up to `stop`; false unless it is all digits and fits.
bool ReadNumber(const char*& text, char stop, unsigned long long* value) {
  // strtoull would accept a leading space or sign, so a digit must come first: " 2049:131" and
  // "-2049:131" fail.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != stop) return false;
  text = end;
  return true;
}

}  // namespace

bool IsJournalStream(const char* journal_stream, dev_t device, ino_t inode) {
  if (journal_stream == nullptr) return false;
  unsigned long long named_device = 0;
  unsigned long long named_inode = 0;
  const char* text = journal_stream;
  if (!ReadNumber(text, ':', &named_device)) return false;
  // Steps over the colon that ReadNumber left text on.
  ++text;
  if (!ReadNumber(text, '\0', &named_inode)) return false;
  return named_device == static_cast<unsigned long long>(device) &&
         named_inode == static_cast<unsigned long long>(inode);
}

std::string ErrorPriorityPrefix(std::FILE* stream) {
  const char* journal_stream = std::getenv("JOURNAL_STREAM");
  struct stat output {};
  if (journal_stream == nullptr || fstat(fileno(stream), &output) != 0) return "";
  return IsJournalStream(journal_stream, output.st_dev, output.st_ino) ? "<3>" : "";
}
