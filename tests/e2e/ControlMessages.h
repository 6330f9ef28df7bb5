#pragma once

#include <utility>

#include "DidadivuProtocol/ControlMessage.h"

namespace E2E {

// A control message of `type` with the given fields.
inline DidadivuProtocol::ControlMessage message(DidadivuProtocol::ControlMessageType type,
                                                DidadivuProtocol::ControlMessageFields fields = {}) {
    fields.type = type;
    return DidadivuProtocol::ControlMessage(std::move(fields));
}

}  // namespace E2E
