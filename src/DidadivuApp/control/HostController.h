#pragma once

#include <QDateTime>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "DidadivuApp/control/HostControllerCollaborators.h"
#include "DidadivuApp/control/diagnostics/LiveVideoQuality.h"
#include "DidadivuApp/control/diagnostics/LogEntry.h"
#include "DidadivuApp/control/host/HostLineRepeats.h"
#include "DidadivuApp/control/host/HostStartChecks.h"
#include "DidadivuApp/control/host/HostSupervisor.h"
#include "DidadivuApp/control/settings/AppLanguage.h"
#include "DidadivuApp/control/settings/StoredSettings.h"
#include "DidadivuApp/control/trust/PairingRequest.h"
#include "DidadivuDiagnostics/HostCommands.h"
#include "DidadivuDiagnostics/StatsLine.h"
#include "DidadivuSecurity/HostCertificate.h"

namespace DidadivuSecurity { class CertificateManager; }
namespace Platform { class DisplaySource; }

namespace DidadivuApp {

namespace Diagnostics {
struct HostPerformanceSummary;
class AppLogWriter;
}  // namespace Diagnostics

// The application's one model object, on the main thread: views, menus and
// the tray item read its state and follow its change signals. It runs the
// host (Host::HostSupervisor), reads its event lines, and owns the host
// certificate and the application log; the settings are Settings::StoredSettings.
class HostController : public QObject {
    Q_OBJECT

public:
    struct Options {
        std::function<QDateTime()> now;  // log timestamps; empty: the system clock (UTC)
        QString version;                 // of the launch line; empty: "dev"
        // The host program; empty: HostSupervisor::executablePath().
        QString hostExecutable;
        // The run of each listening period; empty: the host program.
        Host::HostSupervisor::RunFactory hostRun;
        QString settingsFile;  // empty: AppSettings::filePath()
        // Empty: Support::logsDirectory(), made at the first line.
        QString logDirectory;
        // Empty: the host's rule (DIDADIVU_CERT_DIR, else the data folder).
        QString certificateDirectory;
        int stopTimeoutMs = 5000;  // the wait for the host's exit after SIGINT
        // The collaborators or their parts; each one left empty is the app's.
        HostControllerParts parts;
        std::shared_ptr<Trust::TrustStore> trustStore;  // null: the file's
        std::shared_ptr<Host::HostStartChecks> startChecks;  // null: X11's
        // For the pairing card; empty: the pretty name, else the host name.
        QString hostName;
        // Null: RandR on $DISPLAY, opened when first asked.
        std::shared_ptr<Platform::DisplaySource> displaySource;
    };

    explicit HostController(QObject* parent = nullptr);
    explicit HostController(Options options, QObject* parent = nullptr);
    ~HostController() override;
    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    // ---- published state ----
    Settings::AppLanguage appLanguage() const { return appLanguage_; }
    void setAppLanguage(Settings::AppLanguage language);  // stored even when unchanged
    bool isListening() const { return isListening_; }
    std::int64_t port() const { return port_; }
    QString fingerprint() const { return fingerprint_; }
    QString hostName() const { return hostName_; }
    QString hostAddress() const { return hostAddress_; }
    QImage pairingQRCode() const { return pairingQRCode_; }  // null: none
    QString pairingPayload() const { return pairingPayload_; }
    const QList<Diagnostics::LogEntry>& logs() const { return logs_; }
    std::int64_t connectionCount() const { return connectionCount_; }
    // The latest figure of each the host's statistics lines reported (the
    // client's own: the last line's) and the control messages counted since.
    const DidadivuDiagnostics::HostEvents::StatsReading& statistics() const { return statistics_; }
    std::optional<Diagnostics::LiveVideoQuality> liveQuality() const { return liveQuality_; }
    bool currentConnectionActive() const { return currentConnectionActive_; }
    std::optional<QString> errorMessage() const { return errorMessage_; }
    std::optional<Trust::PairingRequest> pendingPairingRequest() const { return pendingPairingRequest_; }
    std::shared_ptr<const Diagnostics::HostPerformanceSummary> performanceSummary() const { return performanceSummary_; }
    std::optional<DidadivuSecurity::HostCertificate> certificate() const { return certificate_; }
    std::shared_ptr<Trust::TrustStore> trustStore() const { return trustStore_; }
    // The host's virtual displays as last reported (not published).
    const QList<std::uint32_t>& activeVirtualDisplayIDs() const { return activeVirtualDisplayIDs_; }
    const Host::HostSupervisor& hostSupervisor() const { return *supervisor_; }

    // Writers for the collaborators; each signals only a change.
    void setHostName(const QString& value);
    void setHostAddress(const QString& value);
    void setPairingQRCode(const QImage& value);
    void setPairingPayload(const QString& value);
    void setErrorMessage(const std::optional<QString>& value);
    void setPendingPairingRequest(const std::optional<Trust::PairingRequest>& value);
    void setPerformanceSummary(std::shared_ptr<const Diagnostics::HostPerformanceSummary> value);
    void setCurrentConnectionActive(bool value);
    void setConnectionCount(std::int64_t value);

    // ---- stored settings: read them from settings(); written here for
    // their effects (settingsChanged(), commands to the host, the log) ----
    const Settings::StoredSettings& settings() const { return settings_; }
    std::int64_t defaultPort() const;
    void setDefaultPort(std::int64_t value);
    void setEnableDebugLogging(bool value);
    void setMaxLogEntries(std::int64_t value);
    void setVideoMode(DidadivuMedia::VideoQualityMode mode);
    void setPreferredCodec(DidadivuMedia::VideoCodec codec);
    void setAutostart(bool value);
    void setMoveWindowsToVirtualDisplay(bool value);

