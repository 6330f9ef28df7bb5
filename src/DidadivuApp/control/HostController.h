#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "DidadivuApp/control/HostControllerCollaborators.h"
#include "DidadivuApp/control/diagnostics/InputLatencyStats.h"
#include "DidadivuApp/control/diagnostics/LiveVideoQuality.h"
#include "DidadivuApp/control/diagnostics/LogEntry.h"
#include "DidadivuApp/control/host/HostLineRepeats.h"
#include "DidadivuApp/control/host/HostStartChecks.h"
#include "DidadivuApp/control/settings/AppLanguage.h"
#include "DidadivuApp/control/trust/PairingRequest.h"
#include "DidadivuDiagnostics/HostCommands.h"
#include "DidadivuDiagnostics/StatsLine.h"
#include "DidadivuMedia/VideoCodec.h"
#include "DidadivuMedia/VideoQualityMode.h"
#include "DidadivuSecurity/HostCertificate.h"

class QProcess;
class QSettings;

namespace DidadivuSecurity {
class CertificateManager;
}
namespace Platform {
class DisplaySource;
}

namespace DidadivuApp {

namespace Diagnostics {
struct HostPerformanceSummary;  // the performance logger's summary
class AppLogWriter;
}  // namespace Diagnostics
namespace Trust { class TrustStore; }  // the app's trusted-device file
namespace Host { class HostProcess; }

// Where commands for the running host go. The controller writes each command
// as one line (HostCommands::line and a line feed) only while listening.
class HostCommandSink {
public:
    virtual ~HostCommandSink() = default;
    virtual void writeCommandLine(const QByteArray& line) = 0;
};

// The application's one model object. Lives on the main thread; every view,
// menu and the tray item read its state through the getters and follow the
// change signals, and call its operations. It owns the supervised host
// process, the stored settings, the host certificate and the application log.
class HostController : public QObject {
    Q_OBJECT

public:
    struct Options {
        // Injected clock for log timestamps (default: the system clock, UTC).
        std::function<QDateTime()> now;
        // The version text of the launch line ("dev" when empty).
        QString version;
        // The host program to run; empty: found beside the app, in
        // ../libexec/didadivu, or in the build tree.
        QString hostExecutable;
        // The settings file; empty: AppSettings::filePath().
        QString settingsFile;
        // The log folder; empty: Support::logsDirectory(). Not created until
        // the first line is written.
        QString logDirectory;
        // The certificate folder; empty: the host's rule (DIDADIVU_CERT_DIR,
        // else the application data folder).
        QString certificateDirectory;
        // Bound of the wait for the host's exit after SIGINT.
        int stopTimeoutMs = 5000;
        // The collaborators (pairing and trust, pairing QR code, private
        // session, diagnostics and performance log), or fakes of them or of
        // their parts; every one not given is the application's own.
        HostControllerParts parts;
        // The trust store (null: the controller's own over the trusted-device
        // file).
        std::shared_ptr<Trust::TrustStore> trustStore;
        // The desktop checks before a start; null: the X11 checks.
        std::shared_ptr<Host::HostStartChecks> startChecks;
        // The computer's name for the pairing card; empty: its pretty name
        // (machine-info), else the host name.
        QString hostName;
        // The active displays; null: RandR on $DISPLAY, opened when first asked.
        std::shared_ptr<Platform::DisplaySource> displaySource;
    };

