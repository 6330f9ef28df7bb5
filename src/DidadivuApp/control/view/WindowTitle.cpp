/*
 * Builds the main window's title from the listening flag and the port, which is left out while
 * idle.
 */
#include "DidadivuApp/control/view/WindowTitle.h"

namespace DidadivuApp::View {

QString windowTitleText(bool isListening, std::int64_t port) {
    QString title = QStringLiteral("Didadivu \u00B7 ");
    if (isListening) {
        title += QStringLiteral("Listening :") + QString::fromStdString(std::to_string(port));
    } else {
        title += QStringLiteral("Idle");
    }
    return title;
}

}  // namespace DidadivuApp::View
