#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QString>

namespace DidadivuApp::View {

// One figure of the connections tab; label and value are shown verbatim.
struct ConnectionStatItem {
    QString label;
    QString value;
    friend bool operator==(const ConnectionStatItem&, const ConnectionStatItem&) = default;
};

// What the connections tab reads of the controller.
struct ConnectionInputs {
    bool currentConnectionActive = false;
    std::int64_t datagramCount = 0;
    std::int64_t controlMessageCount = 0;
    double roundTripTimeMs = 0;
    std::optional<double> clientJitterMs;
    double packetLossPercent = 0;
    std::int64_t audioBitrateBps = 0;
    std::optional<double> clientRenderedFps;
    std::optional<double> clientReceivedFps;
    std::optional<std::int64_t> clientDroppedFrames;
    std::optional<double> clientDecodeMs;
    std::optional<double> clientRenderMs;
};

// "60/60" (each rounded half away from zero, "—" when missing); "—" when both are missing.
QString clientFpsText(const std::optional<double>& rendered, const std::optional<double>& received);

// The three cards of the tab, each a row of items in order.
QList<QList<ConnectionStatItem>> connectionItems(const ConnectionInputs& inputs);

}  // namespace DidadivuApp::View
