/*
 * Renders an error's text once, in the constructor, so that what() only has to return a pointer.
 * The kind selects both the name and which of detail and status are printed after it.
 */
#include "DidadivuMedia/DidadivuMediaError.h"

namespace DidadivuMedia {

namespace {

const char* kindName(DidadivuMediaError::Kind kind) {
    using K = DidadivuMediaError::Kind;
    // Without a default label, compilers can warn about a kind that has no name here. The return
    // after the switch covers values outside the enumeration.
    switch (kind) {
    case K::pixelBufferCreationFailed: return "pixelBufferCreationFailed";
    case K::encoderCreationFailed: return "encoderCreationFailed";
    case K::encoderPropertyFailed: return "encoderPropertyFailed";
    case K::encodeFailed: return "encodeFailed";
    case K::sampleDataUnavailable: return "sampleDataUnavailable";
    case K::audioBufferCopyFailed: return "audioBufferCopyFailed";
    case K::audioEncodeFailed: return "audioEncodeFailed";
    case K::pixelBufferBaseAddressUnavailable: return "pixelBufferBaseAddressUnavailable";
    case K::encodeTimedOut: return "encodeTimedOut";
    case K::sampleBufferUnavailable: return "sampleBufferUnavailable";
    case K::emptyAccessUnit: return "emptyAccessUnit";
    case K::audioFormatUnavailable: return "audioFormatUnavailable";
    }
    return "unknown";
}

// A kind that carries only a status must be listed here, or its number is missing from the text.
bool hasStatus(DidadivuMediaError::Kind kind) {
    using K = DidadivuMediaError::Kind;
    return kind == K::pixelBufferCreationFailed || kind == K::encoderCreationFailed ||
           kind == K::encoderPropertyFailed || kind == K::encodeFailed || kind == K::sampleDataUnavailable ||
           kind == K::audioBufferCopyFailed;
}

}  // namespace

DidadivuMediaError::DidadivuMediaError(Kind kind, std::string detail, std::int32_t status)
    : kind_(kind), detail_(std::move(detail)), status_(status) {
    // Rendered like the enumeration case with its payload, e.g.
    // encoderPropertyFailed("AverageBitRate", -22).
    text_ = kindName(kind_);
    // The kinds with a detail are tested first, since encoderPropertyFailed also satisfies
    // hasStatus. encodeFailed(-22) renders as "encodeFailed(-22)", while encodeTimedOut is the
    // bare name.
    if (kind_ == Kind::encoderPropertyFailed) {
        text_ += "(\"" + detail_ + "\", " + std::to_string(status_) + ")";
    } else if (kind_ == Kind::audioEncodeFailed) {
        text_ += "(\"" + detail_ + "\")";
    } else if (hasStatus(kind_)) {
        text_ += "(" + std::to_string(status_) + ")";
    }
}

}  // namespace DidadivuMedia
