// Client-supplied text on its way into a daily-log line. The log writer stores each LF as a
// line break, so raw client text could forge whole log lines; every byte that is not
// printable is spelled out instead. Text the system writes itself does not go through here.
#pragma once

#include <string>
#include <string_view>

// `text` with CR as "\r", LF as "\n", every other control byte and DEL as "\xHH" (upper-case
// hex) and the backslash as "\\"; every other byte, UTF-8 included, stays as it is. Safe from
// any thread.
std::string PrintableLogText(std::string_view text);
