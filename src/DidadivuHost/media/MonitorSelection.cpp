/*
 * Decides which display is captured and where the client's input lands, and announces changes of
 * that choice. The choice is stored under `mutex_` first; the input frame, the stream restart and
 * the messages follow once the lock is released. Virtual displays take precedence: while some
 * exist they are the candidates for the list, the default and the client's selection, and physical
 * displays serve otherwise. `userSelectedMonitor_` marks a choice made by the client and helps
 * decide whether a change of virtual displays may replace it.
 */
#include "DidadivuHost/media/MonitorSelection.h"

#include <algorithm>
#include <utility>

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/media/DisplaySnapshot.h"
#include "DidadivuHost/media/MonitorList.h"

namespace DidadivuHost::Media {

namespace Events = DidadivuDiagnostics::HostEvents;
using DidadivuCapture::ScreenCaptureDisplaySelection;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageType;

namespace {

// Korean for: the screen could not be covered and the Mac's screen stays visible as it is. The
// parenthesis opened at the end is closed by reportPrivacyUnavailable after the reason.
constexpr const char* privacyUnavailablePrefix =
    "화면 가리기를 켜지 못했습니다. Mac 화면이 그대로 보이는 상태입니다. (";

bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// An omitted virtualDisplayIDs function becomes one that returns an empty list, because calling an
// empty std::function throws. The hooks get no such default and must be set.
MonitorSelection::MonitorSelection(Dependencies dependencies)
    : client_(dependencies.client),
      printer_(dependencies.printer),
      displaySource_(std::move(dependencies.displaySource)),
      virtualDisplayIDs_(dependencies.virtualDisplayIDs ? std::move(dependencies.virtualDisplayIDs)
                                                        : [] { return std::vector<std::uint32_t>{}; }),
      hooks_(std::move(dependencies.hooks)) {}

DidadivuCapture::ScreenCaptureDisplaySelection MonitorSelection::selection() const {
    std::lock_guard lock(mutex_);
    return display_.selection;
}

// The id is left empty although the selection may already name the default display; the next
// sendMonitorList then fills it in. The remembered virtual displays are kept, so a later change is
// still compared with them.
void MonitorSelection::reset() {
    const auto first = defaultDisplayID();
    {
        std::lock_guard lock(mutex_);
        display_.selectedDisplayID.reset();
        userSelectedMonitor_ = false;
        display_.selection =
            first ? ScreenCaptureDisplaySelection::single(*first) : ScreenCaptureDisplaySelection::main();
    }
    const auto target = defaultDisplayID();
    if (target) {
        setInputFrame(displayRect(*target));
    } else {
        const DidadivuMedia::VideoEncoderConfig config = hooks_.requestedVideoConfig();
        setInputFrame({0, 0, config.width, config.height});
    }
}

std::vector<std::uint32_t> MonitorSelection::activeDisplayIDs() const {
    return DisplaySnapshot::of(*displaySource_).activeDisplayIDs();
}

std::optional<std::uint32_t> MonitorSelection::defaultDisplayID() const {
    const auto virtualIDs = virtualDisplayIDs_();
    if (!virtualIDs.empty()) return virtualIDs.front();
    return DisplaySnapshot::of(*displaySource_).mainDisplayID;
}

Platform::DisplayRect MonitorSelection::displayRect(std::uint32_t displayID) const {
    const DidadivuMedia::VideoEncoderConfig config = hooks_.requestedVideoConfig();
    return DisplaySnapshot::of(*displaySource_).rect(displayID, config.width, config.height);
}

Platform::DisplayRect MonitorSelection::allDisplaysRect() const {
    const DidadivuMedia::VideoEncoderConfig config = hooks_.requestedVideoConfig();
    return DisplaySnapshot::of(*displaySource_).allDisplaysRect(config.width, config.height);
}

void MonitorSelection::setInputFrame(const Platform::DisplayRect& rect) {
    client_.setSelectedDisplayFrame(Platform::DisplayFrame{static_cast<double>(rect.x), static_cast<double>(rect.y),
                                                           static_cast<double>(rect.width),
                                                           static_cast<double>(rect.height)});
}

void MonitorSelection::sendMonitorSelected(const std::string& monitorID) {
    // A failure is swallowed so that the callers still go on to send the monitor list.
    try {
        DidadivuProtocol::ControlMessageFields fields;
        fields.type = ControlMessageType::monitorSelected;
        fields.monitorID = monitorID;
        client_.sendControl(ControlMessage(std::move(fields)));
    } catch (...) {
    }
}

void MonitorSelection::sendMonitorList() {
    std::vector<std::uint32_t> ids = virtualDisplayIDs_();
    const bool virtualDisplays = !ids.empty();
    const DisplaySnapshot snapshot = DisplaySnapshot::of(*displaySource_);
    if (!virtualDisplays) ids = snapshot.activeDisplayIDs();

    MonitorList::Selection selection;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the list is built and sent without the lock. After a reset the id is
        // still empty here, as the default is stored further down.
        selection = {display_.selection, display_.selectedDisplayID};
    }
    const DidadivuMedia::VideoEncoderConfig config = hooks_.requestedVideoConfig();
    try {
        DidadivuProtocol::ControlMessageFields fields;
        fields.type = ControlMessageType::monitorList;
        fields.monitors = MonitorList::build(ids, virtualDisplays, snapshot, selection, config.width, config.height);
        client_.sendControl(ControlMessage(std::move(fields)));
    } catch (const std::exception& error) {
        printer_.print(Events::monitorListSendFailed(error.what()));
    }

