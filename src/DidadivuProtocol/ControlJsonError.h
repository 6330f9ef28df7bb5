#pragma once

#include <exception>
#include <string>

namespace DidadivuProtocol {

// A control message's JSON text could not be read or written. Distinct from
// ProtocolError: it reports malformed data, not a broken protocol rule.
class ControlJsonError : public std::exception {
public:
    enum class Kind {
        malformedJson,    // not JSON text, or not valid UTF-8
        notAnObject,      // the text (or a list element) is not an object
        missingKey,       // a required member is absent or null
        wrongType,        // a member has the wrong kind of JSON value
        valueOutOfRange,  // a number that is not whole or does not fit its field
        unknownWireName,  // a string that names no case of the enumeration
        invalidUuid,      // a string that is not a 36-character UUID
        nonFiniteNumber,  // writing: NaN or an infinity
        invalidText,      // writing: a text that is not valid UTF-8
        tooLarge,         // writing: the text does not fit the frame's length field
    };

    ControlJsonError(Kind kind, std::string key, std::string detail = {});

    Kind kind() const { return kind_; }
    // The member concerned, e.g. "monitors[2].scale"; empty for the whole text.
    const std::string& key() const { return key_; }
    const std::string& detail() const { return detail_; }
    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const ControlJsonError& a, const ControlJsonError& b) {
        return a.kind_ == b.kind_ && a.key_ == b.key_ && a.detail_ == b.detail_;
    }

private:
    Kind kind_;
    std::string key_;
    std::string detail_;
    std::string text_;
};

}  // namespace DidadivuProtocol
