#pragma once

#include <string>
#include <string_view>

#include "DidadivuProtocol/ControlMessageFields.h"
#include "Support/BigEndian.h"

// The JSON form of a control message: one object with a member for `type`,
// one for `protocol_version` and one for every present field, keys in
// ascending byte order at every level. Neither direction validates; only
// ControlCodec turns received JSON into a message.
namespace DidadivuProtocol::ControlMessageJson {

// Appends the JSON text to `out`. Throws ControlJsonError for a non-finite
// double or text that is not valid UTF-8.
void write(const ControlMessageFields& fields, Support::Bytes& out);
std::string text(const ControlMessageFields& fields);

// Reads the fields from one JSON text. Unknown keys are ignored and null
// counts as absent. Throws ControlJsonError.
ControlMessageFields read(std::string_view json);

}  // namespace DidadivuProtocol::ControlMessageJson
