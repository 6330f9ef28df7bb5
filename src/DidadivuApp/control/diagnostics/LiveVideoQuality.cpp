/*
 * Formats the reported video settings as one short line, or as nothing when there is no usable
 * size.
 */
#include "DidadivuApp/control/diagnostics/LiveVideoQuality.h"

#include "Support/NumericCast.h"

namespace DidadivuApp::Diagnostics {

QString LiveVideoQuality::summary() const {
    if (width < 1 || height < 1) return {};
    const auto wholeFps = Support::checkedIntegral<std::int64_t>(fps).value_or(0);
    // Integer division drops the remainder: 12,999,999 bps shows as 12 Mbps.
    const std::int64_t mbps = bitrateBps / 1000000;
    return QStringLiteral("%1x%2@%3 %4Mbps codec=%5")
        .arg(QString::number(width), QString::number(height), QString::number(wholeFps), QString::number(mbps), codec);
}

}  // namespace DidadivuApp::Diagnostics
