// VideoDatagram::decode on arbitrary datagrams; a decoded one encodes to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "DidadivuProtocol/VideoDatagram.h"

using namespace DidadivuProtocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    try {
        const VideoDatagram datagram = VideoDatagram::decode(bytes);
        const Support::Bytes again = datagram.encode();
        if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) std::abort();
    } catch (const ProtocolError&) {
    }
    return 0;
}
