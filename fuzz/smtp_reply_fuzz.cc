// The SMTP reply reader. The same bytes are fed whole and in chunks whose sizes come from the
// first input bytes; both readers must hand out the same replies in the same order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "shared/smtp_reply.h"

namespace {

// Takes every reply that is complete now, written out one per string.
void TakeComplete(SmtpReplyReader& reader, std::vector<std::string>& out) {
  for (int guard = 0; reader.complete() && guard < 10000; ++guard) {
    std::string text;
    for (const SmtpReplyLine& line : reader.TakeReply()) {
      text += std::to_string(line.code) + " " + line.text + "\n";
    }
    out.push_back(text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint32_t seed = data[0] | (uint32_t{data[1]} << 8);
  const std::string_view bytes = fuzz::AsText(data + 2, size - 2);

  SmtpReplyReader whole;
  std::vector<std::string> whole_replies;
  whole.Feed(bytes.data(), bytes.size());
  TakeComplete(whole, whole_replies);

  SmtpReplyReader chunked;
  std::vector<std::string> chunked_replies;
  for (size_t at = 0; at < bytes.size();) {
    seed = seed * 1103515245u + 12345u;
    const size_t length = std::min<size_t>(bytes.size() - at, 1 + (seed >> 16) % 32);
    chunked.Feed(bytes.data() + at, length);
    TakeComplete(chunked, chunked_replies);
    at += length;
  }

  if (whole.overflowed() || chunked.overflowed()) return 0;
  std::string all;
  for (const std::string& reply : whole_replies) all += reply + "--\n";
  FUZZ_CHECK(chunked_replies == whole_replies, all);

  for (const std::string& reply : whole_replies) {
    FUZZ_CHECK(!reply.empty(), "a complete reply without lines");
  }
  whole.Reset();
  FUZZ_CHECK(!whole.complete() && whole.TakeReply().empty(), "reset kept bytes");
  return 0;
}
