/*
 * Checks the fixed-size record that CDacsStatus::ToWire writes, first from hand-filled statuses
 * and then from snapshots of a configured CDacsDevice under a fake clock. The helpers read back
 * little-endian 32-bit integers, floats and raw bytes at known offsets. Every wire is written over
 * bytes set to 0xAA, so any offset the writer skips shows up as stale bytes instead of zero.
 */
#include "server/dacs_status.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "server/alarm_event.h"
#include "server/dacs_device.h"
#include "tests/fixtures/temp_home.h"
#include "tests/server/scripted_device.h"

namespace {

using Wire = std::array<uint8_t, CDacsStatus::kWireSize>;

// Assembles four bytes least significant first, so the record reads as little-endian whatever the
// host order.
int32_t Int32At(const Wire& wire, size_t offset) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(wire[offset + i]) << (8 * i);
  return static_cast<int32_t>(value);
}

float FloatAt(const Wire& wire, size_t offset) {
  // Reuses the integer read and copies its bits into a float, reading the IEEE bits without
  // aliasing.
  const uint32_t bits = static_cast<uint32_t>(Int32At(wire, offset));
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string BytesAt(const Wire& wire, size_t offset, size_t size) {
  return std::string(reinterpret_cast<const char*>(wire.data() + offset), size);
}

// The wire form written over a buffer that holds stale bytes.
Wire ToWire(const CDacsStatus& status) {
  Wire wire;
  wire.fill(0xAA);
  // ToWire must return the start of the buffer it wrote.
  EXPECT_EQ(status.ToWire(wire.data()), wire.data());
  return wire;
}

// Every field gets a distinct value, so a field written at the wrong offset is caught.
CDacsStatus Filled() {
  CDacsStatus status;
  status.id = 42;
  status.pseudoName = "Fridge 3";
  status.IPAddress = "192.168.7.20";
  status.IPPort = 4001;
  status.reading_time = 1655100000;
  status.reading_time_copy = 1655100000;
  status.next_due_time = 1655100300;
  status.value = 4.25f;
  status.high_limit = 8.0f;
  status.low_limit = -2.0f;
  status.value_stage1_interval = 300;
  status.value_stage2_interval = 900;
  status.comm_stage1_interval = 600;
  status.comm_stage2_interval = 1800;
  status.alarm_status = 0;
  // The value entry is in state 1 and the comm entry in state 3, and these differing states let
  // the offset 120 checks tell which entry was copied.
  status.value_alarm_entry = CAlarmEvent("Value", 1, 1655000000).ToWire();
  status.comm_alarm_entry = CAlarmEvent("Comm", 3, 1655000100).ToWire();
  status.MeasurementType = "Temperature";
  status.Units = "Celsius";
  status.precision = 1;
  return status;
}

TEST(DacsStatusTest, WireRecordHasEveryFieldAtItsOffset) {
  const Wire wire = ToWire(Filled());
  // Layout: id at 0, name of 10 bytes at 4, address of 50 at 14, port at 64, reading times at 68
  // and 72, next due at 76, alarm status at 80, value and limits from 84 to 92, reserved bytes at
  // 96, four intervals from 104 to 116, active state at 120, alarm entries of 32 bytes at 124 and
  // 156, type and units of 32 bytes at 188 and 220, precision at 252.
  EXPECT_EQ(Int32At(wire, 0), 42);
  // Shorter texts are padded with NULs up to their field size.
  EXPECT_EQ(BytesAt(wire, 4, 10), std::string("Fridge 3\0\0", 10));
  EXPECT_EQ(BytesAt(wire, 14, 50), "192.168.7.20" + std::string(38, '\0'));
  EXPECT_EQ(Int32At(wire, 64), 4001);
  EXPECT_EQ(Int32At(wire, 68), 1655100000);
  EXPECT_EQ(Int32At(wire, 72), 1655100000);
  EXPECT_EQ(Int32At(wire, 76), 1655100300);
  EXPECT_EQ(Int32At(wire, 80), 0);
  EXPECT_EQ(FloatAt(wire, 84), 4.25f);
  EXPECT_EQ(FloatAt(wire, 88), 8.0f);
  EXPECT_EQ(FloatAt(wire, 92), -2.0f);
  EXPECT_EQ(BytesAt(wire, 96, 8), std::string(8, '\0'));  // reserved
  EXPECT_EQ(Int32At(wire, 104), 300);
  EXPECT_EQ(Int32At(wire, 108), 900);
  EXPECT_EQ(Int32At(wire, 112), 600);
  EXPECT_EQ(Int32At(wire, 116), 1800);
  EXPECT_EQ(Int32At(wire, 120), 0);  // no active alarm
  const CAlarmEvent::Wire value_entry = CAlarmEvent("Value", 1, 1655000000).ToWire();
  const CAlarmEvent::Wire comm_entry = CAlarmEvent("Comm", 3, 1655000100).ToWire();
  EXPECT_EQ(std::memcmp(wire.data() + 124, value_entry.data(), 32), 0);
  EXPECT_EQ(std::memcmp(wire.data() + 156, comm_entry.data(), 32), 0);
  EXPECT_EQ(BytesAt(wire, 188, 32), "Temperature" + std::string(21, '\0'));
  EXPECT_EQ(BytesAt(wire, 220, 32), "Celsius" + std::string(25, '\0'));
  EXPECT_EQ(Int32At(wire, 252), 1);
}

TEST(DacsStatusTest, TheActiveAlarmsStateFollowsTheAlarmStatus) {
  struct Case {
    int alarm_status;
    int state_at_120;
  };
  // Value alarm entry in state 1, communication alarm entry in state 3.
  const Case cases[] = {{0, 0}, {1, 1}, {2, 3}};
  // alarm_status 0 gives state 0, 1 copies the value entry's state 1, and 2 copies the comm
  // entry's state 3.
  for (const Case& c : cases) {
    CDacsStatus status = Filled();
    status.alarm_status = c.alarm_status;
    const Wire wire = ToWire(status);
    EXPECT_EQ(Int32At(wire, 80), c.alarm_status);
    EXPECT_EQ(Int32At(wire, 120), c.state_at_120) << c.alarm_status;
  }
}

TEST(DacsStatusTest, TextsAreCutToTheirFieldsAndTimesToTheirLow32Bits) {
  CDacsStatus status = Filled();
  status.pseudoName = "ABCDEFGHI";  // 9 characters: one NUL follows
  // The 60 characters are cut to the 50-byte address field, leaving no NUL.
  status.IPAddress = std::string(60, 'h');
  status.Units = std::string(40, 'u');
  status.MeasurementType = std::string(32, 'm');
  // 2^32 + 5 keeps only its low 32 bits, which is 5.
  status.reading_time = (int64_t{1} << 32) + 5;
  status.next_due_time = (int64_t{1} << 32) + 7;
  Wire wire = ToWire(status);
  EXPECT_EQ(BytesAt(wire, 4, 10), std::string("ABCDEFGHI\0", 10));
  EXPECT_EQ(BytesAt(wire, 14, 50), std::string(50, 'h'));
  EXPECT_EQ(Int32At(wire, 64), 4001);  // not overwritten by the long address
  EXPECT_EQ(BytesAt(wire, 188, 32), std::string(32, 'm'));
  EXPECT_EQ(BytesAt(wire, 220, 32), std::string(32, 'u'));
  EXPECT_EQ(Int32At(wire, 252), 1);
  EXPECT_EQ(Int32At(wire, 68), 5);
  EXPECT_EQ(Int32At(wire, 76), 7);

  // Twelve characters fill all 10 name bytes with no NUL, and byte 14 still holds the address, so
  // the cut does not spill into the next field.
  status.pseudoName = "ABCDEFGHIJKL";
  wire = ToWire(status);
  EXPECT_EQ(BytesAt(wire, 4, 10), "ABCDEFGHIJ");
  EXPECT_EQ(wire[14], 'h');
}

TEST(DacsStatusTest, AnEmptyStatusIsAllZero) {
  // A default status has every field zero, so no 0xAA byte survives and the precision at 252 is 0.
  const Wire wire = ToWire(CDacsStatus());
  EXPECT_EQ(BytesAt(wire, 0, wire.size()), std::string(wire.size(), '\0'));
}

// Snapshots of a real device, with a fake clock.
class DeviceStatusTest : public ::testing::Test {
 protected:
  static constexpr int64_t kT0 = 1655100000;
  static constexpr int kInterval = 300;

  // Members are built before this body runs, and the clock members come before device_, so the
  // device is made at kT0.
  DeviceStatusTest() {
    CDacsEntry entry;
    // Calibration 0.0 keeps readings as sent, and the 1 after the request is the precision seen at
    // 252.
    EXPECT_TRUE(entry.SetWithValidation("Fridge 3", 42, "127.0.0.1", peer_.port(), 300, 900, 600,
                                        1800, 8, 2, kInterval, "Celsius", "Temperature", "T", 1,
                                        "HW", 0.0, "1", "0", "Probe"));
    device_.Configure(entry);
  }

  Wire Snapshot() const { return ToWire(device_.GetStatus()); }

  testing_support::TempHome home_;
  platform::FakeClock clock_{kT0};
  platform::ScopedClockForTesting use_clock_{clock_};
  ScriptedDevice peer_;
  CDacsDevice device_;
};

TEST_F(DeviceStatusTest, ADeviceWithoutReadingShowsItsConfigurationAndNoAlarm) {
  device_.CheckAlarms();
  const Wire wire = Snapshot();
  EXPECT_EQ(Int32At(wire, 0), 42);
  EXPECT_EQ(BytesAt(wire, 4, 10), std::string("Fridge 3\0\0", 10));
  EXPECT_EQ(Int32At(wire, 64), peer_.port());
  EXPECT_EQ(Int32At(wire, 68), 0);
  EXPECT_EQ(Int32At(wire, 72), 0);
  EXPECT_EQ(Int32At(wire, 76), kT0);  // due since it was made
  EXPECT_EQ(Int32At(wire, 80), 0);
  EXPECT_EQ(FloatAt(wire, 84), 0.0f);
  EXPECT_EQ(FloatAt(wire, 88), 8.0f);
  EXPECT_EQ(FloatAt(wire, 92), 2.0f);
  EXPECT_EQ(Int32At(wire, 104), 300);
  EXPECT_EQ(Int32At(wire, 108), 900);
  EXPECT_EQ(Int32At(wire, 112), 600);
  EXPECT_EQ(Int32At(wire, 116), 1800);
  EXPECT_EQ(Int32At(wire, 120), 0);
  for (size_t entry : {124u, 156u}) {
    EXPECT_EQ(Int32At(wire, entry), 0) << entry;                     // no device id
    EXPECT_EQ(BytesAt(wire, entry + 4, 10), std::string(10, '\0'));  // no device name
    EXPECT_EQ(Int32At(wire, entry + 24), 0) << entry;                // state
    EXPECT_EQ(Int32At(wire, entry + 28), 0) << entry;                // time
  }
  // Bytes 14 to 23 of each entry hold its type name, padded with NULs.
  EXPECT_EQ(BytesAt(wire, 124 + 14, 10), std::string("Value\0\0\0\0\0", 10));
  EXPECT_EQ(BytesAt(wire, 156 + 14, 10), std::string("Comm\0\0\0\0\0\0", 10));
  EXPECT_EQ(Int32At(wire, 252), 1);
}

TEST_F(DeviceStatusTest, AlarmStatusAndStatesComeFromTheSameEvaluation) {
  peer_.QueueReply({"+23.4527\r\n"});  // above the high limit 8
  ASSERT_EQ(device_.Connect(), CDacsDevice::kConnectOk);
  ASSERT_EQ(device_.Sample(), CDacsDevice::kSampleOk);
  EXPECT_EQ(device_.CheckAlarms(), 1);
  Wire wire = Snapshot();
  EXPECT_EQ(Int32At(wire, 68), kT0);
  EXPECT_EQ(Int32At(wire, 72), kT0);
  // With calibration 0.0, "+23.4527" gives exactly the float 23.45f.
  EXPECT_EQ(FloatAt(wire, 84), 23.45f);
  EXPECT_EQ(Int32At(wire, 80), 1);
  EXPECT_EQ(Int32At(wire, 120), 1);
  EXPECT_EQ(Int32At(wire, 124 + 24), 1);

  // No reading for longer than the interval plus 600 s, then the stage 2 interval more.
  const int64_t seen = kT0 + kInterval + 601;
  clock_.Set(seen);
  // At kT0 + 901 the reading is 901 s old, past 300 + 600, so the comm alarm takes over.
  EXPECT_EQ(device_.CheckAlarms(), 2);
  // A further 1800 s, the comm stage 2 interval, moves the comm entry to state 3.
  clock_.Set(seen + 1800);
  EXPECT_EQ(device_.CheckAlarms(), 2);
  wire = Snapshot();
  EXPECT_EQ(Int32At(wire, 80), 2);
  EXPECT_EQ(Int32At(wire, 120), 3);
  EXPECT_EQ(Int32At(wire, 156 + 24), 3);
  // The entry's time is that of the evaluation that raised state 3, truncated to 32 bits.
  EXPECT_EQ(Int32At(wire, 156 + 28), static_cast<int32_t>(seen + 1800));
}

}  // namespace