    // ---- the host ----
    // Starts the host unless listening already or a start check fails.
    void startListening();
    // SIGINT, then SIGKILL after the bound, and the listening state torn down;
    // `done` runs once it is gone (at once when idle). A call during a stop
    // only adds its `done`.
    void stopListening(std::function<void()> done = {});
    void resetSessionState();  // clears the session's figures
    // At quit: logs it, disarms the local-input monitor, puts the private
    // session's screens back, stops the host within the bound (blocking the
    // main thread), flushes the log.
    void prepareToQuit();
    // Writes the command's line while listening; otherwise nothing.
    void sendCLICommand(const DidadivuDiagnostics::HostCommands::Command& command);
    void sendVideoConfigToCLI();
    QString videoConfigSummary() const;
    // One line of the host's output (trimmed, valid UTF-8).
    void parseCLILogLine(const QString& line);

    // ---- pairing, private session ----
    void respondToPairingRequest(bool approve);
    void cancelPendingPairingRequest();
    // The active displays' identifiers (empty when unreadable).
    QList<std::uint32_t> activeDisplayIDs() const;
    // The client session's end: figures cleared, private session ended;
    // `reason` (none for a listener stop) is logged.
    void handleClientDisconnected(const std::optional<QString>& reason);

    // ---- application log ----
    // Lines written in answer to a host line share its budget of host lines.
    void addLog(Diagnostics::LogLevel level, const QString& message);
    void clearLog();  // the list only; the file keeps its lines
    void flushLog();  // waits until the file writer has written every line
    // "[2025-03-07T14:05:09.123Z] INFO message" (without the line feed).
    static QString logFileLine(const Diagnostics::LogEntry& entry);
    QString appLogDirectory() const;  // the folder of "app.log"

    // ---- certificate ----
    // A new host certificate; a listening host is asked to reload it (its
    // listener keeps its identity until the next start).
    void rotateCertificate();
    QString certificateDirectory() const;  // the host's rule
    // Whether it is the in-memory fallback (the host cannot see it).
    bool usingInMemoryCertificate() const { return usingInMemoryCertificate_; }

    // ---- diagnostics and performance ----
    // Returns the path written; throws what the writer throws. Empty
    // destination: the default file.
    QString exportDiagnostics(const QString& destination = {});
    QString defaultDiagnosticsPath() const;
    void finalizePerformanceLogging();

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
    void settingsChanged();  // a setting was written through this controller
    void stopped();          // a stop finished (the listening state is gone)

private:
    void loadCertificate();
    void loadInMemoryCertificate();
    void setFingerprint(const QString& value, bool refreshQRCode = true);
    void setCertificate(const std::optional<DidadivuSecurity::HostCertificate>& value);
    void setListening(bool value);
    void setPort(std::int64_t value);
    void superviseHost();
    void handleHostStarted();
    void handleHostFailedToStart(const QString& description);
    void handleCLIProcessTermination();
    void finishStop();
    void tearDownListeningState();
    QString lastHostErrorSuffix() const;
    // `line` as the host wrote it, `rawLine` as it is logged.
    void handleEvent(const QString& name, const QJsonObject& json, const QString& line, const QString& rawLine);
    void applyStatistics(const DidadivuDiagnostics::HostEvents::StatsReading& line);
    void applyLiveQuality(const DidadivuDiagnostics::HostEvents::VideoQualityReading& reading);
    // A result admitting a device ("trusted", "approved") records the
    // connection by the presented fingerprint.
    void recordAdmittedConnection(const QJsonObject& result);
    void persistLogEntry(const Diagnostics::LogEntry& entry);
    void appendPendingDebugLogs();
    void appendLog(Diagnostics::LogLevel level, const QString& message);  // past every budget
    bool admitHostLine(const QString& kind, const QString& line,
                       Host::HostLineRepeats::Origin origin = Host::HostLineRepeats::Origin::host);
    void logHostLine(const QString& kind, const QString& line);
    void logHeldBackHostLineCounts();
    void clearPairingQRCode();
    PairingCollaborator& pairing() { return collaborators_->pairing(); }
    PairingQRCodeCollaborator& qrCode() { return collaborators_->pairingQRCode(); }
    PrivateSessionCollaborator& privateSession() { return collaborators_->privateSession(); }
    DiagnosticsCollaborator& diagnostics() { return collaborators_->diagnostics(); }

    Options options_;
    Settings::StoredSettings settings_;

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

    std::unique_ptr<Host::HostSupervisor> supervisor_;
    QString lastHostError_;

    // Debug-level control lines wait here and join the log in one batch.
    QList<Diagnostics::LogEntry> pendingDebugLogs_;
    QTimer debugLogBatchTimer_;
    // A flood of one kind of host line is logged as a count: the timer starts
    // at the first line held back and logs the counts about windowMs later.
    Host::HostLineRepeats hostLineRepeats_;
    QTimer hostLineCountTimer_;
    // The kind (event name; empty: text) of the host line being handled.
    std::optional<QString> hostLineKind_;

    std::unique_ptr<Diagnostics::AppLogWriter> logWriter_;  // "didadivu.log-persist"
    mutable std::shared_ptr<Platform::DisplaySource> displaySource_;
};

}  // namespace DidadivuApp
