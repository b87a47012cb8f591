/*
 * Reads facts about the process and machine from /proc, the C library and the interface list. Each
 * function reports failure as an empty string rather than an error. The program path and the user
 * name grow a buffer until the answer fits, up to a fixed bound.
 */
#include "platform/system_facts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

std::string OwnProgramPath() {
  std::vector<char> buffer(256);
  for (;;) {
    // readlink writes no terminating NUL and returns the bytes written; a result that fills the
    // buffer may be cut, so the buffer grows 256, 1024, 4096, 16384, 65536, after which the path
    // counts as unknown.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<size_t>(length));
    }
    // A full buffer may mean a cut path: try again with more room.
    if (buffer.size() >= 65536) return {};
    buffer.resize(buffer.size() * 4);
  }
}

std::string OwnProgramFolder() {
  const std::string path = OwnProgramPath();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // A program directly under the root, such as "/prog", yields "/" rather than an empty folder.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ComputerName() {
  char name[256] = {};
  // One byte is held back in the zeroed buffer so the name stays terminated even when gethostname
  // cuts it.
  if (gethostname(name, sizeof(name) - 1) != 0) return {};
  std::string host(name);
  const size_t dot = host.find('.');
  if (dot != std::string::npos) host.resize(dot);
  return host;
}

std::string UserName() {
  // sysconf may return -1 when no size is suggested; 1024 is then used, and ERANGE doubles the
  // buffer until 1 MiB, after which the name counts as unknown.
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_name == nullptr) return {};
    return found->pw_name;
  }
}

std::string FirstIPv4Address() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string address;
  for (const struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0 || (entry->ifa_flags & IFF_UP) == 0) continue;
    const auto* ipv4 = reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr);
    if ((ntohl(ipv4->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof(text)) != nullptr) {
      address = text;
      break;
    }
  }
  freeifaddrs(list);
  return address;
}

}  // namespace platform
