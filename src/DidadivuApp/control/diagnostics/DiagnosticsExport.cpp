/*
 * Builds a JSON report from a snapshot of the application's state and writes it to a file.
 * diagnosticsJson() only reads the snapshot; exportDiagnostics() picks the path, writes and logs
 * the success. runDiagnosticsExport() puts the user's choice of file in front and turns an
 * exception into a log line, so a failed export does not reach its caller.
 */
#include "DidadivuApp/control/diagnostics/DiagnosticsExport.h"

#include <chrono>
#include <exception>

#include "DidadivuDiagnostics/DiagnosticsLogger.h"
#include "Support/NumericCast.h"
#include "Support/Paths.h"

namespace DidadivuApp::Diagnostics {

namespace {

// The position matters: diagnosticsJson() derives size, frame rate and bitrate from the index, so
// reordering the names changes those numbers.
const char* const videoModes[] = {"720p30", "1080p30", "1080p60"};

// A text that matches no mode, the empty one included, counts as the first, 720p30.
int videoModeIndex(const QString& stored) {
    for (int i = 0; i < 3; ++i) {
        if (stored == QLatin1String(videoModes[i])) return i;
    }
    return 0;
}

// Passes through milliseconds since the epoch, so the date's own time zone plays no part in the
// result.
nlohmann::json dateJson(const QDateTime& date) {
    const std::chrono::system_clock::time_point point{std::chrono::milliseconds(date.toMSecsSinceEpoch())};
    return DidadivuDiagnostics::DiagnosticsLogger::dateValue(point);
}

}  // namespace

nlohmann::json diagnosticsJson(const DiagnosticsSnapshot& s) {
    const int modeIndex = videoModeIndex(s.storedVideoMode);
    const bool hevc = s.storedCodec == QLatin1String("hevc");

    nlohmann::json video;
    // Measured values are preferred; without them the block is filled with what the stored
    // settings stand for.
    if (s.liveQuality) {
        const auto& live = *s.liveQuality;
        video = {{"width", live.width},
                 {"height", live.height},
                 // A rate that is not finite or does not fit is written as 0.
                 {"fps", Support::checkedIntegral<qint64>(live.fps).value_or(0)},
                 {"bitrate_bps", live.bitrateBps},
                 {"codec", live.codec.toStdString()}};
    } else {
        // For "1080p60" the index is 2: 1920 by 1080, 60 frames and 3 * 4000000 = 12000000 bit/s.
        // Index 0 gives 1280 by 720, 30 frames and 4000000 bit/s.
        video = {{"width", modeIndex == 0 ? 1280 : 1920},
                 {"height", modeIndex == 0 ? 720 : 1080},
                 {"fps", modeIndex == 2 ? 60 : 30},
                 {"bitrate_bps", (modeIndex + 1) * 4000000},
                 {"codec", hevc ? "hevc" : "h264"}};
    }

    // Made an array explicitly so that an empty log is written as [] and not as null.
    nlohmann::json logs = nlohmann::json::array();
    for (const auto& entry : s.logs) {
        logs.push_back({{"timestamp", dateJson(entry.timestamp)},
                        {"level", rawValue(entry.level).toStdString()},
                        {"message", entry.message.toStdString()}});
    }

    // A braced list made up of pairs that start with a string becomes a JSON object. "video_mode"
    // and "codec_preference" hold the settings even when "effective_video" holds live values, so
    // the two can differ.
    return {
        {"exported_at", dateJson(s.exportedAt)},
        {"host_name", s.hostName.toStdString()},
        {"host_address", s.hostAddress.toStdString()},
        {"is_listening", s.isListening},
        {"port", s.port},
        {"video_mode", videoModes[modeIndex]},
        {"codec_preference", hevc ? "hevc" : "h264"},
        {"effective_video", std::move(video)},
        {"connection_count", s.connectionCount},
        {"control_message_count", s.controlMessageCount},
        {"datagram_count", s.datagramCount},
        {"input_latency",
         {{"count", s.inputLatency.count}, {"average_ms", s.inputLatency.averageMs}, {"p95_ms", s.inputLatency.p95Ms}}},
        {"logs", std::move(logs)}};
}

// Local time to the second, so two exports within one second get the same name.
QString defaultDiagnosticsFileName(const QDateTime& now) {
    return QStringLiteral("Didadivu-Diagnostics-") + now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           QStringLiteral(".json");
}

std::filesystem::path defaultDiagnosticsPath(const QDateTime& now) {
    return Support::documentsDirectory() / defaultDiagnosticsFileName(now).toStdString();
}

std::filesystem::path exportDiagnostics(const DiagnosticsSnapshot& snapshot,
                                        const std::optional<std::filesystem::path>& destination,
                                        const AddLogFunction& addLog) {
    const auto path = destination ? *destination : defaultDiagnosticsPath(QDateTime::currentDateTime());
    // A failure leaves as an exception, so the success line below is logged only for a completed
    // write.
    DidadivuDiagnostics::DiagnosticsLogger().writeJSON(diagnosticsJson(snapshot), path);
    if (addLog)
        addLog(LogLevel::success, QStringLiteral("Diagnostics exported: ") + QString::fromStdString(path.string()));
    return path;
}

void runDiagnosticsExport(DiagnosticsFileChooser& chooser,
                          const std::function<std::filesystem::path(const std::filesystem::path&)>& exportTo,
                          const AddLogFunction& addLog) {
    const auto location = chooser.chooseSaveLocation(QString::fromLatin1(proposedDiagnosticsFileName));
    // No location or an empty one ends the export without a log line.
    if (!location || location->empty()) return;
    try {
        // The success line is left to `exportTo`; its returned path is not used here.
        exportTo(*location);
    } catch (const std::exception& error) {
        if (addLog)
            addLog(LogLevel::error,
                   QStringLiteral("Diagnostics export failed: ") + QString::fromStdString(error.what()));
    }
}

}  // namespace DidadivuApp::Diagnostics
