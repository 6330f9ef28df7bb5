/*
 * Brings the number of virtual displays to a requested count. apply queues the work and applySync
 * does it: compare, destroy, size, create, then print and notify. Only the two callbacks are
 * guarded by the mutex, because they may be set from another thread while the queue runs.
 */
#include "DidadivuVirtualDisplay/VirtualDisplayController.h"

#include <algorithm>
#include <exception>

#include "DidadivuDiagnostics/HostEvents.h"

namespace DidadivuVirtualDisplay {

namespace Events = DidadivuDiagnostics::HostEvents;

namespace {

// Gives "3,7" for 3 and 7, and empty text for no identifiers.
std::string joinedIdentifiers(const std::vector<std::uint32_t>& ids) {
    std::string text;
    for (const auto id : ids) {
        if (!text.empty()) text += ",";
        text += std::to_string(id);
    }
    return text;
}

}  // namespace

VirtualDisplayController::VirtualDisplayController(VirtualDisplayManager& manager, Platform::DisplaySource& displays,
                                                   DidadivuDiagnostics::EventLinePrinter& printer)
    : manager_(manager), displays_(displays), printer_(printer), queue_(queueLabel) {}

// Queued jobs hold a bare this pointer, so the queue must stop before any member is destroyed.
VirtualDisplayController::~VirtualDisplayController() { queue_.stop(); }

void VirtualDisplayController::setOnChanged(ChangedCallback callback) {
    std::lock_guard lock(callbackMutex_);
    onChanged_ = std::move(callback);
}

void VirtualDisplayController::setOnFailed(FailedCallback callback) {
    std::lock_guard lock(callbackMutex_);
    onFailed_ = std::move(callback);
}

void VirtualDisplayController::apply(std::int64_t count) {
    queue_.async([this, count] { applySync(count); });
}

void VirtualDisplayController::waitUntilIdle() {
    // An empty job on a serial queue returns only after the jobs queued ahead of it.
    queue_.sync([] {});
}

// Runs on the caller's thread without a lock, so a direct call is not ordered against applications
// on the queue.
void VirtualDisplayController::applySync(std::int64_t count) {
    const auto current = manager_.activeVirtualDisplayIDs();
    // Only the number is compared, not the sizes. A match prints the line again but does not call
    // the changed callback.
    if (static_cast<std::int64_t>(current.size()) == count) {
        logVirtualDisplays(count, current);
        return;
    }
    // The set is rebuilt rather than adjusted: going from 2 to 3 destroys both and creates three.
    if (!current.empty()) manager_.destroyVirtualDisplays();
    if (count >= 1) {
        const auto sizes = sizesMatchingPhysicalDisplays(count);
        std::vector<std::uint32_t> ids;
        try {
            ids = manager_.createVirtualDisplays(sizes);
        } catch (const std::exception& error) {
            logFailure(count, error.what());
            return;
        }
        // Reports how many displays the manager returned, not how many were requested.
        logVirtualDisplays(static_cast<std::int64_t>(ids.size()), ids);
        notifyChanged(ids);
        return;
    }
    printer_.print(Events::virtualDisplaysRemoved());
    notifyChanged({});
}

std::vector<Platform::DisplayRect> VirtualDisplayController::physicalDisplayBounds() {
    const auto all = displays_.displays();
    if (all.empty()) return {};
    const auto virtualIDs = manager_.activeVirtualDisplayIDs();
    std::vector<Platform::DisplayRect> bounds;
    for (const auto& display : all) {
        // Leaves out the manager's own displays, so that new virtual displays are not sized after
        // earlier virtual ones.
        if (std::find(virtualIDs.begin(), virtualIDs.end(), display.displayID) != virtualIDs.end()) continue;
        bounds.push_back(display.bounds);
    }
    // Displays with equal x, such as stacked ones, keep the order of the display list.
    std::stable_sort(bounds.begin(), bounds.end(),
                     [](const Platform::DisplayRect& a, const Platform::DisplayRect& b) { return a.x < b.x; });
    return bounds;
}

std::vector<VirtualDisplaySize> VirtualDisplayController::sizesMatchingPhysicalDisplays(std::int64_t count) {
    const auto bounds = physicalDisplayBounds();
    std::vector<VirtualDisplaySize> sizes;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<std::size_t>(i);
        // With two usable physical displays and a count of 3, the third gets the default. A
        // display narrower or lower than 1 also gets the default but keeps its position, so later
        // ones do not shift.
        if (index < bounds.size() && bounds[index].width >= 1 && bounds[index].height >= 1) {
            sizes.emplace_back(bounds[index].width, bounds[index].height);
        } else {
            sizes.emplace_back(1920, 1080);
        }
    }
    return sizes;
}

void VirtualDisplayController::logVirtualDisplays(std::int64_t count, const std::vector<std::uint32_t>& ids) {
    printer_.print(Events::virtualDisplaysChanged(std::to_string(count), joinedIdentifiers(ids)));
}

void VirtualDisplayController::logFailure(std::int64_t requested, const std::string& message) {
    printer_.print(Events::virtualDisplaysFailed(std::to_string(requested), message));
    // The callback is copied under the lock and called after its release, so it may itself replace
    // the callbacks without deadlocking.
    FailedCallback callback;
    {
        std::lock_guard lock(callbackMutex_);
        callback = onFailed_;
    }
    if (callback) callback(requested, message);
}

void VirtualDisplayController::notifyChanged(const std::vector<std::uint32_t>& ids) {
    ChangedCallback callback;
    {
        std::lock_guard lock(callbackMutex_);
        callback = onChanged_;
    }
    if (callback) callback(ids);
}

}  // namespace DidadivuVirtualDisplay
