/*
 * Checks each send under one mutex against the current generation and the stream flags, then
 * either throws std::runtime_error or appends to an in-memory log. openFileStream must succeed
 * before sendChannelTag or sendFileChunk is accepted, and the stream log keeps the order of all
 * three, while control messages go to a list of their own. Tests set the generation and the
 * failures, let the file service run, and read copies of the logs.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DidadivuHost/files/FileTransferPort.h"

namespace Fakes {

// Records what the file service sends. One connection is current at a time;
// sends for any other generation fail like sends to a closed connection.
class FakeFileTransferPort final : public DidadivuHost::Files::FileTransferPort {
public:
    // What went out on the download file stream, in order.
    struct StreamItem {
        enum class Kind { open, tag, chunk } kind;
        std::uint8_t tag = 0;
        DidadivuProtocol::FileChunk chunk = {};
    };

    bool isCurrentConnection(std::uint64_t generation) const override {
        std::lock_guard lock(mutex_);
        return generation == current_;
    }
    void sendControl(std::uint64_t generation, const DidadivuProtocol::ControlMessage& message) override {
        std::lock_guard lock(mutex_);
        // The generation is checked before the injected failure, so a stale sender sees
        // "connection is gone" even while setControlFailure is in force. Either way the message is
        // not recorded.
        if (generation != current_) throw std::runtime_error("connection is gone");
        if (failControl_) throw std::runtime_error(*failControl_);
        controls_.push_back(message);
    }
    bool isFileStreamReady(std::uint64_t generation) const override {
        std::lock_guard lock(mutex_);
        // With setFileStreamBecomesReady(false) a stream can be open and yet not ready: tags are
        // still accepted then, but chunks throw.
        return generation == current_ && streamOpen_ && becomesReady_;
    }
    void openFileStream(std::uint64_t generation) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            // The hook is copied out and run unlocked because it may call back into this fake, for
            // example setCurrent(). std::mutex is not recursive, so running it under the lock
            // would deadlock.
            hook = onOpen_;
        }
        if (hook) hook();
        std::lock_guard lock(mutex_);
        // Checked after the hook, so a hook that switches the generation makes this very open
        // fail.
        if (generation != current_ || failOpen_) throw std::runtime_error("connection is not established yet");
        streamOpen_ = true;
        stream_.push_back({StreamItem::Kind::open});
    }
    void sendChannelTag(std::uint64_t generation, std::uint8_t tag) override {
        std::lock_guard lock(mutex_);
        if (generation != current_ || !streamOpen_) throw std::runtime_error("file stream is not open");
        stream_.push_back({StreamItem::Kind::tag, tag});
    }
    void sendFileChunk(std::uint64_t generation, const DidadivuProtocol::FileChunk& chunk) override {
        std::lock_guard lock(mutex_);
        if (generation != current_ || !streamOpen_ || !becomesReady_) {
            throw std::runtime_error("file stream is not ready yet");
        }
        // The limit counts chunks accepted since construction or the last clear():
        // failChunksAfter(2) lets two through, and the third and later ones throw. Rejected chunks
        // are not counted.
        if (failChunksAfter_ && chunkCount_ >= *failChunksAfter_) throw std::runtime_error("stream reset by peer");
        ++chunkCount_;
        chunkBytes_ += chunk.payload.size();
        // Both counters have already advanced, so chunkBytes() and the failure limit work the same
        // when chunks are not kept.
        if (keepChunks_) stream_.push_back({StreamItem::Kind::chunk, 0, chunk});
    }

    // ---- test controls ----
    void setCurrent(std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        current_ = generation;
        // The file stream has to be opened again after this call, even if the generation is the
        // same as before. Earlier records stay.
        streamOpen_ = false;
    }
    void setFileStreamBecomesReady(bool ready) {
        std::lock_guard lock(mutex_);
        becomesReady_ = ready;
    }
    // Runs (outside the fake's lock) at each openFileStream, before it acts.
    void setOnOpen(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        onOpen_ = std::move(hook);
    }
    void setOpenFails(bool fails) {
        std::lock_guard lock(mutex_);
        failOpen_ = fails;
    }
    void setControlFailure(std::optional<std::string> message) {
        std::lock_guard lock(mutex_);
        failControl_ = std::move(message);
    }
    void failChunksAfter(std::size_t count) {
        std::lock_guard lock(mutex_);
        failChunksAfter_ = count;
    }
    // Large downloads: count chunks without keeping their bytes.
    void setKeepChunks(bool keep) {
        std::lock_guard lock(mutex_);
        keepChunks_ = keep;
    }
    std::vector<DidadivuProtocol::ControlMessage> controls() const {
        std::lock_guard lock(mutex_);
        return controls_;
    }
    std::vector<StreamItem> stream() const {
        std::lock_guard lock(mutex_);
        return stream_;
    }
    std::uint64_t chunkBytes() const {
        std::lock_guard lock(mutex_);
        return chunkBytes_;
    }
    // Also restarts the count behind failChunksAfter. The generation, the open stream and the
    // configured failures are left alone.
    void clear() {
        std::lock_guard lock(mutex_);
        controls_.clear();
        stream_.clear();
        chunkBytes_ = 0;
        chunkCount_ = 0;
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t current_ = 1;
    bool streamOpen_ = false;
    bool becomesReady_ = true;
    bool failOpen_ = false;
    bool keepChunks_ = true;
    std::optional<std::string> failControl_;
    std::function<void()> onOpen_;
    std::optional<std::size_t> failChunksAfter_;
    std::size_t chunkCount_ = 0;
    std::uint64_t chunkBytes_ = 0;
    std::vector<DidadivuProtocol::ControlMessage> controls_;
    std::vector<StreamItem> stream_;
};

}  // namespace Fakes
