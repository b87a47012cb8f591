// CRC-16/KERMIT (polynomial 0x1021 bit-reflected, initial value 0, no final XOR), the
// checksum kept beside every sample file. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

// The CRC-16/KERMIT of `bytes`; "123456789" gives 0x2189.
uint16_t Crc16Kermit(std::string_view bytes);

// The CRC-16/KERMIT of the bytes whose CRC is `crc` followed by `more`:
// Crc16KermitUpdate(Crc16Kermit(a), b) == Crc16Kermit(a + b).
uint16_t Crc16KermitUpdate(uint16_t crc, std::string_view more);
