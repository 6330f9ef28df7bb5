#pragma once

#include <cstdint>
#include <string>

namespace DidadivuInput {

// One measurement of how long a client's input event took from the client's
// send time to its injection here.
struct InputLatencySample {
    std::string eventType;  // the event's kind as sent: "mouse_down", "key_up", ...
    double latencyMs = 0;
    std::uint64_t sendTimeUs = 0;
    std::uint64_t receiveTimeUs = 0;
    std::uint64_t injectTimeUs = 0;

    friend bool operator==(const InputLatencySample&, const InputLatencySample&) = default;
};

}  // namespace DidadivuInput
