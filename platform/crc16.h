// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final XOR.
// "123456789" gives 0xBB3D.
#pragma once

#include <cstdint>
#include <string_view>

namespace vlm {

std::uint16_t Crc16Arc(std::string_view bytes);

}  // namespace vlm
