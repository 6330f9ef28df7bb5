#pragma once

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "DidadivuApp/control/AppLog.h"
#include "DidadivuApp/control/HostControllerCollaborators.h"
#include "DidadivuApp/control/HostControllerOptions.h"
#include "DidadivuApp/control/HostIdentity.h"
#include "DidadivuApp/control/ShellModel.h"
#include "DidadivuApp/control/diagnostics/LiveVideoQuality.h"
#include "DidadivuApp/control/host/HostSupervisor.h"
#include "DidadivuApp/control/settings/AppLanguage.h"
#include "DidadivuApp/control/settings/StoredSettings.h"
#include "DidadivuApp/control/trust/PairingRequest.h"
#include "DidadivuDiagnostics/HostCommands.h"
#include "DidadivuDiagnostics/StatsLine.h"
#include "DidadivuProtocol/Constants.h"

namespace DidadivuApp {

namespace Diagnostics {
struct HostPerformanceSummary;
}

// The application's one model object (main thread): the views read its state
// and follow its signals (the window and tray as a ShellModel). It runs the
// host (Host::HostSupervisor) and reads its lines; the log is AppLog, the
// certificate HostIdentity, the settings Settings::StoredSettings.
class HostController : public ShellModel {
    Q_OBJECT

public:
    using Options = HostControllerOptions;

    explicit HostController(QObject* parent = nullptr);
    explicit HostController(Options options, QObject* parent = nullptr);
    ~HostController() override;
    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    Settings::AppLanguage appLanguage() const { return appLanguage_; }
    void setAppLanguage(Settings::AppLanguage language);  // stored even when unchanged
    HostController* hostController() const override { return const_cast<HostController*>(this); }
    bool isListening() const override { return isListening_; }
    std::int64_t port() const override { return port_; }
    QString fingerprint() const { return fingerprint_; }
    QString hostName() const { return hostName_; }
    QString hostAddress() const { return hostAddress_; }
    QImage pairingQRCode() const { return pairingQRCode_; }  // null: none
    QString pairingPayload() const { return pairingPayload_; }
    const QList<Diagnostics::LogEntry>& logs() const { return log_->entries(); }
    const AppLog& appLog() const { return *log_; }
    std::int64_t connectionCount() const { return connectionCount_; }
    // The host's statistics lines: each figure's latest (the client's own:
    // the last line's); control messages counted since.
    const DidadivuDiagnostics::HostEvents::StatsReading& statistics() const { return statistics_; }
    std::optional<Diagnostics::LiveVideoQuality> liveQuality() const { return liveQuality_; }
    bool currentConnectionActive() const override { return currentConnectionActive_; }
    std::optional<QString> errorMessage() const override { return errorMessage_; }
    std::optional<Trust::PairingRequest> pendingPairingRequest() const override { return pendingPairingRequest_; }
    std::shared_ptr<const Diagnostics::HostPerformanceSummary> performanceSummary() const {
        return performanceSummary_;
    }
    std::optional<DidadivuSecurity::HostCertificate> certificate() const { return identity_->certificate(); }
    const HostIdentity& identity() const { return *identity_; }
    std::shared_ptr<Trust::TrustStore> trustStore() const { return trustStore_; }
    // The host's virtual displays as last reported.
    const QList<std::uint32_t>& activeVirtualDisplayIDs() const { return activeVirtualDisplayIDs_; }
    const Host::HostSupervisor& hostSupervisor() const { return *supervisor_; }

    // Writers for the collaborators; each signals only a change.
    void setHostName(const QString& value);
    void setHostAddress(const QString& value);
    void setPairingQRCode(const QImage& value);
    void setPairingPayload(const QString& value);
    void setErrorMessage(const std::optional<QString>& value) override;
    void setPendingPairingRequest(const std::optional<Trust::PairingRequest>& value);
    void setPerformanceSummary(std::shared_ptr<const Diagnostics::HostPerformanceSummary> value);
    void setCurrentConnectionActive(bool value);
    void setConnectionCount(std::int64_t value);

