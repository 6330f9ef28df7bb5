/*
 * Builds the error's full text once, in the constructor, so that what() only returns a stored
 * string and cannot throw.
 */
#include "DidadivuProtocol/ControlJsonError.h"

namespace DidadivuProtocol {
namespace {

const char* describe(ControlJsonError::Kind kind) {
    using K = ControlJsonError::Kind;
    switch (kind) {
    case K::malformedJson: return "malformed JSON";
    case K::notAnObject: return "not a JSON object";
    case K::missingKey: return "missing key";
    case K::wrongType: return "wrong type of value";
    case K::valueOutOfRange: return "value out of range";
    case K::unknownWireName: return "unknown wire name";
    case K::invalidUuid: return "invalid UUID";
    case K::nonFiniteNumber: return "number is not finite";
    case K::invalidText: return "text is not valid UTF-8";
    case K::tooLarge: return "JSON text too large";
    }
    // Reached only for a value outside the enumeration.
    return "JSON error";
}

}  // namespace

ControlJsonError::ControlJsonError(Kind kind, std::string key, std::string detail)
    : kind_(kind), key_(std::move(key)), detail_(std::move(detail)) {
    // Uses the members, as the parameters have been moved from. Kind missingKey with key "type"
    // and no detail gives: missing key at "type".
    text_ = describe(kind_);
    if (!key_.empty()) text_ += " at \"" + key_ + "\"";
    if (!detail_.empty()) text_ += ": " + detail_;
}

}  // namespace DidadivuProtocol
