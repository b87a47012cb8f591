/*
 * Keeps one scratch folder per process under the system temp directory: made on first use by
 * ScratchFolder, pointed at by the registry and service-root environment variables, and removed by
 * an exit handler. NextPath and NextFolder hand out rotating names inside it, and Fail prints the
 * broken check and aborts.
 */
#include "fuzz/fuzz_support.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fuzz {
namespace fs = std::filesystem;

namespace {

std::string* scratch = nullptr;
unsigned long long counter = 0;

void RemoveScratch() {
  if (scratch == nullptr) return;
  std::error_code ec;
  fs::remove_all(*scratch, ec);
}

}  // namespace

const std::string& ScratchFolder() {
  if (scratch == nullptr) {
    // mkdtemp replaces the XXXXXX in place, so the string's own buffer is passed.
    std::string pattern = (fs::temp_directory_path() / "halvorine-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp", pattern);
    scratch = new std::string(pattern);
    std::error_code ec;
    fs::create_directories(*scratch + "/registry", ec);
    // An empty registry: no home is found, so log lines and data files go nowhere.
    setenv("HALVORINE_REGISTRY_ROOT", (*scratch + "/registry").c_str(), 1);
    setenv("HALVORINE_SCM_ROOT", (*scratch + "/services").c_str(), 1);
    // Removal at a normal exit only; an abort from Fail leaves the folder.
    atexit(RemoveScratch);
  }
  return *scratch;
}

std::string NextPath(std::string_view suffix) {
  // The counter is raised first, so the first call gives "f1", the 64th "f0" and the 65th "f1"
  // again.
  return ScratchFolder() + "/f" + std::to_string(++counter % 64) + std::string(suffix);
}

std::string NextFolder() {
  std::string path = NextPath(".d");
  // Cleared first, so a folder left from the name's earlier turn comes back empty.
  Remove(path);
  std::error_code ec;
  fs::create_directories(path, ec);
  return path;
}

bool WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

void Remove(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::vector<std::string_view> Split(std::string_view bytes, char separator, size_t max_parts) {
  std::vector<std::string_view> parts;
  // Stops with one part left for the rest: "a\fb\fc\fd\fe" with four parts gives "a", "b", "c" and
  // "d\fe". Empty input still yields one empty part.
  while (parts.size() + 1 < max_parts) {
    const size_t at = bytes.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(bytes.substr(0, at));
    bytes.remove_prefix(at + 1);
  }
  parts.push_back(bytes);
  return parts;
}

void Fail(const char* what, std::string_view detail) {
  // The detail is a view that need not end in NUL, so its length bounds the print.
  std::fprintf(stderr, "fuzz check failed: %s\n  detail: %.*s\n", what,
               static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  abort();
}

}  // namespace fuzz
