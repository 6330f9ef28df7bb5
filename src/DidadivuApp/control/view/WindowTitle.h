#pragma once

#include <QString>
#include <cstdint>

namespace DidadivuApp::View {

// The main window's title: "Didadivu · Idle", or "Didadivu · Listening :8484"
// while listening. Not translated: it is the product name and the port.
QString windowTitleText(bool isListening, std::int64_t port);

}  // namespace DidadivuApp::View