    // The host's default choice when none exists yet.
    const std::optional<std::uint32_t> fallback = defaultDisplayID();
    if (!fallback) return;
    bool moveInput = false;
    {
        std::lock_guard lock(mutex_);
        // Checked under the lock at the moment of storing: a display the client selected while the
        // list was being sent wins over the default.
        if (display_.selectedDisplayID) return;
        display_.selectedDisplayID = *fallback;
        // With all monitors selected the id is filled in, but capture and the input area keep
        // covering all displays.
        if (display_.selection.kind() != ScreenCaptureDisplaySelection::Kind::all) {
            display_.selection = ScreenCaptureDisplaySelection::single(*fallback);
            moveInput = true;
        }
    }
    if (moveInput) setInputFrame(displayRect(*fallback));
}

void MonitorSelection::handleMonitorSelect(const ControlMessage& message) {
    const std::string monitorID = message.monitorID().value_or(std::string());
    const bool all = monitorID == ControlMessage::allMonitorsID;
    if (all) {
        {
            std::lock_guard lock(mutex_);
            userSelectedMonitor_ = true;
            display_.selectedDisplayID.reset();
            display_.selection = ScreenCaptureDisplaySelection::all();
        }
        setInputFrame(allDisplaysRect());
    } else {
        // Physical displays are refused while virtual ones exist: with virtual {7} and active {1,
        // 7}, a request for 1 gets monitorError.
        std::vector<std::uint32_t> candidates = virtualDisplayIDs_();
        if (candidates.empty()) candidates = activeDisplayIDs();
        const auto number = MonitorList::parseDisplayID(monitorID);
        if (!number || !contains(candidates, *number)) {
            try {
                DidadivuProtocol::ControlMessageFields fields;
                fields.type = ControlMessageType::monitorError;
                fields.monitorID = monitorID;
                fields.errorMessage = std::string(MonitorList::displayNotFoundMessage);
                client_.sendControl(ControlMessage(std::move(fields)));
            } catch (...) {
            }
            return;
        }
        {
            std::lock_guard lock(mutex_);
            userSelectedMonitor_ = true;
            display_.selectedDisplayID = *number;
            display_.selection = ScreenCaptureDisplaySelection::single(*number);
        }
        setInputFrame(displayRect(*number));
    }

    // The new choice is stored by now, so a restarted stream can pick it up. Without a running
    // stream the restart is skipped, but the confirmation, the configuration and the list are
    // still sent.
    const std::optional<Support::Uuid> sessionID = hooks_.runningSessionID();
    if (sessionID) hooks_.restartVideoStreaming(*sessionID);
    sendMonitorSelected(all ? std::string(ControlMessage::allMonitorsID) : monitorID);
    hooks_.sendVideoConfig(sessionID);
    sendMonitorList();
}

void MonitorSelection::handleVirtualDisplaysChanged(const std::vector<std::uint32_t>& ids) {
    const std::vector<std::uint32_t> active = activeDisplayIDs();
    const auto main = DisplaySnapshot::of(*displaySource_).mainDisplayID;
    std::optional<std::uint32_t> target;
    bool keep = false;
    {
        std::lock_guard lock(mutex_);
        std::vector<std::uint32_t> removed;
        // With {7, 8} known before and {8} now, 7 counts as removed.
        for (std::uint32_t id : lastKnownVirtualDisplayIDs_) {
            if (!contains(ids, id)) removed.push_back(id);
        }
        lastKnownVirtualDisplayIDs_ = ids;
        const auto& selected = display_.selectedDisplayID;
        // The client's choice survives unless its display was just removed or is not active; an id
        // gone from the virtual list is dropped even if the display source still reports it. An
        // empty id together with the flag means all monitors, which does not depend on a single
        // display.
        keep = userSelectedMonitor_ && (!selected || !contains(removed, *selected)) &&
               (!selected || contains(active, *selected));
        if (!keep) {
            // A virtual display takes over as soon as one exists, and the main display returns
            // when the last one is gone. Clearing the flag lets later changes move the choice
            // again.
            target = !ids.empty() ? std::optional<std::uint32_t>(ids.front()) : main;
            userSelectedMonitor_ = false;
            display_.selectedDisplayID = target;
            display_.selection =
                target ? ScreenCaptureDisplaySelection::single(*target) : ScreenCaptureDisplaySelection::main();
        }
    }
    if (keep) return;
    if (target) setInputFrame(displayRect(*target));

    const std::optional<Support::Uuid> sessionID = hooks_.runningSessionID();
    if (sessionID) hooks_.restartVideoStreaming(*sessionID);
    const std::string targetText = target ? std::to_string(*target) : std::string();
    // Without a target there is no id to confirm, yet the list is still sent and the event is
    // printed with an empty text.
    if (target) sendMonitorSelected(targetText);
    sendMonitorList();
    printer_.print(Events::captureRetargeted(targetText));
}

void MonitorSelection::reportPrivacyUnavailable(std::int64_t requested, const std::string& message) {
    const std::optional<Support::Uuid> sessionID = hooks_.runningSessionID();
    try {
        DidadivuProtocol::ControlMessageFields fields;
        fields.type = ControlMessageType::error;
        fields.sessionID = sessionID;
        fields.fatal = false;
        fields.message = privacyUnavailablePrefix + message + ")";
        client_.sendControl(ControlMessage(std::move(fields)));
    } catch (...) {
    }
    // Printed even when the client could not be told.
    printer_.print(Events::privacyModeUnavailable(std::to_string(requested), message));
}

}  // namespace DidadivuHost::Media
