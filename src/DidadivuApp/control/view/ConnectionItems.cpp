/*
 * Turns raw connection figures into labelled texts, grouped in three rows. Optional figures
 * without a value become missingFigure inside the small helpers, so connectionItems can stay a
 * plain table. Bitrates and the placeholder come from StatsFormatting, which keeps them alike in
 * both views.
 */
#include "DidadivuApp/control/view/ConnectionItems.h"

#include <cmath>

#include "DidadivuApp/control/view/StatsFormatting.h"
#include "Support/FixedFormat.h"
#include "Support/NumericCast.h"

namespace DidadivuApp::View {

namespace {

// Also takes the plain double of the round-trip time, which converts to an optional that holds a
// value; Ping therefore does not show the placeholder.
QString milliseconds(const std::optional<double>& value) {
    if (!value) return missingFigure;
    return QString::fromStdString(Support::formatFixed(*value, 0)) + QStringLiteral(" ms");
}

QString roundedRate(const std::optional<double>& value) {
    if (!value) return missingFigure;
    // std::round rounds halves away from zero; a value that is not finite or
    // does not fit shows the placeholder.
    const auto rounded = Support::checkedIntegral<std::int64_t>(std::round(*value));
    // 59.5 gives "60", while NaN or infinity gives the placeholder.
    return rounded ? QString::number(*rounded) : missingFigure;
}

}  // namespace

QString clientFpsText(const std::optional<double>& rendered, const std::optional<double>& received) {
    // Without this check two missing rates would read "—/—"; with just one missing the result is,
    // for example, "60/—".
    if (!rendered && !received) return missingFigure;
    return roundedRate(rendered) + QStringLiteral("/") + roundedRate(received);
}

QList<QList<ConnectionStatItem>> connectionItems(const ConnectionInputs& in) {
    // A dropped-frame count of 0 shows "0"; the placeholder appears only when there is no count.
    return {
        {
            {QStringLiteral("Current Connection"),
             in.currentConnectionActive ? QStringLiteral("1") : QStringLiteral("0")},
            {QStringLiteral("Datagrams Sent"), QString::number(in.datagramCount)},
            {QStringLiteral("Control Messages"), QString::number(in.controlMessageCount)},
        },
        {
            {QStringLiteral("Ping"), milliseconds(in.roundTripTimeMs)},
            {QStringLiteral("Jitter"), milliseconds(in.clientJitterMs)},
            {QStringLiteral("Packet Loss"),
             QString::fromStdString(Support::formatFixed(in.packetLossPercent, 1)) + QStringLiteral(" %")},
            {QStringLiteral("Audio Bitrate"), formatBitrate(in.audioBitrateBps)},
        },
        {
            {QStringLiteral("Client FPS"), clientFpsText(in.clientRenderedFps, in.clientReceivedFps)},
            {QStringLiteral("Dropped"),
             in.clientDroppedFrames ? QString::number(*in.clientDroppedFrames) : missingFigure},
            {QStringLiteral("Decode"), milliseconds(in.clientDecodeMs)},
            {QStringLiteral("Render"), milliseconds(in.clientRenderMs)},
        },
    };
}

}  // namespace DidadivuApp::View
