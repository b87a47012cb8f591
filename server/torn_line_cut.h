// A line that a crash tore off the end of a data file (a sample day file, an alarm log) would be
// glued to the next append, and a piece of it might read as a reading or an event that was never
// recorded. A last line that lacks only its line end holds every field and readers serve it: it
// is ended, not cut, so that nothing a reader may have served is taken back. Either needs only
// the file's tail.
#pragma once

#include <string>
#include <string_view>

// Whether a last line without its LF holds every field that its writer writes
// (CSample::IsWholeUnterminatedLine, CAlarmEvent::IsWholeUnterminatedLine).
using WholeLineTest = bool (*)(std::string_view line);

// Handles the bytes after the last LF of `path` (the whole file when it has none): when
// `is_whole` takes them for a whole line, appends the line end they lack (LF after their CR,
// else CR LF) and logs "Ended the last line of <path>, which lacked its line end" at level 1;
// otherwise, or when the line end cannot be appended, cuts them and logs "Cut a partial last
// line off <path>" at level 1. True when the file ends in a whole line afterwards, or is missing
// or empty; false, with a level-1 line saying why, when the file could not be read or cut. Reads
// only the file's tail. The caller makes sure that nothing appends to the file meanwhile.
bool CutTornLastLine(const std::string& path, WholeLineTest is_whole);
