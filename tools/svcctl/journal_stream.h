// Whether svcctl's output goes to the systemd journal, which files a line that begins with
// "<N>" at priority N (3: error) and shows the rest of the line.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

// True when `journal_stream`, a value of JOURNAL_STREAM ("<device>:<inode>", both decimal, as
// systemd sets it for a process whose output it connects to the journal), names the file of
// `device` and `inode`. False for a null, empty or malformed value and for any other file, so
// that a program started under such a unit but writing elsewhere (a terminal, a file) does
// not see the journal in its output. Safe from any thread.
bool IsJournalStream(const char* journal_stream, dev_t device, ino_t inode);

// "<3>" when `stream` is the journal stream that the environment's JOURNAL_STREAM names (by
// fstat of its descriptor), otherwise empty: the prefix of a line that must show under
// `journalctl -p err`. Safe from any thread that does not change the environment.
std::string ErrorPriorityPrefix(std::FILE* stream);
