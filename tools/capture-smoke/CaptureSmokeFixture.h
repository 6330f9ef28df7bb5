#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "DidadivuProtocol/VideoDatagram.h"
#include "Support/Uuid.h"

namespace CaptureSmoke {

// A fixed Annex-B frame and the video datagram built from it, with a text
// rendering of both for comparing implementations.
struct CaptureSmokeFixture {
    // 00112233-4455-6677-8899-AABBCCDDEEFF
    static Support::Uuid sessionID();
    // An SPS, a PPS and an IDR slice, each behind a 4-byte start code.
    static constexpr std::array<std::uint8_t, 25> annexBIDR{0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1F, 0xE5,
                                                            0x00, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x3C, 0x80, 0x00,
                                                            0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x21};

    // Stream 1, frame 1, chunk 0 of 1, 1000 µs, keyframe | frame start |
    // frame end | config. Throws DidadivuProtocol::ProtocolError.
    static DidadivuProtocol::VideoDatagram datagram();

    // Six lines: session_id, frame_id, timestamp_us, flags, annex_b_hex and
    // datagram_hex (header then payload), hex in lower case.
    static std::string text();

    // Creates the parent folders and replaces `path` atomically with text().
    // Throws std::system_error (or ProtocolError).
    static void write(const std::filesystem::path& path);
};

}  // namespace CaptureSmoke
