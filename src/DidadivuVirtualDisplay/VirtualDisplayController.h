#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuVirtualDisplay/VirtualDisplayManager.h"
#include "DidadivuVirtualDisplay/VirtualDisplaySize.h"
#include "Platform/DisplaySource.h"
#include "Support/SerialQueue.h"

namespace DidadivuVirtualDisplay {

// Turns a wanted number of virtual displays into reality: compares it with
// the displays that exist, destroys and creates them through the manager
// (new ones sized like the physical displays they stand in for), prints one
// event line per outcome and tells its owner through two callbacks.
// Applications run one at a time, in call order, on the controller's own
// queue; the callbacks are called there, after the event line was written,
// with no lock of the controller held.
class VirtualDisplayController {
public:
    using ChangedCallback = std::function<void(const std::vector<std::uint32_t>& displayIDs)>;
    using FailedCallback = std::function<void(std::int64_t requested, const std::string& message)>;

    // All three must outlive the controller.
    VirtualDisplayController(VirtualDisplayManager& manager, Platform::DisplaySource& displays,
                             DidadivuDiagnostics::EventLinePrinter& printer);
    // Stops the queue: pending applications are dropped, one in progress is
    // finished first.
    ~VirtualDisplayController();
    VirtualDisplayController(const VirtualDisplayController&) = delete;
    VirtualDisplayController& operator=(const VirtualDisplayController&) = delete;

    // The new set of virtual displays (possibly empty) after an application
    // changed it.
    void setOnChanged(ChangedCallback callback);
    // Creating the requested displays failed; `message` is the error's text.
    void setOnFailed(FailedCallback callback);

    // Asks for `count` virtual displays (callers pass 0 to 4; below 1 means
    // none). Returns at once; the application runs later on the queue.
    void apply(std::int64_t count);
    // One application on the calling thread.
    void applySync(std::int64_t count);
    // Waits until every application asked for so far has finished.
    void waitUntilIdle();

    // The active displays that are not the manager's virtual displays, left to
    // right (a stable sort by x over the display list).
    std::vector<Platform::DisplayRect> physicalDisplayBounds();
    // Exactly `count` sizes: the i-th physical display from the left, else
    // 1920x1080.
    std::vector<VirtualDisplaySize> sizesMatchingPhysicalDisplays(std::int64_t count);

    // The outcome lines; logFailure also calls the failed callback.
    void logVirtualDisplays(std::int64_t count, const std::vector<std::uint32_t>& ids);
    void logFailure(std::int64_t requested, const std::string& message);

    static constexpr const char* queueLabel = "didadivu.host-cli.virtual-display";

private:
    void notifyChanged(const std::vector<std::uint32_t>& ids);

    VirtualDisplayManager& manager_;
    Platform::DisplaySource& displays_;
    DidadivuDiagnostics::EventLinePrinter& printer_;
    std::mutex callbackMutex_;
    ChangedCallback onChanged_;
    FailedCallback onFailed_;
    Support::SerialQueue queue_;  // last: stopped before the rest goes away
};

}  // namespace DidadivuVirtualDisplay
