/*
 * Records audio datagrams in a list that a test reads back or waits on. An optional hook runs
 * before a datagram is recorded, and an exception from it reaches the caller and leaves the list
 * unchanged. One mutex guards both the hook and the list, and readers get copies, so sending and
 * checking may happen on different threads.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "DidadivuHost/media/AudioDatagramSender.h"

namespace Fakes {

// Keeps every audio datagram sent; a test may make sends fail.
class FakeAudioDatagramSender final : public DidadivuHost::Media::AudioDatagramSender {
public:
    void sendAudioDatagram(const DidadivuProtocol::AudioDatagram& datagram) override {
        // The hook is copied under the lock but called without it, so it may itself call sent() or
        // setBeforeSend() without deadlocking.
        std::function<void(const DidadivuProtocol::AudioDatagram&)> hook;
        {
            std::lock_guard lock(mutex_);
            hook = beforeSend_;
        }
        if (hook) hook(datagram);  // may throw
        std::lock_guard lock(mutex_);
        sent_.push_back(datagram);
        changed_.notify_all();
    }

    // Runs before each send; throwing from it fails that send.
    void setBeforeSend(std::function<void(const DidadivuProtocol::AudioDatagram&)> hook) {
        std::lock_guard lock(mutex_);
        beforeSend_ = std::move(hook);
    }
    std::vector<DidadivuProtocol::AudioDatagram> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<std::uint64_t> packetIDs() const {
        std::lock_guard lock(mutex_);
        std::vector<std::uint64_t> ids;
        for (const auto& d : sent_) ids.push_back(d.header.packetID());
        return ids;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }
    // Compares with the list's present size, so datagrams removed by clear() no longer count.
    // False means that the timeout passed first.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return sent_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DidadivuProtocol::AudioDatagram> sent_;
    std::function<void(const DidadivuProtocol::AudioDatagram&)> beforeSend_;
};

}  // namespace Fakes
