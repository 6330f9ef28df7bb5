#pragma once

#include "DidadivuProtocol/FlagSet.h"

namespace DidadivuProtocol {

// Flags of video stream frames and datagrams.
struct DatagramFlags : FlagSet<DatagramFlags> {
    using FlagSet::FlagSet;
    static const DatagramFlags keyframe;    // 0x1
    static const DatagramFlags frameStart;  // 0x2: first chunk; a whole frame carries it too
    static const DatagramFlags frameEnd;    // 0x4: last chunk; a whole frame carries it too
    static const DatagramFlags config;      // 0x8: the codec's parameter sets
};

inline constexpr DatagramFlags DatagramFlags::keyframe{std::uint16_t(0x1)};
inline constexpr DatagramFlags DatagramFlags::frameStart{std::uint16_t(0x2)};
inline constexpr DatagramFlags DatagramFlags::frameEnd{std::uint16_t(0x4)};
inline constexpr DatagramFlags DatagramFlags::config{std::uint16_t(0x8)};

}  // namespace DidadivuProtocol
