// The test of a text that one line of a configuration file can hold: no CR, LF or NUL (the
// profile writer refuses them). Shared by the checks of the utility's fields, the device
// record and the stored mail password.
#pragma once

#include <string_view>

// True when `text` holds no CR, LF or NUL. Pure; safe from any thread.
bool IsOneLineText(std::string_view text);
