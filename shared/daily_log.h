// The daily text log under the home: logs/log_<yyyy>_<mm>_<dd>.log, shared by both programs.
// One line per call: "<%Y-%m-%d %H:%M:%S> level N:<message>" with CR LF, each LF of the
// message stored as CR LF. The file is opened for every line; the home is looked up again
// whenever the registry root or one of its files has changed since the last line (a check of
// their versions), and the stamp and file name are formatted once per second and time zone.
// A line that cannot be written (no home, no logs folder) is dropped silently. Safe from any
// thread and process: each line is appended with one write.
#pragma once

#include <string_view>

void WriteLogLevel1(std::string_view message);
void WriteLogLevel2(std::string_view message);
void WriteLogLevel3(std::string_view message);
