#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace DidadivuMedia::H264AnnexB {

inline constexpr std::array<std::uint8_t, 4> startCode{0x00, 0x00, 0x00, 0x01};

// The NAL units of an Annex-B byte string: the bytes between one start code
// (00 00 00 01 or 00 00 01) and the next, empty units skipped.
std::vector<std::span<const std::uint8_t>> nalUnits(std::span<const std::uint8_t> data);

// The H.264 NAL unit type (first byte & 0x1F) of every unit, in order.
std::vector<std::uint8_t> nalUnitTypes(std::span<const std::uint8_t> data);

// Whether an SPS (7) and a PPS (8) both come before the first IDR unit (5);
// false without any IDR unit.
bool hasParameterSetsBeforeIDR(std::span<const std::uint8_t> data);

}  // namespace DidadivuMedia::H264AnnexB
