/*
 * Checks that a diagnostics snapshot becomes the expected JSON file and that an export leaves the
 * right log entry. The tests share one fixed snapshot, change its fields where a case needs that,
 * and write into a temporary folder. An export takes the snapshot, an optional target and a log
 * function; it writes the file first and then reports success through that function. The command
 * on top asks a file chooser for the target and turns a failed export into an error entry.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <filesystem>
#include <vector>

#include "DidadivuApp/control/diagnostics/DiagnosticsExport.h"
#include "DidadivuDiagnostics/DiagnosticsError.h"

using namespace DidadivuApp;
using DidadivuApp::Diagnostics::AddLogFunction;
using DidadivuApp::Diagnostics::defaultDiagnosticsFileName;
using DidadivuApp::Diagnostics::defaultDiagnosticsPath;
using DidadivuApp::Diagnostics::DiagnosticsFileChooser;
using DidadivuApp::Diagnostics::DiagnosticsSnapshot;
using DidadivuApp::Diagnostics::LiveVideoQuality;
using DidadivuApp::Diagnostics::LogEntry;
using DidadivuApp::Diagnostics::LogLevel;

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

// The quotes in the host name and the line feed and non-ASCII letters in a message exercise JSON
// escaping. The live quality stays unset, so the effective video comes from the stored mode and
// codec.
DiagnosticsSnapshot fixedSnapshot() {
    DiagnosticsSnapshot s;
    s.exportedAt = utc(2025, 3, 7, 14, 5, 9, 250);
    s.hostName = QStringLiteral("Studio \"A\"");
    s.hostAddress = QStringLiteral("192.168.1.20");
    s.isListening = true;
    s.port = 8484;
    s.storedVideoMode = QStringLiteral("1080p60");
    s.storedCodec = QStringLiteral("h264");
    s.connectionCount = 1;
    s.controlMessageCount = 42;
    // More than 32 bits can hold, so a counter narrowed on its way to the file would show.
    s.datagramCount = 12345678901;
    s.inputLatency = {3, 12.5, 20.25};
    // The entry ids are random on each call; the byte comparison can still hold because the
    // expected JSON carries no id.
    s.logs = {LogEntry{Support::Uuid::random(), utc(2025, 3, 7, 14, 5, 8, 1), LogLevel::info,
                       QStringLiteral("Host started on /tmp/x")},
              LogEntry{Support::Uuid::random(), utc(2025, 3, 7, 14, 5, 9, 0), LogLevel::warning,
                       QStringLiteral("Ünïcode\nline")}};
    return s;
}

QByteArray readAll(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The returned function keeps a pointer to this recorder, so the recorder must stay alive and in
// place as long as the function may be called.
struct LogRecorder {
    std::vector<std::pair<LogLevel, QString>> entries;
    AddLogFunction function() {
        return [this](LogLevel level, const QString& message) { entries.emplace_back(level, message); };
    }
};

class FakeChooser : public DiagnosticsFileChooser {
public:
    std::optional<std::filesystem::path> answer;
    QString proposed;
    std::optional<std::filesystem::path> chooseSaveLocation(const QString& proposedFileName) override {
        proposed = proposedFileName;
        return answer;
    }
};

}  // namespace

TEST(DiagnosticsExport, WritesTheFixedSnapshotByteForByte) {
    QTemporaryDir dir;
    // Neither "new" nor "folder" exists yet, so the export has to create the missing parents.
    const auto path = std::filesystem::path(dir.path().toStdString()) / "new" / "folder" / "d.json";
    LogRecorder log;
    EXPECT_EQ(exportDiagnostics(fixedSnapshot(), path, log.function()), path);
    // The text fixes more than the values: keys in alphabetical order, no white space between
    // tokens, no final line feed, non-ASCII letters as plain UTF-8. Times are seconds since
    // 2001-01-01 UTC, so 14:05:09.250 on 7 March 2025, Unix time 1741356309.25, becomes
    // 1741356309.25 - 978307200 = 763049109.25. A whole second still gets its ".0".
    const QByteArray expected =
        R"({"codec_preference":"h264","connection_count":1,"control_message_count":42,"datagram_count":12345678901,)"
        R"("effective_video":{"bitrate_bps":12000000,"codec":"h264","fps":60,"height":1080,"width":1920},)"
        R"("exported_at":763049109.25,"host_address":"192.168.1.20","host_name":"Studio \"A\"",)"
        R"("input_latency":{"average_ms":12.5,"count":3,"p95_ms":20.25},"is_listening":true,)"
        R"("logs":[{"level":"INFO","message":"Host started on /tmp/x","timestamp":763049108.001},)"
        R"({"level":"WARN","message":"Ünïcode\nline","timestamp":763049109.0}],"port":8484,"video_mode":"1080p60"})";
    EXPECT_EQ(readAll(path), expected);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].first, LogLevel::success);
    EXPECT_EQ(log.entries[0].second, QStringLiteral("Diagnostics exported: ") + QString::fromStdString(path.string()));
}

// Stored settings must match a known spelling exactly: "HEVC" falls back to h264 and "1080P60" to
// 720p30, as the empty mode does. A live quality replaces only the effective video; the two
// preference fields still report the normalised settings. Its frame rate is cut to a whole number,
// 29.97 to 29, and NaN becomes 0.
TEST(DiagnosticsExport, NormalisesStoredSettingsAndTakesTheLiveConfiguration) {
    struct Case {
        QString mode, codec;
        std::optional<LiveVideoQuality> live;
        const char* videoMode;
        const char* codecPreference;
        nlohmann::json effective;
    } cases[] = {
        {"",
         "HEVC",
         std::nullopt,
         "720p30",
         "h264",
         {{"width", 1280}, {"height", 720}, {"fps", 30}, {"bitrate_bps", 4000000}, {"codec", "h264"}}},
        {"1080p30",
         "hevc",
         std::nullopt,
         "1080p30",
         "hevc",
         {{"width", 1920}, {"height", 1080}, {"fps", 30}, {"bitrate_bps", 8000000}, {"codec", "hevc"}}},
        {"1080P60",
         "hevc",
         LiveVideoQuality{"h264", 1280, 720, 29.97, 3500000},
         "720p30",
         "hevc",
         {{"width", 1280}, {"height", 720}, {"fps", 29}, {"bitrate_bps", 3500000}, {"codec", "h264"}}},
        {"720p30",
         "h264",
         LiveVideoQuality{"hevc", 1920, 1080, std::nan(""), 1},
         "720p30",
         "h264",
         {{"width", 1920}, {"height", 1080}, {"fps", 0}, {"bitrate_bps", 1}, {"codec", "hevc"}}},
    };
    for (const auto& c : cases) {
        auto s = fixedSnapshot();
        s.storedVideoMode = c.mode;
        s.storedCodec = c.codec;
        s.liveQuality = c.live;
        s.logs.clear();
        const auto json = diagnosticsJson(s);
        EXPECT_EQ(json["video_mode"], c.videoMode) << c.mode.toStdString();
        EXPECT_EQ(json["codec_preference"], c.codecPreference) << c.codec.toStdString();
        EXPECT_EQ(json["effective_video"], c.effective) << c.mode.toStdString();
        EXPECT_EQ(json["logs"], nlohmann::json::array());
    }
}

TEST(DiagnosticsExport, TheSuccessEntryIsNotInTheFileItDescribes) {
    QTemporaryDir dir;
    const auto path = std::filesystem::path(dir.path().toStdString()) / "d.json";
    auto snapshot = fixedSnapshot();
    LogRecorder log;
    // The controller appends the success entry to its list; the file was
    // already written from the list as it was before.
    exportDiagnostics(snapshot, path, [&](LogLevel level, const QString& message) {
        snapshot.logs.append(LogEntry{Support::Uuid::random(), QDateTime::currentDateTimeUtc(), level, message});
    });
    ASSERT_EQ(snapshot.logs.size(), 3);
    const auto written = nlohmann::json::parse(readAll(path).toStdString());
    ASSERT_EQ(written["logs"].size(), 2u);
    for (const auto& entry : written["logs"]) EXPECT_NE(entry["level"], "OK");

    // A second export to the same place replaces the first.
    snapshot.logs.clear();
    exportDiagnostics(snapshot, path, log.function());
    EXPECT_EQ(nlohmann::json::parse(readAll(path).toStdString())["logs"].size(), 0u);
}

TEST(DiagnosticsExport, AFolderAsTargetFailsWithoutLogOrPartialFile) {
    QTemporaryDir dir;
    const auto folder = std::filesystem::path(dir.path().toStdString()) / "taken";
    // The target is itself a folder, and not an empty one, so putting a file in its place has to
    // fail.
    std::filesystem::create_directories(folder / "inside");
    LogRecorder log;
    EXPECT_THROW(exportDiagnostics(fixedSnapshot(), folder, log.function()), DidadivuDiagnostics::DiagnosticsError);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));
    // Nothing but the folder is left behind (no temporary file).
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path().toStdString())) ++count;
    EXPECT_EQ(count, 1u);
}

TEST(DiagnosticsExport, TheCommandLogsFailuresAndIgnoresCancel) {
    QTemporaryDir dir;
    const auto root = std::filesystem::path(dir.path().toStdString());
    std::filesystem::create_directories(root / "taken");
    const auto snapshot = fixedSnapshot();
    FakeChooser chooser;
    LogRecorder log;
    std::vector<std::filesystem::path> exported;
    const auto exportTo = [&](const std::filesystem::path& p) {
        exported.push_back(p);
        return exportDiagnostics(snapshot, p, log.function());
    };

    // The chooser has no answer yet, so the command must stop before the export and log nothing.
    // The proposed name is recorded all the same, and carries no date, unlike the default file
    // name tested below.
    runDiagnosticsExport(chooser, exportTo, log.function());  // cancelled
    EXPECT_EQ(chooser.proposed, QStringLiteral("Didadivu-Diagnostics.json"));
    EXPECT_TRUE(exported.empty());
    EXPECT_TRUE(log.entries.empty());

    chooser.answer = root / "taken";
    runDiagnosticsExport(chooser, exportTo, log.function());
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].first, LogLevel::error);
    EXPECT_TRUE(
        log.entries[0].second.startsWith(QStringLiteral("Diagnostics export failed: could not write the file: ")))
        << log.entries[0].second.toStdString();

    chooser.answer = root / "ok.json";
    runDiagnosticsExport(chooser, exportTo, log.function());
    // The export logs its own success, so one more entry, not two, shows that the command adds
    // none of its own.
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[1].first, LogLevel::success);
}

TEST(DiagnosticsExport, TheDefaultFileIsInTheDocumentsFolder) {
    QTemporaryDir dir;
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    // Points the home and configuration folders at the temporary one, so that neither the user's
    // own files nor a documents folder set in the user's configuration take part.
    qputenv("HOME", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
    // The 999 milliseconds must not round the name up to 140510.
    const QDateTime local(QDate(2025, 3, 7), QTime(14, 5, 9, 999));
    EXPECT_EQ(defaultDiagnosticsFileName(local), QStringLiteral("Didadivu-Diagnostics-20250307-140509.json"));
    EXPECT_EQ(defaultDiagnosticsPath(local), std::filesystem::path(dir.path().toStdString()) / "Documents" /
                                                 "Didadivu-Diagnostics-20250307-140509.json");
    LogRecorder log;
    // Without a target the export picks the default path itself. The fresh home has no Documents
    // folder, so it is created on the way.
    const auto written = exportDiagnostics(fixedSnapshot(), std::nullopt, log.function());
    EXPECT_EQ(written.parent_path(), std::filesystem::path(dir.path().toStdString()) / "Documents");
    EXPECT_TRUE(std::filesystem::exists(written));
    // The checks above are EXPECT, which carry on after a failure, so the environment is put back
    // for later tests in the same process.
    qputenv("HOME", savedHome);
    if (savedConfig.isEmpty()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", savedConfig);
    }
}
