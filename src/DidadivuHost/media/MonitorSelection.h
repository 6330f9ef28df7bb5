#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DidadivuCapture/ScreenCaptureDisplaySelection.h"
#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuHost/media/VideoClientPort.h"
#include "DidadivuMedia/VideoEncoderConfig.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "Platform/DisplaySource.h"
#include "Support/Uuid.h"

namespace DidadivuHost::Media {

// The display side of the client session: which display capture shows and
// input lands on (the host's first display until the client chooses), the
// monitor list, the client's MONITOR_SELECT, following the virtual displays
// of a private session, and the report that privacy mode could not be
// turned on.
//
// Threads: the client's messages arrive on the poll queue, virtual-display
// changes on the virtual-display queue, the reset of a new connection on the
// server's event thread; the monitor list is sent from the session's control
// queue too. Locks: `mutex_` guards the display choice; it is never held
// while sending, printing, asking the display source or calling a hook.
class MonitorSelection {
public:
    // What the display choice asks of the rest of the session. Called
    // without the selection's lock.
    struct Hooks {
        // The requested video configuration: its size stands in for a
        // display whose rectangle is not known.
        std::function<DidadivuMedia::VideoEncoderConfig()> requestedVideoConfig;
        // The session of the running video stream, if one runs.
        std::function<std::optional<Support::Uuid>()> runningSessionID;
        // Stops and starts the running stream again on the display chosen.
        std::function<void(const Support::Uuid& sessionID)> restartVideoStreaming;
        std::function<void(std::optional<Support::Uuid> sessionID)> sendVideoConfig;
    };

    struct Dependencies {
        VideoClientPort& client;
        DidadivuDiagnostics::EventLinePrinter& printer;
        std::shared_ptr<Platform::DisplaySource> displaySource;
        // The virtual displays that exist now (empty without a private session).
        std::function<std::vector<std::uint32_t>()> virtualDisplayIDs;
        Hooks hooks;
    };

    explicit MonitorSelection(Dependencies dependencies);
    MonitorSelection(const MonitorSelection&) = delete;
    MonitorSelection& operator=(const MonitorSelection&) = delete;

    // The displays capture shows.
    DidadivuCapture::ScreenCaptureDisplaySelection selection() const;
    // Capture follows the first display again, and input lands on it.
    void reset();

    std::vector<std::uint32_t> activeDisplayIDs() const;
    // MONITOR_LIST; the first listed display becomes the choice when none
    // was made yet.
    void sendMonitorList();
    void handleMonitorSelect(const DidadivuProtocol::ControlMessage& message);
    void handleVirtualDisplaysChanged(const std::vector<std::uint32_t>& ids);
    void reportPrivacyUnavailable(std::int64_t requested, const std::string& message);

private:
    struct DisplayChoice {
        DidadivuCapture::ScreenCaptureDisplaySelection selection =
            DidadivuCapture::ScreenCaptureDisplaySelection::main();
        std::optional<std::uint32_t> selectedDisplayID;
    };

    std::optional<std::uint32_t> defaultDisplayID() const;
    Platform::DisplayRect displayRect(std::uint32_t displayID) const;
    Platform::DisplayRect allDisplaysRect() const;
    void setInputFrame(const Platform::DisplayRect& rect);
    void sendMonitorSelected(const std::string& monitorID);

    VideoClientPort& client_;
    DidadivuDiagnostics::EventLinePrinter& printer_;
    const std::shared_ptr<Platform::DisplaySource> displaySource_;
    const std::function<std::vector<std::uint32_t>()> virtualDisplayIDs_;
    const Hooks hooks_;

    // ---- guarded by mutex_ ----
    mutable std::mutex mutex_;
    DisplayChoice display_;
    bool userSelectedMonitor_ = false;
    std::vector<std::uint32_t> lastKnownVirtualDisplayIDs_;
};

}  // namespace DidadivuHost::Media
