#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QString>

#include "DidadivuApp/control/diagnostics/HostPerformanceSummary.h"
#include "DidadivuApp/control/diagnostics/InputLatencyStats.h"
#include "DidadivuApp/control/diagnostics/LiveVideoQuality.h"

namespace DidadivuApp::View {

// The placeholder of a figure that is not available (U+2014).
inline const QString missingFigure = QStringLiteral("\u2014");

// "2.5 Mbps" from 1000000 up, "1000 Kbps" from 1000 up, else "999 bps".
QString formatBitrate(std::int64_t bitsPerSecond);
// "59s" below a minute, else "61m 1s" (no hours).
QString formatDuration(std::int64_t seconds);
// The live configuration as "1080p60 HEVC" (frame rate cut toward zero) when
// its width is at least 1, else the display name of the stored mode
// ("720p · 30 fps" for an unknown text).
QString qualityLabel(const std::optional<Diagnostics::LiveVideoQuality>& live, const QString& storedVideoMode);

// One tile of the overview's statistics grid. Titles and values are shown
// verbatim; `icon` names the glyph.
struct StatTile {
    QString title;
    QString value;
    QString icon;
    friend bool operator==(const StatTile&, const StatTile&) = default;
};

// What the statistics grid reads of the controller.
struct StatsGridInputs {
    bool currentConnectionActive = false;
    double videoFramesPerSecond = 0;
    std::int64_t videoBitrateBps = 0;
    std::optional<Diagnostics::LiveVideoQuality> liveQuality;
    QString storedVideoMode;
    Diagnostics::InputLatencyStats inputLatency;
    bool isListening = false;
    double latestHostCpuPercent = 0;
    double latestHostMemMB = 0;
};

// The seven tiles in order: Connection, Stream FPS, Video Bitrate, Quality,
// Input Latency, Host CPU, Host Memory.
QList<StatTile> statTiles(const StatsGridInputs& inputs);

// One column of the last-session card; `peak` is shown after "peak ".
struct SummaryColumn {
    QString title;
    QString value;
    std::optional<QString> peak;
    friend bool operator==(const SummaryColumn&, const SummaryColumn&) = default;
};

// Avg CPU, Avg Memory, Avg FPS (with the minimum as its peak line), Avg
// Bitrate, Dropped.
QList<SummaryColumn> summaryColumns(const Diagnostics::HostPerformanceSummary& summary);

}  // namespace DidadivuApp::View