    explicit HostController(QObject* parent = nullptr);
    explicit HostController(Options options, QObject* parent = nullptr);
    ~HostController() override;

    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    // ---- published state, in declaration order ----
    Settings::AppLanguage appLanguage() const { return appLanguage_; }
    // Persists the choice (also when unchanged).
    void setAppLanguage(Settings::AppLanguage language);
    bool isListening() const { return isListening_; }
    std::int64_t port() const { return port_; }
    QString fingerprint() const { return fingerprint_; }
    QString hostName() const { return hostName_; }
    QString hostAddress() const { return hostAddress_; }
    QImage pairingQRCode() const { return pairingQRCode_; }  // null: none
    QString pairingPayload() const { return pairingPayload_; }
    const QList<Diagnostics::LogEntry>& logs() const { return logs_; }
    std::int64_t connectionCount() const { return connectionCount_; }
    // The served client's figures: each the latest a statistics line of the
    // host reported (the client's own figures those of the last line) and the
    // control messages counted since; a missing figure shows as 0 or none.
    const DidadivuDiagnostics::HostEvents::StatsReading& statistics() const { return statistics_; }
    std::optional<Diagnostics::LiveVideoQuality> liveQuality() const { return liveQuality_; }
    bool currentConnectionActive() const { return currentConnectionActive_; }
    std::optional<QString> errorMessage() const { return errorMessage_; }
    std::optional<Trust::PairingRequest> pendingPairingRequest() const { return pendingPairingRequest_; }
    std::shared_ptr<const Diagnostics::HostPerformanceSummary> performanceSummary() const { return performanceSummary_; }
    std::optional<DidadivuSecurity::HostCertificate> certificate() const { return certificate_; }
    std::shared_ptr<Trust::TrustStore> trustStore() const { return trustStore_; }

    // Writers for the collaborators that own a field (pairing QR code, pairing
    // approval, performance log, the error alert). Each emits its signal only
    // on a change.
    void setHostName(const QString& value);
    void setHostAddress(const QString& value);
    void setPairingQRCode(const QImage& value);
    void setPairingPayload(const QString& value);
    void setErrorMessage(const std::optional<QString>& value);
    void setPendingPairingRequest(const std::optional<Trust::PairingRequest>& value);
    void setPerformanceSummary(std::shared_ptr<const Diagnostics::HostPerformanceSummary> value);
    void setCurrentConnectionActive(bool value);
    void setConnectionCount(std::int64_t value);

    // The host's virtual displays as last reported (not published).
    const QList<std::uint32_t>& activeVirtualDisplayIDs() const { return activeVirtualDisplayIDs_; }

    // ---- stored settings (read from the settings file at each call) ----
    std::int64_t defaultPort() const;
    void setDefaultPort(std::int64_t value);
    bool enableDebugLogging() const;
    void setEnableDebugLogging(bool value);
    std::int64_t maxLogEntries() const;
    void setMaxLogEntries(std::int64_t value);
    QString videoModeRaw() const;
    QString preferredCodecRaw() const;
    DidadivuMedia::VideoQualityMode videoMode() const;
    void setVideoMode(DidadivuMedia::VideoQualityMode mode);
    DidadivuMedia::VideoCodec preferredCodec() const;
    void setPreferredCodec(DidadivuMedia::VideoCodec codec);
    bool autostart() const;
    void setAutostart(bool value);
    bool moveWindowsToVirtualDisplay() const;
    void setMoveWindowsToVirtualDisplay(bool value);

    // ---- host supervision ----
    // Starts the host unless already listening or a start check fails.
    void startListening();
    // Ends the host (SIGINT, then SIGKILL after the bound) and tears the
    // listening state down; `done` runs on the main thread once the listening
    // state is gone (also at once when not listening). A second call while a
    // stop is in progress only adds its `done`.
    void stopListening(std::function<void()> done = {});
    // The host program: beside the app, in ../libexec/didadivu, or in the build
    // tree; empty when none exists.
    static QString cliExecutablePath();
    // Clears the per-session statistics.
    void resetSessionState();
    // Quit handling: logs "Didadivu app quitting", disarms the local-input
    // monitor, puts the private session's screens back, stops a running host
    // within the bound, flushes the log file.
    // Blocks the calling (main) thread for at most the stop bound.
    void prepareToQuit();
    // Whether the host process of the current listening period is running.
    bool hostProcessRunning() const;
    // Its process id while it runs, else 0.
    qint64 hostProcessId() const;

