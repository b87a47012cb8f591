// The device list of dacs.cfg as both readers walk it: numberDACS and the keys dacs1..dacsN of
// section DACSLIST. Reads only; safe from any thread.
#pragma once

#include <string>
#include <vector>

// One dacs<i> key that the file holds with a value other than the missing mark -1.
struct DacsListKey {
  int position;  // i
  int value;     // the key's integer value
};

// numberDACS of section DACSLIST in the dacs.cfg at `dacs_path`; -1 when the key is missing,
// holds -1 or holds no number (a value cut off after the '=').
int ReadDeviceCount(const std::string& dacs_path);

// The dacs<i> keys of section DACSLIST with 1 <= i <= `count`, in the order of i. A key whose
// value is -1 counts as missing and is left out. The cost follows the keys that the file
// holds, not `count`.
std::vector<DacsListKey> ReadDeviceKeys(const std::string& dacs_path, int count);
