/*
 * Carries a failure's kind, status and detail as one exception that handlers can tell apart by
 * kind() or print through what(). The constructor is private, so new errors come from the named
 * factories, which fix what goes with each kind and leave the rest empty or 0. The constructor
 * also builds the printed text from these parts.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace DidadivuMedia {

// The one error type of the video and audio encoders. `status` carries the
// library status (a libav error code) where the case has one; `detail` the
// property name or the audio encoder's message.
class DidadivuMediaError : public std::exception {
public:
    // A new kind needs a factory below and a name in kindName, and also an entry in hasStatus if
    // it carries only a status.
    enum class Kind {
        pixelBufferCreationFailed,  // status
        encoderCreationFailed,      // status
        encoderPropertyFailed,      // detail = property name, status
        encodeFailed,               // status
        sampleDataUnavailable,      // status
        audioBufferCopyFailed,      // status
        audioEncodeFailed,          // detail = message
        pixelBufferBaseAddressUnavailable,
        encodeTimedOut,
        sampleBufferUnavailable,
        emptyAccessUnit,
        audioFormatUnavailable,
    };

    static DidadivuMediaError pixelBufferCreationFailed(std::int32_t status) {
        // The braced return calls the private constructor; the inner empty braces become an empty
        // detail.
        return {Kind::pixelBufferCreationFailed, {}, status};
    }
    static DidadivuMediaError encoderCreationFailed(std::int32_t status) {
        return {Kind::encoderCreationFailed, {}, status};
    }
    static DidadivuMediaError encoderPropertyFailed(std::string name, std::int32_t status) {
        // Taken by value and moved on, so a temporary string reaches the error without a copy.
        return {Kind::encoderPropertyFailed, std::move(name), status};
    }
    static DidadivuMediaError encodeFailed(std::int32_t status) { return {Kind::encodeFailed, {}, status}; }
    static DidadivuMediaError sampleDataUnavailable(std::int32_t status) {
        return {Kind::sampleDataUnavailable, {}, status};
    }
    static DidadivuMediaError audioBufferCopyFailed(std::int32_t status) {
        return {Kind::audioBufferCopyFailed, {}, status};
    }
    static DidadivuMediaError audioEncodeFailed(std::string message) {
        // The status is fixed at 0; a library code reaches the reader only as words inside the
        // message.
        return {Kind::audioEncodeFailed, std::move(message), 0};
    }
    static DidadivuMediaError pixelBufferBaseAddressUnavailable() {
        return {Kind::pixelBufferBaseAddressUnavailable, {}, 0};
    }
    static DidadivuMediaError encodeTimedOut() { return {Kind::encodeTimedOut, {}, 0}; }
    static DidadivuMediaError sampleBufferUnavailable() { return {Kind::sampleBufferUnavailable, {}, 0}; }
    static DidadivuMediaError emptyAccessUnit() { return {Kind::emptyAccessUnit, {}, 0}; }
    static DidadivuMediaError audioFormatUnavailable() { return {Kind::audioFormatUnavailable, {}, 0}; }

    Kind kind() const { return kind_; }
    std::int32_t status() const { return status_; }
    const std::string& detail() const { return detail_; }

    // The pointer belongs to this object and is valid only while the object lives and is not
    // assigned to.
    const char* what() const noexcept override { return text_.c_str(); }

    // text_ is not compared because it follows entirely from the other three members.
    friend bool operator==(const DidadivuMediaError& a, const DidadivuMediaError& b) {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && a.detail_ == b.detail_;
    }

private:
    DidadivuMediaError(Kind kind, std::string detail, std::int32_t status);

    Kind kind_;
    std::string detail_;
    std::int32_t status_;
    // Filled in the constructor's body, after the members it is built from.
    std::string text_;
};

}  // namespace DidadivuMedia
