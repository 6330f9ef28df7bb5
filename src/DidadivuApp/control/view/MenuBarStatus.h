#pragma once

#include <QString>
#include <cstdint>

namespace DidadivuApp::View {

// The three states the tray item shows, in order.
enum class HostStatus { idle, listening, connected };

// idle whenever the host is not listening, whatever the connection flag says.
HostStatus hostStatus(bool isListening, bool isConnected);

// Everything the tray item shows for one state, already translated.
struct MenuBarState {
    HostStatus status = HostStatus::idle;
    // "Idle", "Listening :8484", "Connected :8484" (tooltip).
    QString statusText;
    // "Didadivu — " + statusText: the first, disabled menu item.
    QString statusItemText;
    // "Start Listener" or "Stop Listener".
    QString toggleTitle;
    // "Didadivu — idle", "Didadivu — listening", "Didadivu — client connected".
    QString accessibleDescription;
    // Resource path of the state's icon (without the size suffix).
    QString iconBaseName;
};

MenuBarState menuBarState(bool isListening, std::int64_t port, bool isConnected);

// "Start Listener" while stopped, "Stop Listener" while listening (menus).
QString listenerToggleTitle(bool isListening);

}  // namespace DidadivuApp::View
