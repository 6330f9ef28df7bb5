#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace DidadivuApp::Privacy {

// The private session as the controller sees it: the host's session events
// go in. The application's is PrivateSessionController (over the privacy
// shield and the local-input monitor); it writes its commands, log lines and
// failures through the sinks the controller gives it. Main thread only.
class PrivateSessionCollaborator {
public:
    virtual ~PrivateSessionCollaborator() = default;

    // A client connection was accepted (after the end of one it replaced).
    virtual void connectionAccepted() = 0;
    // "didadivu_privacy_mode_requested".
    virtual void privacyModeRequested(bool enabled) = 0;
    // The host reported its virtual displays (the list now known).
    virtual void virtualDisplaysChanged(const std::vector<std::uint32_t>& displayIDs) = 0;
    // The host could not create the displays (after the error was shown).
    virtual void virtualDisplaysFailed() = 0;
    // The host removed its virtual displays.
    virtual void virtualDisplaysRemoved() = 0;
    // The end of a client session; `reason`, when given, is logged. True when
    // this ended an active client session.
    virtual bool clientDisconnected(const std::optional<QString>& reason) = 0;
    // Listening stopped or the host ended: covers removed, the local-input
    // monitor disarmed, displays released, the arrangement and the moved
    // windows put back; no command is sent.
    virtual void hostStopped() = 0;
    virtual void disarmLocalInputMonitor() = 0;
};

}  // namespace DidadivuApp::Privacy