    // ---- command channel and events ----
    // Writes the command's line (HostCommands::line and a line feed) while
    // listening; otherwise nothing.
    void sendCLICommand(const DidadivuDiagnostics::HostCommands::Command& command);
    void sendVideoConfigToCLI();
    QString videoConfigSummary() const;
    // One line of the host's output (trimmed, valid UTF-8).
    void parseCLILogLine(const QString& line);
    // Value coercions of event fields. An absent field is QJsonValue::Undefined.
    static std::optional<QString> stringValue(const QJsonValue& value);
    static std::optional<double> doubleValue(const QJsonValue& value);
    static std::optional<std::int64_t> intValue(const QJsonValue& value);
    // The boolean rule: a JSON boolean, or the exact string "true".
    static bool boolValue(const QJsonValue& value);
    // "display_ids": a comma list or an array of unsigned 32-bit numbers.
    static std::optional<QList<std::uint32_t>> displayIDsValue(const QJsonValue& value);

    // ---- pairing approval ----
    void respondToPairingRequest(bool approve);
    void cancelPendingPairingRequest();

    // ---- private session ----
    // The identifiers of the active displays (empty when they cannot be read).
    QList<std::uint32_t> activeDisplayIDs() const;
    // The end of the client session: its figures cleared, its private session
    // ended; `reason` (absent for a listener stop) is logged.
    void handleClientDisconnected(const std::optional<QString>& reason);

    // ---- application log ----
    // While a host event line is handled, the lines written in answer to it
    // (here or by a collaborator) share that event's budget of host lines.
    void addLog(Diagnostics::LogLevel level, const QString& message);
    // The "Clear Log" command: empties the list (the file keeps its lines).
    void clearLog();
    // Waits until every line handed to the file writer is written.
    void flushLog();
    // "[2025-03-07T14:05:09.123Z] INFO message" (without the line feed).
    static QString logFileLine(const Diagnostics::LogEntry& entry);
    // The folder of "app.log".
    QString appLogDirectory() const;

    // ---- certificate ----
    // A new host certificate; while listening the host is asked to reload it
    // (the running listener keeps its identity until the next start).
    void rotateCertificate();
    // The folder the certificate files live in (the host's rule).
    QString certificateDirectory() const;
    // Whether the certificate is the in-memory fallback (the host cannot see it).
    bool usingInMemoryCertificate() const { return usingInMemoryCertificate_; }

    // ---- diagnostics and performance ----
    // Writes the diagnostics export; returns the path written; throws what the
    // file writer throws. Empty destination: the default file.
    QString exportDiagnostics(const QString& destination = {});
    QString defaultDiagnosticsPath() const;
    void finalizePerformanceLogging();

    // For tests without a host process: routes commands to `sink` and marks
    // the controller listening (or not). Never used by the program.
    void setListeningForTesting(bool listening, std::shared_ptr<HostCommandSink> sink);

signals:
    void appLanguageChanged(DidadivuApp::Settings::AppLanguage value);
    void isListeningChanged(bool value);
    void portChanged(qint64 value);
    void fingerprintChanged(const QString& value);
    void hostNameChanged(const QString& value);
    void hostAddressChanged(const QString& value);
    void pairingQRCodeChanged(const QImage& value);
    void pairingPayloadChanged(const QString& value);
    void logsChanged();
    void connectionCountChanged(qint64 value);
    void statisticsChanged();
    void liveQualityChanged(std::optional<DidadivuApp::Diagnostics::LiveVideoQuality> value);
    void currentConnectionActiveChanged(bool value);
    void errorMessageChanged(std::optional<QString> value);
    void pendingPairingRequestChanged(std::optional<DidadivuApp::Trust::PairingRequest> value);
    void performanceSummaryChanged();
    void certificateChanged();
    // A stored setting was written through this controller.
    void settingsChanged();
    // A stop finished (after the listening state was torn down).
    void stopped();

private:
    void loadCertificate();
    void loadInMemoryCertificate();
    void setFingerprint(const QString& value, bool refreshQRCode = true);
    void setCertificate(const std::optional<DidadivuSecurity::HostCertificate>& value);
    void setListening(bool value);
    void setPort(std::int64_t value);
    void persistLogEntry(const Diagnostics::LogEntry& entry);
    void handleHostLine(const QString& line);
    // `line` as the host wrote it, `rawLine` as it is logged.
    void handleEvent(const QString& name, const QJsonObject& json, const QString& line, const QString& rawLine);
    void applyStatistics(const DidadivuDiagnostics::HostEvents::StatsReading& line);
    void applyLiveQuality(const DidadivuDiagnostics::HostEvents::VideoQualityReading& reading);
    // A pairing result that admits a device ("trusted" or "approved") records
    // the connection by the presented fingerprint (the pairing collaborator).
    void recordAdmittedConnection(const QJsonObject& result);
    void handleHostStarted();
    void retireProcess();
    void handleHostFailedToStart(const QString& description);
    void handleCLIProcessTermination();
    void finishStop();
    void tearDownListeningState();
    void appendPendingDebugLogs();
    // Puts one line in the list and the file, past every budget.
    void appendLog(Diagnostics::LogLevel level, const QString& message);
    bool admitHostLine(const QString& kind, const QString& line,
                       Host::HostLineRepeats::Origin origin = Host::HostLineRepeats::Origin::host);
    void logHostLine(const QString& kind, const QString& line);
    void logHeldBackHostLineCounts();
    QString lastHostErrorSuffix() const;
    std::unique_ptr<QSettings> openSettings() const;
    void clearPairingQRCode();
    PairingCollaborator& pairing() { return collaborators_->pairing(); }
    PairingQRCodeCollaborator& qrCode() { return collaborators_->pairingQRCode(); }
    PrivateSessionCollaborator& privateSession() { return collaborators_->privateSession(); }
    DiagnosticsCollaborator& diagnostics() { return collaborators_->diagnostics(); }

