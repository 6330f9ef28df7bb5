// FrameReassembler::accept on a sequence of datagrams. The input is a list of
// records: a 2-byte big-endian length, a 1-byte time step in milliseconds,
// then that many datagram bytes. A time step of 255 runs dropExpired instead.
// The state must stay within its bounds and the counters must agree.
#include <cstdint>
#include <cstdlib>

#include "DidadivuProtocol/FrameReassembler.h"

using namespace DidadivuProtocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FrameReassembler reassembler;
    std::uint64_t nowUs = 0;
    std::size_t offset = 0;
    while (offset + 3 <= size) {
        const std::size_t length = (std::size_t(data[offset]) << 8) | data[offset + 1];
        const std::uint8_t step = data[offset + 2];
        offset += 3;
        if (step == 255) {
            const std::uint64_t before = reassembler.droppedIncompleteCount();
            const auto dropped = reassembler.dropExpired(nowUs);
            if (reassembler.droppedIncompleteCount() != before + dropped.size()) std::abort();
            continue;
        }
        nowUs += std::uint64_t(step) * 1000;
        const std::size_t take = std::min(length, size - offset);
        std::span<const std::uint8_t> bytes(data + offset, take);
        offset += take;
        try {
            const auto frames = reassembler.accept(bytes, nowUs);
            if (frames.size() > 1) std::abort();
        } catch (const ProtocolError&) {
        }
        if (reassembler.inflightFrameCount() > maxInflightFrames) std::abort();
        if (reassembler.completeFrames().size() > maxCompleteFrames) std::abort();
    }
    return 0;
}
