// The monitor protocol's request stream: bytes collected by MonitorRequestAssembler across
// receives of random sizes (taken from the first input bytes) must give the same 24-byte
// requests as the whole stream at once, and every request that decodes with a good magic and
// a known command encodes back to a request that decodes the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "server/monitor_protocol.h"

namespace {

std::string Describe(const MonitorRequest& r) {
  return std::to_string(r.magic) + "|" + std::to_string(r.command) + "|" +
         std::to_string(r.by_name) + "|" + std::to_string(r.device_id) + "|" + r.name + "|" +
         std::to_string(r.from) + "|" + std::to_string(r.to);
}

std::vector<MonitorRequestBytes> Drain(MonitorRequestAssembler& assembler) {
  std::vector<MonitorRequestBytes> requests;
  MonitorRequestBytes request;
  while (assembler.Next(&request)) requests.push_back(request);
  return requests;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint32_t seed = data[0] | (uint32_t{data[1]} << 8);
  const char* stream = reinterpret_cast<const char*>(data + 2);
  const size_t length = size - 2;

  MonitorRequestAssembler whole;
  whole.Append(stream, length);
  const std::vector<MonitorRequestBytes> expected = Drain(whole);
  FUZZ_CHECK(expected.size() == length / kMonitorRequestSize, std::to_string(expected.size()));
  FUZZ_CHECK(whole.Pending() == length % kMonitorRequestSize, std::to_string(whole.Pending()));

  MonitorRequestAssembler pieces;
  std::vector<MonitorRequestBytes> got;
  for (size_t at = 0; at < length;) {
    seed = seed * 1103515245u + 12345u;
    const size_t piece = std::min<size_t>(length - at, (seed >> 16) % 60);
    pieces.Append(stream + at, piece);
    for (const MonitorRequestBytes& request : Drain(pieces)) got.push_back(request);
    at += piece;
  }
  FUZZ_CHECK(got == expected, "pieces gave other requests");

  for (const MonitorRequestBytes& bytes : expected) {
    const MonitorRequest request = DecodeMonitorRequest(bytes);
    if (request.magic != kMonitorMagic || request.command < 0 || request.command > 4) continue;
    FUZZ_CHECK(request.name.size() <= kMonitorNameSize, request.name);
    const MonitorRequest again = DecodeMonitorRequest(EncodeMonitorRequest(request));
    FUZZ_CHECK(Describe(again) == Describe(request), Describe(request) + " vs " + Describe(again));
  }
  return 0;
}
