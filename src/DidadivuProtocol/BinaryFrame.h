#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "DidadivuProtocol/ProtocolError.h"
#include "Support/BigEndian.h"
#include "Support/Uuid.h"

// Helpers shared by the binary frame codecs of this module.
namespace DidadivuProtocol::BinaryFrame {

inline void writeUuid(Support::BigEndianWriter& w, const Support::Uuid& id) { w.writeBytes(id.bytes()); }

template <class T>
T required(std::optional<T> value) {
    if (!value) throw ProtocolError::messageTooShort();
    return *value;
}

inline Support::Uuid readUuid(Support::BigEndianReader& r) {
    const auto span = required(r.readBytes(16));
    Support::Uuid::Bytes bytes{};
    std::copy(span.begin(), span.end(), bytes.begin());
    return Support::Uuid(bytes);
}

}  // namespace DidadivuProtocol::BinaryFrame
