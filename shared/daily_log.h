// The daily text log under the home: logs/log_<yyyy>_<mm>_<dd>.log, shared by both programs.
// One line per call: "<%Y-%m-%d %H:%M:%S> level N:<message>" with CR LF, each LF of the
// message stored as CR LF. The home is looked up and the file opened for every line; a line
// that cannot be written (no home, no logs folder) is dropped silently. Safe from any thread
// and process: each line is appended with one write.
#pragma once

#include <string_view>

void WriteLogLevel1(std::string_view message);
void WriteLogLevel2(std::string_view message);
void WriteLogLevel3(std::string_view message);
