#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

#include "DidadivuApp/control/diagnostics/InputLatencyStats.h"
#include "DidadivuApp/control/diagnostics/LiveVideoQuality.h"
#include "DidadivuApp/control/diagnostics/LogEntry.h"

namespace DidadivuApp::Diagnostics {

// Everything the diagnostics file says, copied from the controller at the
// moment of the request (main thread). The stored video texts are the raw
// settings; the export normalises them.
struct DiagnosticsSnapshot {
    QDateTime exportedAt;
    QString hostName;
    QString hostAddress;  // empty while none is published
    bool isListening = false;
    int port = 0;
    QString storedVideoMode;
    QString storedCodec;
    std::optional<LiveVideoQuality> liveQuality;  // as the host reported it
    qint64 connectionCount = 0;
    qint64 controlMessageCount = 0;
    qint64 datagramCount = 0;
    InputLatencyStats inputLatency;
    QList<LogEntry> logs;  // oldest first
};

using AddLogFunction = std::function<void(LogLevel, const QString&)>;

// The file's JSON value; keys sorted when written.
nlohmann::json diagnosticsJson(const DiagnosticsSnapshot& snapshot);

// "Didadivu-Diagnostics-yyyyMMdd-HHmmss.json" from the local time `now`.
QString defaultDiagnosticsFileName(const QDateTime& now);
// The default file in the user's documents folder.
std::filesystem::path defaultDiagnosticsPath(const QDateTime& now);

// Writes the snapshot to `destination` (the default file when absent) through
// the JSON file writer, then logs "Diagnostics exported: <path>" at level
// success and returns the path. A failure is thrown as the writer throws it
// (DidadivuDiagnostics::DiagnosticsError) and nothing is logged.
std::filesystem::path exportDiagnostics(const DiagnosticsSnapshot& snapshot,
                                        const std::optional<std::filesystem::path>& destination,
                                        const AddLogFunction& addLog);

// Asks the user where to save the diagnostics file.
class DiagnosticsFileChooser {
public:
    virtual ~DiagnosticsFileChooser() = default;
    // The chosen file, or none when the user cancelled.
    virtual std::optional<std::filesystem::path> chooseSaveLocation(const QString& proposedFileName) = 0;
};

inline constexpr const char* proposedDiagnosticsFileName = "Didadivu-Diagnostics.json";

// The export command: asks `chooser` (proposing "Didadivu-Diagnostics.json"),
// hands the chosen path to `exportTo`, and logs "Diagnostics export failed: "
// with the reason at level error when that throws. Cancelling does nothing.
void runDiagnosticsExport(DiagnosticsFileChooser& chooser,
                          const std::function<std::filesystem::path(const std::filesystem::path&)>& exportTo,
                          const AddLogFunction& addLog);

}  // namespace DidadivuApp::Diagnostics