    Options options_;

    Settings::AppLanguage appLanguage_ = Settings::AppLanguage::system;
    bool isListening_ = false;
    std::int64_t port_ = 8484;
    QString fingerprint_;
    QString hostName_;
    QString hostAddress_;
    QImage pairingQRCode_;
    QString pairingPayload_;
    QList<Diagnostics::LogEntry> logs_;
    std::int64_t connectionCount_ = 0;
    DidadivuDiagnostics::HostEvents::StatsReading statistics_;
    std::optional<Diagnostics::LiveVideoQuality> liveQuality_;
    bool currentConnectionActive_ = false;
    std::optional<QString> errorMessage_;
    std::optional<Trust::PairingRequest> pendingPairingRequest_;
    std::shared_ptr<const Diagnostics::HostPerformanceSummary> performanceSummary_;
    std::optional<DidadivuSecurity::HostCertificate> certificate_;
    std::shared_ptr<Trust::TrustStore> trustStore_;
    std::unique_ptr<HostControllerCollaborators> collaborators_;
    std::unique_ptr<DidadivuSecurity::CertificateManager> certificateManager_;
    bool usingInMemoryCertificate_ = false;
    QList<std::uint32_t> activeVirtualDisplayIDs_;
    bool initialised_ = false;

    // Supervision.
    std::unique_ptr<Host::HostProcess> process_;
    std::unique_ptr<Host::HostProcess> retiredProcess_;
    std::shared_ptr<HostCommandSink> commandSink_;
    bool stopping_ = false;
    std::vector<std::function<void()>> stopWaiters_;
    QString lastHostError_;

    // Debug-level control lines wait here and join the log in one batch.
    QList<Diagnostics::LogEntry> pendingDebugLogs_;
    QTimer debugLogBatchTimer_;

    // A flood of one kind of host line is logged as a count. This single-shot
    // timer starts at the first line held back and, when it runs out about
    // HostLineRepeats::windowMs later, logs the counts held back so far
    // (whether or not the flood has stopped).
    Host::HostLineRepeats hostLineRepeats_;
    QTimer hostLineCountTimer_;
    // The kind of the host line being handled (its event name; empty for
    // plain text); none between lines.
    std::optional<QString> hostLineKind_;

    // Log file writer on the "didadivu.log-persist" queue.
    std::unique_ptr<Diagnostics::AppLogWriter> logWriter_;
    mutable std::shared_ptr<Platform::DisplaySource> displaySource_;
};

}  // namespace DidadivuApp
