// ControlCodec::decode on arbitrary frames. Only the codec's own errors may
// escape; a decoded message must encode and decode back to itself.
#include <cstdint>
#include <cstdlib>

#include "DidadivuProtocol/ControlCodec.h"
#include "DidadivuProtocol/ControlJsonError.h"

using namespace DidadivuProtocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> frame(data, size);
    std::optional<ControlMessage> message;
    try {
        message = ControlCodec::decode(frame);
    } catch (const ProtocolError&) {
        return 0;
    } catch (const ControlJsonError&) {
        return 0;
    }
    // Everything decoded is finite and valid UTF-8, so it must encode.
    const Support::Bytes again = ControlCodec::encode(*message);
    if (!(ControlCodec::decode(again) == *message)) std::abort();
    if (!(ControlCodec::encode(ControlCodec::decode(again)) == again)) std::abort();
    return 0;
}