    // ---- stored settings: read from settings(), written here (with
    // settingsChanged() and what each one changes) ----
    const Settings::StoredSettings& settings() const { return settings_; }
    bool autostart() const override { return settings_.autostart(); }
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
    void startListening() override;
    // SIGINT, SIGKILL after the bound, the listening state torn down; then
    // `done` (at once when idle; a call during a stop adds its `done`).
    void stopListening(std::function<void()> done);
    void stopListening() override { stopListening({}); }
    void resetSessionState();  // clears the session's figures
    // At quit: the private session's screens back, then the host stopped
    // within the bound (blocking), the log flushed.
    void prepareToQuit();
    // Writes the command's line while listening.
    void sendCLICommand(const DidadivuDiagnostics::HostCommands::Command& command);
    void sendVideoConfigToCLI();
    QString videoConfigSummary() const;
    // One line of the host's output (trimmed, valid UTF-8).
    void parseCLILogLine(const QString& line);

    // ---- pairing, private session ----
    void respondToPairingRequest(bool approve) override;
    void cancelPendingPairingRequest() override;
    // The active displays' identifiers (empty when unreadable).
    QList<std::uint32_t> activeDisplayIDs() const;
    // The client session's end: figures cleared, private session ended;
    // `reason` (none for a listener stop) is logged.
    void handleClientDisconnected(const std::optional<QString>& reason);

    // ---- application log (AppLog) ----
    void addLog(Diagnostics::LogLevel level, const QString& message) override;
    void clearLog() override;
    void flushLog();

    // A new host certificate; a listening host is asked to reload it (its
    // listener keeps its identity until the next start).
    void rotateCertificate();

    // ---- diagnostics and performance ----
    // The path written (empty destination: the default file); throws what
    // the writer throws.
    QString exportDiagnostics(const QString& destination = {}) override;
    QString defaultDiagnosticsPath() const;
    void finalizePerformanceLogging();

signals:
    void appLanguageChanged(DidadivuApp::Settings::AppLanguage value);
    void fingerprintChanged(const QString& value);
    void hostNameChanged(const QString& value);
    void hostAddressChanged(const QString& value);
    void pairingQRCodeChanged(const QImage& value);
    void pairingPayloadChanged(const QString& value);
    void logsChanged();
    void connectionCountChanged(qint64 value);
    void statisticsChanged();
    void liveQualityChanged(std::optional<DidadivuApp::Diagnostics::LiveVideoQuality> value);
    void performanceSummaryChanged();
    void certificateChanged();
    void settingsChanged();  // a setting was written through this controller
    void stopped();          // a stop finished (the listening state is gone)

private:
    void setFingerprint(const QString& value, bool refreshQRCode = true);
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
    // A result that admits a device records its fingerprint's connection.
    void recordAdmittedConnection(const QJsonObject& result);
    void clearPairingQRCode();

    Options options_;
    Settings::StoredSettings settings_;

    Settings::AppLanguage appLanguage_ = Settings::AppLanguage::system;
    bool isListening_ = false;
    std::int64_t port_ = DidadivuProtocol::defaultListenPort;
    QString fingerprint_;
    QString hostName_;
    QString hostAddress_;
    QImage pairingQRCode_;
    QString pairingPayload_;
    std::int64_t connectionCount_ = 0;
    DidadivuDiagnostics::HostEvents::StatsReading statistics_;
    std::optional<Diagnostics::LiveVideoQuality> liveQuality_;
    bool currentConnectionActive_ = false;
    std::optional<QString> errorMessage_;
    std::optional<Trust::PairingRequest> pendingPairingRequest_;
    std::shared_ptr<const Diagnostics::HostPerformanceSummary> performanceSummary_;
    std::shared_ptr<Trust::TrustStore> trustStore_;
    std::unique_ptr<HostControllerCollaborators> collaborators_;
    std::unique_ptr<HostIdentity> identity_;
    QList<std::uint32_t> activeVirtualDisplayIDs_;
    bool initialised_ = false;

    std::unique_ptr<Host::HostSupervisor> supervisor_;
    QString lastHostError_;

    std::unique_ptr<AppLog> log_;
    mutable std::shared_ptr<Platform::DisplaySource> displaySource_;
};

}  // namespace DidadivuApp
