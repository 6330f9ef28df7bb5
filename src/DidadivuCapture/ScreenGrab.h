#pragma once

#include <memory>
#include <optional>
#include <string>

#include "DidadivuCapture/ScreenPixelBuffer.h"

namespace DidadivuCapture {

// The result of reading pixels from the screen. A success carries the
// image; a failure says whether trying again later may help (temporary) or
// not (permanent), with a reason for logs. There is an image if and only if
// the result is a success.
class ScreenGrab {
public:
    enum class Outcome { success, temporaryFailure, permanentFailure };

    // `owner` keeps the memory behind `image` alive for as long as the result
    // (and copies of it) live; a stream's image may instead be valid only
    // until its next grab.
    static ScreenGrab success(BgraImageView image, std::shared_ptr<const void> owner = nullptr) {
        return ScreenGrab(Outcome::success, image, std::move(owner), {});
    }
    static ScreenGrab temporaryFailure(std::string reason) {
        return ScreenGrab(Outcome::temporaryFailure, std::nullopt, nullptr, std::move(reason));
    }
    static ScreenGrab permanentFailure(std::string reason) {
        return ScreenGrab(Outcome::permanentFailure, std::nullopt, nullptr, std::move(reason));
    }

    Outcome outcome() const { return outcome_; }
    bool isSuccess() const { return outcome_ == Outcome::success; }
    // The pixels; null unless the result is a success.
    const BgraImageView* image() const { return image_ ? &*image_ : nullptr; }
    const std::string& reason() const { return reason_; }

private:
    ScreenGrab(Outcome outcome, std::optional<BgraImageView> image, std::shared_ptr<const void> owner,
               std::string reason)
        : outcome_(outcome), image_(image), owner_(std::move(owner)), reason_(std::move(reason)) {}

    Outcome outcome_;
    std::optional<BgraImageView> image_;
    std::shared_ptr<const void> owner_;
    std::string reason_;
};

}  // namespace DidadivuCapture
