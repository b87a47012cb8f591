/*
 * Builds the 256-entry CRC table at compile time and folds the input through it one byte at a
 * time, keeping no state between calls.
 */
#include "server/crc16.h"

#include <array>

namespace {

// One entry per byte value: the reflected polynomial 0x8408 applied eight times.
constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    uint16_t crc = static_cast<uint16_t>(value);
    for (int bit = 0; bit < 8; ++bit) {
      crc =
          (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    }
    table[value] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

uint16_t Crc16KermitUpdate(uint16_t crc, std::string_view more) {
  for (unsigned char byte : more)
    crc = static_cast<uint16_t>((crc >> 8) ^ kTable[(crc ^ byte) & 0xFF]);
  return crc;
}

uint16_t Crc16Kermit(std::string_view bytes) { return Crc16KermitUpdate(0, bytes); }
