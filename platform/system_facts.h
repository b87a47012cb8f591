// Facts about the machine and the process. Safe from any thread.
#pragma once

#include <string>

namespace platform {

// Absolute path of the running program (/proc/self/exe); empty when unknown.
std::string OwnProgramPath();

// The folder that holds the running program; empty when unknown.
std::string OwnProgramFolder();

// The computer's short host name (up to the first dot).
std::string ComputerName();

// Name of the effective user; empty when unknown.
std::string UserName();

// The host's first IPv4 address in dotted form (loopback skipped); empty when there is none.
std::string FirstIPv4Address();

}  // namespace platform
