#pragma once

#include <QList>

#include <cstdint>

namespace DidadivuApp {

// The private session as the controller sees it: the host's session events
// go in; the application's (the private-session controller with the privacy
// shield and the local-input monitor, made by HostControllerCollaborators)
// writes its commands through the controller's command channel, its log lines
// into the controller's log and its failures to the controller's error
// message. Main thread only.
class PrivateSessionCollaborator {
public:
    virtual ~PrivateSessionCollaborator() = default;

    // A client connection was accepted (after the end of one it replaced).
    virtual void connectionAccepted() = 0;
    // "didadivu_privacy_mode_requested".
    virtual void privacyModeRequested(bool enabled) = 0;
    // The host reported its virtual displays (the list now known).
    virtual void virtualDisplaysChanged(const QList<std::uint32_t>& displayIDs) = 0;
    // The host could not create the displays (after the error was shown).
    virtual void virtualDisplaysFailed() = 0;
    // The host removed its virtual displays.
    virtual void virtualDisplaysRemoved() = 0;
    // The end of a client session (the controller logs the reason itself).
    virtual void clientDisconnected() = 0;
    // Listening stopped or the host ended: covers removed, the local-input
    // monitor disarmed, displays released, the arrangement and the moved
    // windows put back; no command is sent.
    virtual void hostStopped() = 0;
    virtual void disarmLocalInputMonitor() = 0;
};

}  // namespace DidadivuApp
