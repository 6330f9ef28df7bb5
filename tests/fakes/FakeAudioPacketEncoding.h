/*
 * Makes audio encoders that all obey one shared, mutex-guarded state, which the test changes to
 * script their output, failures and blocking. The factory hands that state to each encoder, and
 * encode() reports every call there before it waits or fails, so a test can hold the encoders,
 * wait for a call to arrive, change the script and then release it.
 */
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DidadivuHost/media/AudioPacketEncoding.h"
#include "DidadivuMedia/AudioEncoder.h"

namespace Fakes {

// Encoders whose output the test scripts: every call gives `packetsPerCall`
// packets of `payloadBytes` bytes, numbered and stamped as the AAC encoder
// does. A test may fail the next calls or hold every call until released.
class FakeAudioPacketEncoding {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t packetsPerCall = 3;
        std::size_t payloadBytes = 100;
        // Counts down by one per failed call: with 2, two calls throw and the third succeeds.
        // Failed calls still appear in `calls` and `firstIDs`.
        int failures = 0;  // the next calls that throw
        bool held = false;
        int calls = 0;
        int made = 0;
        bool refuseToMake = false;
        std::vector<std::uint64_t> firstIDs;  // packetID given to each call
    };

    std::shared_ptr<State> state = std::make_shared<State>();

    // The factory for AudioStreamer::Media::makeEncoder.
    auto factory() {
        return
            [state = state](
                const DidadivuMedia::AudioEncoderConfig&) -> std::unique_ptr<DidadivuHost::Media::AudioPacketEncoding> {
                std::lock_guard lock(state->mutex);
                if (state->refuseToMake) throw std::runtime_error("no encoder here");
                ++state->made;
                return std::make_unique<Encoder>(state);
            };
    }

    void hold() {
        std::lock_guard lock(state->mutex);
        state->held = true;
    }
    void release() {
        std::lock_guard lock(state->mutex);
        state->held = false;
        state->changed.notify_all();
    }
    // Held calls count too, since a call is counted before it blocks.
    bool waitForCalls(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(state->mutex);
        return state->changed.wait_for(lock, timeout, [&] { return state->calls >= count; });
    }

private:
    class Encoder final : public DidadivuHost::Media::AudioPacketEncoding {
    public:
        explicit Encoder(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::vector<DidadivuMedia::EncodedAudioPacket> encode(const Support::PcmAudioBuffer& buffer,
                                                              std::uint64_t packetID,
                                                              std::uint64_t timestampUs) override {
            std::unique_lock lock(state_->mutex);
            ++state_->calls;
            state_->firstIDs.push_back(packetID);
            state_->changed.notify_all();
            // Waiting gives up the mutex, so the test can still change the state. The failure
            // count and packet sizes are read only after the release.
            state_->changed.wait(lock, [&] { return !state_->held; });
            if (state_->failures > 0) {
                --state_->failures;
                throw std::runtime_error("encoder refused the buffer");
            }
            // Every payload byte is the buffer's frame count cut to 8 bits, which lets a test
            // relate packets to their input: 480 frames give 224 (480 - 256).
            std::vector<std::vector<std::uint8_t>> payloads(
                state_->packetsPerCall,
                std::vector<std::uint8_t>(state_->payloadBytes, static_cast<std::uint8_t>(buffer.frameCount())));
            return DidadivuMedia::AudioEncoder::numberPackets(std::move(payloads), packetID, timestampUs,
                                                              buffer.sampleRate, DidadivuMedia::AudioCodec::aac);
        }

    private:
        std::shared_ptr<State> state_;
    };
};

}  // namespace Fakes
