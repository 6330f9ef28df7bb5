#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "DidadivuProtocol/ControlMessageFields.h"
#include "DidadivuProtocol/ProtocolError.h"

namespace DidadivuProtocol {

// One control message: an immutable record of 84 fields. Only `type` and
// `protocolVersion` are always present. Every message that exists has
// passed validate(); building one that breaks a rule throws ProtocolError.
class ControlMessage {
public:
    using Fields = ControlMessageFields;

    // The monitorID and MonitorInfo::id that stands for all displays.
    static constexpr std::string_view allMonitorsID = "ALL";

    // Validates `fields`; throws ProtocolError::protocolVersionMismatch or
    // ProtocolError::invalidControlMessage.
    explicit ControlMessage(Fields fields);
    static ControlMessage make(Fields fields) { return ControlMessage(std::move(fields)); }

    // Checks `fields` against the rules of its kind without building a message.
    static void validate(const Fields& fields);
    void validate() const { validate(fields_); }

    ControlMessageType type() const { return fields_.type; }
    std::uint16_t protocolVersion() const { return fields_.protocolVersion; }
#define DIDADIVU_FIELD_ACCESSOR(field, key, T) \
    const std::optional<T>& field() const { return fields_.field; }
    DIDADIVU_CONTROL_MESSAGE_OPTIONAL_FIELDS(DIDADIVU_FIELD_ACCESSOR)
#undef DIDADIVU_FIELD_ACCESSOR

    // All fields at once; copy and change them to build a related message.
    const Fields& fields() const { return fields_; }

    // Equal when all 84 fields are equal; doubles compare numerically, so a
    // message holding NaN never equals itself.
    friend bool operator==(const ControlMessage&, const ControlMessage&) = default;

private:
    Fields fields_;
};

}  // namespace DidadivuProtocol
