/*
 * Tests the framing and decoding of monitor requests. A MonitorRequestAssembler buffers appended
 * bytes and hands out whole fixed-size requests through Next. DecodeMonitorRequest turns one
 * request into its command arguments, and MakeMonitorRecord lays out one reply record. The
 * requests are built word by word, so the checks also fix the wire layout: magic word at 0,
 * command at 4, arguments from 8.
 */
#include "server/monitor_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Packs each word little-endian at offsets 0, 4, 8 and so on; bytes after the last word stay zero
// from value-initialisation.
MonitorRequestBytes Raw(std::initializer_list<int32_t> words) {
  MonitorRequestBytes bytes{};
  size_t offset = 0;
  for (int32_t word : words) {
    PutMonitorInt32(word, bytes.data() + offset);
    offset += 4;
  }
  return bytes;
}

TEST(MonitorRequestAssembler, YieldsTheSameRequestsHoweverTheBytesAreCut) {
  // Seven requests told apart by their command word.
  std::string stream;
  for (int32_t i = 0; i < 7; ++i) {
    const MonitorRequestBytes request = Raw({3, 100 + i, i, -i});
    stream.append(reinterpret_cast<const char*>(request.data()), request.size());
  }
  // Requests are 24 bytes, so seven make 168, and chunks of 23, 24 and 25 end just before, on and
  // just after a request boundary; chunks of 1 split every request into single bytes.
  for (size_t chunk : {1u, 5u, 10u, 23u, 24u, 25u, 128u, 168u}) {
    SCOPED_TRACE(chunk);
    MonitorRequestAssembler assembler;
    std::vector<int32_t> commands;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      const size_t size = std::min(chunk, stream.size() - at);
      assembler.Append(stream.data() + at, size);
      MonitorRequestBytes request;
      while (assembler.Next(&request)) {
        commands.push_back(GetMonitorInt32(request.data() + 4));
        // The fourth word was -i and the command 100 + i, so this passes only when each request
        // comes out whole and is not shifted by a cut.
        EXPECT_EQ(GetMonitorInt32(request.data() + 12), -(commands.back() - 100));
      }
      // Only the bytes of an incomplete request stay.
      EXPECT_EQ(assembler.Pending(), (at + size) % kMonitorRequestSize);
    }
    EXPECT_EQ(commands, (std::vector<int32_t>{100, 101, 102, 103, 104, 105, 106}));
  }
}

TEST(MonitorRequestAssembler, ClearDropsAHalfRequest) {
  MonitorRequestAssembler assembler;
  const MonitorRequestBytes request = Raw({3, 4});
  assembler.Append(reinterpret_cast<const char*>(request.data()), 10);
  // Without Clear, the 10 leftover bytes would lead the next request and misalign everything after
  // them.
  assembler.Clear();
  assembler.Append(reinterpret_cast<const char*>(request.data()), request.size());
  MonitorRequestBytes out;
  ASSERT_TRUE(assembler.Next(&out));
  EXPECT_EQ(out, request);
  EXPECT_FALSE(assembler.Next(&out));
}

TEST(DecodeMonitorRequest, ReadsTheArgumentsOfEachCommand) {
  MonitorRequestBytes by_name = Raw({3, 1, 0x41414101});  // flag byte 1, then 'AAA'
  std::memcpy(by_name.data() + 12, "Cold\0Room", 9);
  MonitorRequestBytes full_name = Raw({3, 1, 7});
  std::memcpy(full_name.data() + 12, "ABCDEFGHIJKL", 12);

  struct Case {
    const char* name;
    MonitorRequestBytes bytes;
    bool by_name;
    int32_t id;
    std::string device;
    int64_t from;
    int64_t to;
  };
  // Only the low byte of word 8 is the flag, so 0x7f7f7f00 still selects a lookup by id; the time
  // words are read as signed, so -1 stays -1.
  const std::vector<Case> cases = {
      {"status by id, flag byte 0", Raw({3, 1, 0x7f7f7f00, 42}), false, 42, "", 0, 0},
      {"status by name ends at NUL", by_name, true, 0, "Cold", 0, 0},
      {"status by name of 12 bytes", full_name, true, 0, "ABCDEFGHIJKL", 0, 0},
      {"alarm range, times widened with sign", Raw({3, 2, -1, 1700000000}), false, 0, "", -1,
       1700000000},
      {"readings", Raw({3, 3, -9, INT32_MIN, INT32_MAX}), false, -9, "", INT32_MIN, INT32_MAX},
      {"device list ignores its argument bytes", Raw({3, 0, 5, 6, 7}), false, 0, "", 0, 0},
      {"unknown command reads no arguments", Raw({3, 9, 5, 6, 7}), false, 0, "", 0, 0},
      {"bad magic reads no arguments", Raw({2, 3, 5, 6, 7}), false, 0, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MonitorRequest request = DecodeMonitorRequest(c.bytes);
    EXPECT_EQ(request.by_name, c.by_name);
    EXPECT_EQ(request.device_id, c.id);
    EXPECT_EQ(request.name, c.device);
    EXPECT_EQ(request.from, c.from);
    EXPECT_EQ(request.to, c.to);
  }
}

TEST(MonitorRecord, HeadAndPayloadAtTheirOffsets) {
  const uint8_t payload[4] = {9, 8, 7, 6};
  // Type 3 fills bytes 0-3, the first and last flags fill bytes 4 and 5, and the payload starts at
  // offset 8; all bytes after it are zero.
  const MonitorRecord record = MakeMonitorRecord(3, true, false, payload, sizeof payload);
  EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 12),
            (std::vector<uint8_t>{3, 0, 0, 0, 1, 0, 0, 0, 9, 8, 7, 6}));
  EXPECT_TRUE(std::all_of(record.begin() + 12, record.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
