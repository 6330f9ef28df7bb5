/*
 * Renders one fixed frame and its datagram as text that comes out the same on each run, so that
 * files written from it can be compared byte for byte. text() builds its lines from sessionID(),
 * datagram() and annexBIDR, and write() puts that text on disk.
 */
#include "capture-smoke/CaptureSmokeFixture.h"

#include "Support/AtomicFile.h"

namespace CaptureSmoke {
namespace {

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xf]);
    }
    return text;
}

// Maps only ASCII A to Z, so the UUID's digits and hyphens pass unchanged whatever the locale.
std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

Support::Uuid CaptureSmokeFixture::sessionID() {
    return Support::Uuid(Support::Uuid::Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                                              0xCC, 0xDD, 0xEE, 0xFF});
}

DidadivuProtocol::VideoDatagram CaptureSmokeFixture::datagram() {
    using DidadivuProtocol::DatagramFlags;
    // One chunk is the whole frame, so it carries start and end at once; the four flags together
    // give the 15 that text() prints.
    const DatagramFlags flags{DatagramFlags::keyframe, DatagramFlags::frameStart, DatagramFlags::frameEnd,
                              DatagramFlags::config};
    return DidadivuProtocol::VideoDatagram::make(sessionID(), 1, 1, 0, 1, 1000, flags,
                                                 Support::Bytes(annexBIDR.begin(), annexBIDR.end()));
}

std::string CaptureSmokeFixture::text() {
    const auto d = datagram();
    std::string out;
    out += "session_id=" + lowerCase(sessionID().string()) + "\n";
    out += "frame_id=" + std::to_string(d.header().frameID()) + "\n";
    out += "timestamp_us=" + std::to_string(d.header().timestampUs()) + "\n";
    out += "flags=" + std::to_string(d.header().flags().rawValue()) + "\n";
    out += "annex_b_hex=" + hex(annexBIDR) + "\n";
    out += "datagram_hex=" + hex(d.header().encode()) + hex(d.payload()) + "\n";
    return out;
}

void CaptureSmokeFixture::write(const std::filesystem::path& path) {
    // Rendered first, so a ProtocolError leaves the disk untouched.
    const std::string content = text();
    // A bare file name has no parent folder to create.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    Support::atomicReplaceFile(path, std::string_view(content), 0644);
}

}  // namespace CaptureSmoke
