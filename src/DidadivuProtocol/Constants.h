#pragma once

#include <cstddef>
#include <cstdint>

namespace DidadivuProtocol {

// The version every frame and control message carries.
inline constexpr std::uint16_t protocolVersion = 2;
inline constexpr std::uint16_t videoStreamID = 1;
// The only stream identifier an audio datagram may carry.
inline constexpr std::uint16_t audioStreamID = 2;
inline constexpr std::size_t datagramHeaderSize = 44;
inline constexpr std::size_t audioDatagramHeaderSize = 20;
// The header that video stream frames and file chunks share (BinaryFrame.h).
inline constexpr std::size_t streamFrameHeaderSize = 40;
// First byte the host writes on a file stream, before the chunks.
inline constexpr std::uint8_t fileChannelTag = 2;
// The UDP port the host listens on unless told another.
inline constexpr std::uint16_t defaultListenPort = 8484;
// The largest body of one length-prefixed control frame.
inline constexpr std::uint32_t maxControlFrameLength = 1048576;

// Limits of the frame reassembler.
inline constexpr std::size_t maxInflightFrames = 8;
inline constexpr std::size_t maxCompleteFrames = 3;
inline constexpr std::uint64_t incompleteFrameTimeoutUs = 100000;

// The module's own statement of the protocol version it speaks.
struct DidadivuProtocolModule {
    static constexpr std::uint16_t protocolVersion = DidadivuProtocol::protocolVersion;
};

}  // namespace DidadivuProtocol
