// CRC-16/KERMIT (polynomial 0x1021 bit-reflected, initial value 0, no final XOR), the
// checksum kept beside every sample file. Pure function, safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

// The CRC-16/KERMIT of `bytes`; "123456789" gives 0x2189.
uint16_t Crc16Kermit(std::string_view bytes);
