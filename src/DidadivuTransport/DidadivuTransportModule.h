#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "DidadivuProtocol/Constants.h"
#include "DidadivuProtocol/FileChunk.h"

namespace DidadivuTransport {

// Constants of the transport module.
namespace DidadivuTransportModule {

inline constexpr std::string_view placeholder = "DidadivuTransport";
inline constexpr std::string_view name = placeholder;
inline constexpr int defaultListenPort = DidadivuProtocol::defaultListenPort;
// The QUIC release named by messages that clients and the application read.
inline constexpr std::string_view msquicPinnedVersion = "2.5.7";
inline constexpr std::uint16_t videoStreamID = DidadivuProtocol::videoStreamID;

// The one application protocol the listener speaks.
inline constexpr std::string_view alpn = "didadivu";

// Connection settings of the listener.
inline constexpr std::chrono::milliseconds idleTimeout{300000};
inline constexpr std::chrono::milliseconds keepAliveInterval{1000};
inline constexpr std::uint64_t maxClientBidiStreams = 8;
// Every datagram fits one packet.
inline constexpr std::uint64_t maxDatagramFrameSize = 1200;

// Largest length-prefixed frame body per stream kind.
inline constexpr std::uint32_t maxControlFrameLength = DidadivuProtocol::maxControlFrameLength;
inline constexpr std::uint32_t maxFileChunkFrameLength =
    DidadivuProtocol::FileChunk::headerSize + DidadivuProtocol::FileChunk::maxPayloadBytes;

}  // namespace DidadivuTransportModule

}  // namespace DidadivuTransport
