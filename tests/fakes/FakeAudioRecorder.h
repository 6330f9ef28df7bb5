#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/AudioRecorder.h"
#include "Platform/AudioServiceError.h"

namespace Fakes {

// A recorder whose data the test pushes by hand. push() calls the open
// recording's handler on the calling thread with the recorder's lock held,
// as the real recorder's thread does; closing a recording waits for a push
// in progress.
class FakeAudioRecorder final : public Platform::AudioRecorder {
public:
    std::unique_ptr<Platform::AudioRecording> open(const Platform::AudioRecordingFormat& format,
                                                   DataHandler handler) override {
        std::lock_guard lock(state_->mutex);
        ++state_->opens;
        state_->format = format;
        if (state_->failure) {
            auto failure = *state_->failure;
            state_->failure.reset();
            throw failure;
        }
        state_->handler = std::move(handler);
        return std::make_unique<Recording>(state_);
    }

    // The next open throws `error`.
    void failNextOpen(Platform::AudioServiceError error) {
        std::lock_guard lock(state_->mutex);
        state_->failure = std::move(error);
    }
    // Hands a chunk to the open recording; false when none is open.
    bool push(Support::PcmAudioBuffer chunk) {
        std::lock_guard lock(state_->mutex);
        if (!state_->handler) return false;
        state_->handler(std::move(chunk));
        return true;
    }
    bool isOpen() const {
        std::lock_guard lock(state_->mutex);
        return static_cast<bool>(state_->handler);
    }
    int opens() const {
        std::lock_guard lock(state_->mutex);
        return state_->opens;
    }
    Platform::AudioRecordingFormat lastFormat() const {
        std::lock_guard lock(state_->mutex);
        return state_->format;
    }

private:
    struct State {
        mutable std::mutex mutex;
        DataHandler handler;
        std::optional<Platform::AudioServiceError> failure;
        Platform::AudioRecordingFormat format;
        int opens = 0;
    };

    class Recording final : public Platform::AudioRecording {
    public:
        explicit Recording(std::shared_ptr<State> state) : state_(std::move(state)) {}
        ~Recording() override {
            std::lock_guard lock(state_->mutex);
            state_->handler = nullptr;
        }

    private:
        std::shared_ptr<State> state_;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace Fakes
