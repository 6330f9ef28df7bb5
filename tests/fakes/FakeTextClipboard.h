/*
 * Keeps one optional text and a change counter under a mutex, so code that polls the clipboard and
 * the test that changes it can run on different threads. Writes through the interface and writes
 * through the test methods differ only in that the former are also logged.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/TextClipboard.h"

namespace Fakes {

// An in-memory clipboard. copy() and copyImage() act as other programs do;
// every change raises the counter. `operations` records this side's writes.
class FakeTextClipboard final : public Platform::TextClipboard {
public:
    explicit FakeTextClipboard(std::optional<std::string> text = std::nullopt) : text_(std::move(text)) {}

    std::int64_t changeCount() override {
        std::lock_guard lock(mutex_);
        return count_;
    }
    std::optional<std::string> readText() override {
        std::lock_guard lock(mutex_);
        // Counts the read even when there is no text to return.
        ++reads_;
        return text_;
    }
    void clearContents() override {
        std::lock_guard lock(mutex_);
        text_.reset();
        ++count_;
        operations_.push_back("clear");
    }
    void setText(const std::string& text) override {
        std::lock_guard lock(mutex_);
        text_ = text;
        // Clearing and then setting are two changes: from 1, clearContents() and setText("a") lead
        // to 3 and log "clear", "set a".
        ++count_;
        operations_.push_back("set " + text);
    }

    void copy(const std::string& text) {
        std::lock_guard lock(mutex_);
        text_ = text;
        ++count_;
    }
    void copyImage() {
        std::lock_guard lock(mutex_);
        text_.reset();
        ++count_;
    }
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    std::vector<std::string> operations() const {
        std::lock_guard lock(mutex_);
        return operations_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    std::int64_t count_ = 1;
    int reads_ = 0;
    std::vector<std::string> operations_;
};

}  // namespace Fakes
