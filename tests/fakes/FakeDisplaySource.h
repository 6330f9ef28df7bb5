/*
 * Serves a mutex-guarded display list that one thread can replace while another reads it.
 * displays() hands out a copy, so a list already fetched does not change with a later
 * setDisplays().
 */
#pragma once

#include <mutex>
#include <vector>

#include "Platform/DisplaySource.h"

namespace Fakes {

// A display list that tests set by hand.
class FakeDisplaySource final : public Platform::DisplaySource {
public:
    explicit FakeDisplaySource(std::vector<Platform::DisplayInfo> displays = {}) : displays_(std::move(displays)) {}

    std::vector<Platform::DisplayInfo> displays() override {
        std::lock_guard lock(mutex_);
        return displays_;
    }

    void setDisplays(std::vector<Platform::DisplayInfo> displays) {
        std::lock_guard lock(mutex_);
        displays_ = std::move(displays);
    }

private:
    std::mutex mutex_;
    std::vector<Platform::DisplayInfo> displays_;
};

// The text is built from the id: id 7 gives "FAKE-7".
inline Platform::DisplayInfo fakeDisplay(std::uint32_t id, Platform::DisplayRect bounds, bool primary = false) {
    return Platform::DisplayInfo{id, "FAKE-" + std::to_string(id), bounds, primary};
}

}  // namespace Fakes
