/*
 * Derives the tray item's texts and icon path from the listening flag, the port and the connection
 * flag. menuBarState first reduces the two flags to one HostStatus, then fills the fields that
 * depend on it. Translation happens during the call, so a state built before a language change
 * keeps its old texts and has to be built again.
 */
#include "DidadivuApp/control/view/MenuBarStatus.h"

#include <QCoreApplication>
#include <string>

namespace DidadivuApp::View {

HostStatus hostStatus(bool isListening, bool isConnected) {
    if (!isListening) {
        return HostStatus::idle;
    }
    return isConnected ? HostStatus::connected : HostStatus::listening;
}

QString listenerToggleTitle(bool isListening) {
    return isListening ? QCoreApplication::translate("MenuBarStatus", "Stop Listener")
                       : QCoreApplication::translate("MenuBarStatus", "Start Listener");
}

MenuBarState menuBarState(bool isListening, std::int64_t port, bool isConnected) {
    MenuBarState state;
    state.status = hostStatus(isListening, isConnected);
    const QString portText = QString::fromStdString(std::to_string(port));
    // There is no default case: a new HostStatus value needs its own case here, or its status
    // text, description and icon path stay empty.
    switch (state.status) {
    case HostStatus::idle:
        state.statusText = QCoreApplication::translate("MenuBarStatus", "Idle");
        state.accessibleDescription = QCoreApplication::translate("MenuBarStatus", "Didadivu \u2014 idle");
        state.iconBaseName = QStringLiteral(":/icons/tray-idle");
        break;
    case HostStatus::listening:
        state.statusText = QCoreApplication::translate("MenuBarStatus", "Listening :%1").arg(portText);
        state.accessibleDescription = QCoreApplication::translate("MenuBarStatus", "Didadivu \u2014 listening");
        state.iconBaseName = QStringLiteral(":/icons/tray-listening");
        break;
    case HostStatus::connected:
        state.statusText = QCoreApplication::translate("MenuBarStatus", "Connected :%1").arg(portText);
        state.accessibleDescription = QCoreApplication::translate("MenuBarStatus", "Didadivu \u2014 client connected");
        state.iconBaseName = QStringLiteral(":/icons/tray-connected");
        break;
    }
    // The product-name prefix stays as it is in every language.
    state.statusItemText = QStringLiteral("Didadivu \u2014 ") + state.statusText;
    // Follows the listening flag alone, so the listening and connected states both offer "Stop
    // Listener".
    state.toggleTitle = listenerToggleTitle(isListening);
    return state;
}

}  // namespace DidadivuApp::View
