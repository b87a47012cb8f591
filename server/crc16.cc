#include "server/crc16.h"

uint16_t Crc16Kermit(std::string_view bytes) {
  // Four bits at a time without a table: the checksum runs once per append over one small
  // day file, so a table buys nothing.
  uint32_t crc = 0;
  for (unsigned char byte : bytes) {
    crc = (crc >> 4) ^ (((crc ^ byte) & 0xFu) * 0x1081u);
    crc = (crc >> 4) ^ (((crc ^ (byte >> 4)) & 0xFu) * 0x1081u);
  }
  return static_cast<uint16_t>(crc);
}
