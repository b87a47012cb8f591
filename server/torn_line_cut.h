// A line that a crash tore off the end of a data file (a sample day file, an alarm log) would be
// read as a reading or an event that was never recorded, and the next append would be glued
// onto it. Cutting it needs only the file's tail.
#pragma once

#include <string>

// Cuts the bytes after the last LF of `path` (the whole file when it has none) and logs
// "Cut a partial last line off <path>" at level 1. True when the file ends in a whole line
// afterwards, or is missing or empty; false, with a level-1 line saying why, when the file
// could not be read or cut. Reads only the file's tail. The caller makes sure that nothing
// appends to the file meanwhile.
bool CutTornLastLine(const std::string& path);
