// Helpers shared by the fuzz harnesses: a private scratch folder (with an empty registry root,
// so nothing reads or writes the machine's installation), fresh file names, input splitting
// and a check that stops the run with a message.
//
// A harness runs on one thread; none of this is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The scratch folder of this process, created on first use and removed at exit.
const std::string& ScratchFolder();

// The next of 64 file names inside the scratch folder, used in turn. The profile cache looks
// at a path's times at most once a millisecond, so a name is not reused at once (the input
// would meet the parse of an earlier one); a small set keeps the cache and the per-path locks
// from growing over millions of runs. The caller removes the file after use.
std::string NextPath(std::string_view suffix);

// The next of 64 folder names, used in turn, created empty. The caller removes it after use.
std::string NextFolder();

// Writes `bytes` to `path` whole; false when that fails.
bool WriteBytes(const std::string& path, std::string_view bytes);

// Removes a file or a folder tree, ignoring failures.
void Remove(const std::string& path);

// Cuts `bytes` at every `separator`, into at most `max_parts` parts (the last takes the rest).
std::vector<std::string_view> Split(std::string_view bytes, char separator, size_t max_parts);

// The input as text.
inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Reports a broken property and aborts, which libFuzzer records as a crash with the input.
[[noreturn]] void Fail(const char* what, std::string_view detail = {});

}  // namespace fuzz

#define FUZZ_CHECK(condition, detail)                         \
  do {                                                        \
    if (!(condition)) ::fuzz::Fail(#condition, (detail));     \
  } while (false)
