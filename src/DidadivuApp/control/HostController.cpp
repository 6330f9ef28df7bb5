#include "DidadivuApp/control/HostController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "DidadivuApp/control/AppLogWriter.h"
#include "DidadivuApp/control/AppSettings.h"
#include "DidadivuApp/control/HostProcess.h"
#include "DidadivuSecurity/CertificateLocation.h"
#include "DidadivuSecurity/CertificateManager.h"
#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "DidadivuSecurity/FileCertificateStore.h"
#include "DidadivuSecurity/FingerprintFormatter.h"
#include "DidadivuSecurity/InMemoryCertificateStore.h"
#include "Platform/ComputerName.h"
#include "Platform/DisplaySource.h"
#include "Platform/RandrDisplaySource.h"
#include "Platform/X11Connection.h"
#include "Support/NumericCast.h"
#include "Support/Paths.h"
#include "Support/Uuid.h"

namespace DidadivuApp {
namespace {

constexpr std::int64_t defaultPortValue = 8484;
constexpr std::int64_t defaultMaxLogEntries = 1000;

QString describe(const std::exception& error) {
    if (const auto* security = dynamic_cast<const DidadivuSecurity::DidadivuSecurityError*>(&error)) {
        return QString::fromStdString(security->localizedDescription());
    }
    return QString::fromUtf8(error.what());
}

QString fingerprintOf(const DidadivuSecurity::HostCertificate& certificate) {
    return QString::fromStdString(certificate.sha256Fingerprint());
}

// The first 16 characters and "...".
QString shortFingerprint(const QString& fingerprint) { return fingerprint.left(16) + QStringLiteral("..."); }

QByteArray compactLine(const QJsonObject& command) {
    QByteArray line = QJsonDocument(command).toJson(QJsonDocument::Compact);
    line.append('\n');
    return line;
}

// Sends to the running host process.
class ProcessCommandSink final : public HostCommandSink {
public:
    explicit ProcessCommandSink(HostProcess* process) : process_(process) {}
    void writeCommandLine(const QByteArray& line) override {
        if (process_) process_->write(line);
    }

private:
    QPointer<HostProcess> process_;
};

}  // namespace

// ---------------------------------------------------------------- creation

HostController::HostController(QObject* parent) : HostController(Options{}, parent) {}

HostController::HostController(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), hooks_(options_.hooks) {
    // Initial values of every field.
    if (!options_.now) options_.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!options_.startChecks) options_.startChecks = HostStartChecks::x11();
    // The computer's name for people, the same the pairing QR code carries.
    hostName_ = !options_.hostName.isEmpty() ? options_.hostName : QString::fromStdString(Platform::computerName());
    if (hostName_.isEmpty()) hostName_ = QStringLiteral("localhost");
    trustStore_ = options_.trustStore;
    const QString logFolder = !options_.logDirectory.isEmpty()
                                  ? options_.logDirectory
                                  : QString::fromStdString(Support::logsDirectory().string());
    logWriter_ = std::make_unique<AppLogWriter>(std::filesystem::path(logFolder.toStdString()));
    debugLogBatchTimer_.setSingleShot(true);
    debugLogBatchTimer_.setInterval(100);
    connect(&debugLogBatchTimer_, &QTimer::timeout, this, &HostController::appendPendingDebugLogs);
    if (options_.parts.enabled) {
        collaborators_ = std::make_unique<HostControllerCollaborators>(*this, options_.parts, options_.settingsFile,
                                                                       options_.hostName, trustStore_);
        trustStore_ = collaborators_->trustStore();
    }
    initialised_ = true;

    loadCertificate();
    setPort(defaultPort());
    refreshPairingQRCode(true);
    appLanguage_ = AppLanguageStore::current(options_.settingsFile);
    AppLanguageStore::persist(appLanguage_, options_.settingsFile);
    emit appLanguageChanged(appLanguage_);

    // The quit observer: the host is stopped within the bound before the
    // application's objects go away.
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &HostController::prepareToQuit);
    }

    const QString version = options_.version.isEmpty() ? QStringLiteral("dev") : options_.version;
    addLog(LogLevel::info, QStringLiteral("Didadivu app launched (v") + version + QStringLiteral(")"));
}

HostController::~HostController() {
    if (process_) {
        process_->disconnect(this);
        process_->stopBlocking(options_.stopTimeoutMs);
        process_.reset();
    }
    // The collaborators go first: their hooks point into them.
    hooks_ = {};
    collaborators_.reset();
    appendPendingDebugLogs();
    if (logWriter_) logWriter_->flush();
}

// ---------------------------------------------------------------- published state

void HostController::setAppLanguage(AppLanguage language) {
    const bool changed = appLanguage_ != language;
    appLanguage_ = language;
    AppLanguageStore::persist(language, options_.settingsFile);
    if (changed) emit appLanguageChanged(language);
}

void HostController::setListening(bool value) {
    if (isListening_ == value) return;
    isListening_ = value;
    emit isListeningChanged(value);
}

void HostController::setPort(std::int64_t value) {
    if (port_ == value) return;
    port_ = value;
    emit portChanged(value);
}

void HostController::setFingerprint(const QString& value, bool refreshQRCode) {
    const bool changed = fingerprint_ != value;
    fingerprint_ = value;
    if (changed) emit fingerprintChanged(value);
    if (refreshQRCode && initialised_) refreshPairingQRCode(true);
}

void HostController::setCertificate(const std::optional<DidadivuSecurity::HostCertificate>& value) {
    certificate_ = value;
    emit certificateChanged();
}

#define DIDADIVU_SETTER(Name, member, signal)   \
    if (member == value) return;                \
    member = value;                             \
    emit signal(member);

void HostController::setHostName(const QString& value) { DIDADIVU_SETTER(HostName, hostName_, hostNameChanged) }
void HostController::setHostAddress(const QString& value) {
    DIDADIVU_SETTER(HostAddress, hostAddress_, hostAddressChanged)
}
void HostController::setPairingQRCode(const QImage& value) {
    DIDADIVU_SETTER(PairingQRCode, pairingQRCode_, pairingQRCodeChanged)
}
void HostController::setPairingPayload(const QString& value) {
    DIDADIVU_SETTER(PairingPayload, pairingPayload_, pairingPayloadChanged)
}
void HostController::setErrorMessage(const std::optional<QString>& value) {
    DIDADIVU_SETTER(ErrorMessage, errorMessage_, errorMessageChanged)
}
void HostController::setPendingPairingRequest(const std::optional<PairingRequest>& value) {
    DIDADIVU_SETTER(PendingPairingRequest, pendingPairingRequest_, pendingPairingRequestChanged)
}
void HostController::setCurrentConnectionActive(bool value) {
    DIDADIVU_SETTER(CurrentConnectionActive, currentConnectionActive_, currentConnectionActiveChanged)
}
void HostController::setConnectionCount(std::int64_t value) {
    DIDADIVU_SETTER(ConnectionCount, connectionCount_, connectionCountChanged)
}
#undef DIDADIVU_SETTER

void HostController::setPerformanceSummary(std::shared_ptr<const HostPerformanceSummary> value) {
    performanceSummary_ = std::move(value);
    emit performanceSummaryChanged();
}

// ---------------------------------------------------------------- settings

std::unique_ptr<QSettings> HostController::openSettings() const { return AppSettings::open(options_.settingsFile); }

std::int64_t HostController::defaultPort() const {
    return AppSettings::readInteger(*openSettings(), AppSettings::defaultPortKey, defaultPortValue);
}

void HostController::setDefaultPort(std::int64_t value) {
    {
        auto settings = openSettings();
        settings->setValue(AppSettings::defaultPortKey, static_cast<qlonglong>(value));
        settings->sync();
    }
    emit settingsChanged();
    if (!isListening_ && !process_) {
        setPort(defaultPort());
        refreshPairingQRCode(true);
    }
}

bool HostController::enableDebugLogging() const {
    return AppSettings::readBool(*openSettings(), AppSettings::enableDebugLoggingKey, false);
}

void HostController::setEnableDebugLogging(bool value) {
    {
        auto settings = openSettings();
        settings->setValue(AppSettings::enableDebugLoggingKey, value);
        settings->sync();
    }
    emit settingsChanged();
    if (isListening_) sendCLICommand(QJsonObject{{"command", "setVerbose"}, {"enabled", value}});
}

std::int64_t HostController::maxLogEntries() const {
    const auto value = AppSettings::readInteger(*openSettings(), AppSettings::maxLogEntriesKey, defaultMaxLogEntries);
    // A negative cap can only come from an edit outside the app: use the default.
    return value < 0 ? defaultMaxLogEntries : value;
}

void HostController::setMaxLogEntries(std::int64_t value) {
    auto settings = openSettings();
    settings->setValue(AppSettings::maxLogEntriesKey, static_cast<qlonglong>(value));
    settings->sync();
    emit settingsChanged();
}

QString HostController::videoModeRaw() const {
    return AppSettings::readString(*openSettings(), AppSettings::videoModeKey, QStringLiteral("720p30"));
}

QString HostController::preferredCodecRaw() const {
    return AppSettings::readString(*openSettings(), AppSettings::preferredCodecKey, QStringLiteral("hevc"));
}

DidadivuMedia::VideoQualityMode HostController::videoMode() const {
    return DidadivuMedia::videoQualityModeFromRawValue(videoModeRaw().toStdString())
        .value_or(DidadivuMedia::VideoQualityMode::p720p30);
}

DidadivuMedia::VideoCodec HostController::preferredCodec() const {
    return preferredCodecRaw() == QLatin1String("hevc") ? DidadivuMedia::VideoCodec::hevc
                                                        : DidadivuMedia::VideoCodec::h264;
}

void HostController::setVideoMode(DidadivuMedia::VideoQualityMode mode) {
    {
        auto settings = openSettings();
        settings->setValue(AppSettings::videoModeKey, QString::fromUtf8(DidadivuMedia::rawValue(mode).data()));
        settings->sync();
    }
    emit settingsChanged();
    addLog(LogLevel::info, QStringLiteral("Video settings updated: ") + videoConfigSummary());
    sendVideoConfigToCLI();
}

void HostController::setPreferredCodec(DidadivuMedia::VideoCodec codec) {
    {
        auto settings = openSettings();
        settings->setValue(AppSettings::preferredCodecKey, QString::fromUtf8(DidadivuMedia::rawValue(codec).data()));
        settings->sync();
    }
    emit settingsChanged();
    addLog(LogLevel::info, QStringLiteral("Video settings updated: ") + videoConfigSummary());
    sendVideoConfigToCLI();
}

bool HostController::autostart() const {
    return AppSettings::readBool(*openSettings(), AppSettings::autostartKey, false);
}

void HostController::setAutostart(bool value) {
    auto settings = openSettings();
    settings->setValue(AppSettings::autostartKey, value);
    settings->sync();
    emit settingsChanged();
}

bool HostController::moveWindowsToVirtualDisplay() const {
    return AppSettings::readBool(*openSettings(), AppSettings::moveWindowsToVirtualDisplayKey, true);
}

void HostController::setMoveWindowsToVirtualDisplay(bool value) {
    auto settings = openSettings();
    settings->setValue(AppSettings::moveWindowsToVirtualDisplayKey, value);
    settings->sync();
    emit settingsChanged();
}

// ---------------------------------------------------------------- certificate

QString HostController::certificateDirectory() const {
    if (!options_.certificateDirectory.isEmpty()) return options_.certificateDirectory;
    return QString::fromStdString(DidadivuSecurity::CertificateLocation::persistentCertificateDirectory().string());
}

void HostController::loadCertificate() {
    QString folder;
    try {
        folder = certificateDirectory();
    } catch (const std::exception&) {
        folder.clear();
    }
    if (folder.isEmpty()) {
        addLog(LogLevel::error,
               QStringLiteral("Application Support directory unavailable \u2014 using in-memory certificate"));
        loadInMemoryCertificate();
        return;
    }
    certificateManager_ = std::make_unique<DidadivuSecurity::CertificateManager>(
        std::make_unique<DidadivuSecurity::FileCertificateStore>(std::filesystem::path(folder.toStdString())),
        std::string(DidadivuSecurity::CertificateLocation::commonName),
        DidadivuSecurity::CertificateLocation::validityDays);
    try {
        auto loaded = certificateManager_->currentOrCreate();
        usingInMemoryCertificate_ = false;
        setCertificate(loaded);
        setFingerprint(fingerprintOf(loaded));
        addLog(LogLevel::info, QStringLiteral("Certificate loaded: ") + shortFingerprint(fingerprint_));
    } catch (const std::exception& error) {
        addLog(LogLevel::error, QStringLiteral("Failed to load certificate: ") + describe(error));
        loadInMemoryCertificate();
    }
}

void HostController::loadInMemoryCertificate() {
    certificateManager_ = std::make_unique<DidadivuSecurity::CertificateManager>(
        std::make_unique<DidadivuSecurity::InMemoryCertificateStore>(),
        std::string(DidadivuSecurity::CertificateLocation::commonName),
        DidadivuSecurity::CertificateLocation::validityDays);
    try {
        auto created = certificateManager_->currentOrCreate();
        usingInMemoryCertificate_ = true;
        setCertificate(created);
        setFingerprint(fingerprintOf(created));
        addLog(LogLevel::warning, QStringLiteral("Using in-memory certificate"));
    } catch (const std::exception& error) {
        addLog(LogLevel::error, QStringLiteral("Failed to create certificate: ") + describe(error));
    }
}

void HostController::rotateCertificate() {
    if (!certificateManager_) {
        addLog(LogLevel::error, QStringLiteral("Certificate manager not available"));
        return;
    }
    DidadivuSecurity::HostCertificate rotated;
    try {
        rotated = certificateManager_->rotate();
    } catch (const std::exception& error) {
        addLog(LogLevel::error, QStringLiteral("Failed to rotate certificate: ") + describe(error));
        return;
    }
    setCertificate(rotated);
    const QString newFingerprint = fingerprintOf(rotated);
    // While listening the running listener keeps serving its identity: the
    // shown fingerprint (and the pairing QR code) stay the listener's.
    if (!isListening_) setFingerprint(newFingerprint);
    addLog(LogLevel::success, QStringLiteral("Certificate rotated: ") + shortFingerprint(newFingerprint));
    if (isListening_) {
        addLog(LogLevel::info, QStringLiteral("The new certificate takes effect at the next start of the host"));
        sendCLICommand(QJsonObject{{"command", "reloadCertificate"}});
        addLog(LogLevel::info, QStringLiteral("Requested CLI certificate reload"));
    }
}

// ---------------------------------------------------------------- application log

QString HostController::logFileLine(const LogEntry& entry) {
    return QStringLiteral("[") +
           entry.timestamp.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")) +
           QStringLiteral("] ") + rawValue(entry.level) + QStringLiteral(" ") + entry.message;
}

QString HostController::appLogDirectory() const {
    return QString::fromStdString(logWriter_->folder().string());
}

void HostController::persistLogEntry(const LogEntry& entry) { logWriter_->append(logFileLine(entry)); }

void HostController::addLog(LogLevel level, const QString& message) {
    // Batched debug lines come first so the list keeps the order of events.
    if (!pendingDebugLogs_.isEmpty()) appendPendingDebugLogs();
    LogEntry entry{Support::Uuid::random(), options_.now(), level, message};
    logs_.append(entry);
    persistLogEntry(entry);
    const auto cap = maxLogEntries();
    if (logs_.size() > cap) logs_.remove(0, logs_.size() - static_cast<qsizetype>(cap));
    emit logsChanged();
}

void HostController::appendPendingDebugLogs() {
    debugLogBatchTimer_.stop();
    if (pendingDebugLogs_.isEmpty()) return;
    const auto batch = std::exchange(pendingDebugLogs_, {});
    for (const auto& entry : batch) {
        logs_.append(entry);
        persistLogEntry(entry);
    }
    const auto cap = maxLogEntries();
    if (logs_.size() > cap) logs_.remove(0, logs_.size() - static_cast<qsizetype>(cap));
    emit logsChanged();
}

void HostController::clearLog() {
    pendingDebugLogs_.clear();
    logs_.clear();
    addLog(LogLevel::info, QStringLiteral("Log cleared"));
}

void HostController::flushLog() {
    appendPendingDebugLogs();
    logWriter_->flush();
}

// ---------------------------------------------------------------- supervision

QString HostController::cliExecutablePath() {
    const QString appFolder = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        appFolder + QStringLiteral("/DidadivuHost"),
        appFolder + QStringLiteral("/../libexec/didadivu/DidadivuHost"),
        appFolder + QStringLiteral("/../DidadivuHost/DidadivuHost"),
    };
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable()) return QDir::cleanPath(info.absoluteFilePath());
    }
    return {};
}

bool HostController::hostProcessRunning() const { return process_ && process_->isRunning(); }

qint64 HostController::hostProcessId() const { return hostProcessRunning() ? process_->processId() : 0; }

void HostController::startListening() {
    if (isListening_ || process_) return;
    if (!certificate_) {
        setErrorMessage(QStringLiteral("No certificate available"));
        addLog(LogLevel::error, QStringLiteral("Cannot start: no certificate"));
        return;
    }
    if (port_ < 1024 || port_ > 65535) {
        setErrorMessage(QStringLiteral("Port must be between 1024 and 65535 (current: ") + QString::number(port_) +
                        QStringLiteral("). Fix it in Settings, then click Start again."));
        addLog(LogLevel::error, QStringLiteral("Cannot start: invalid port ") + QString::number(port_));
        return;
    }
    if (!options_.startChecks->inputInjectionAvailable()) {
        setErrorMessage(QStringLiteral(
            "Input control unavailable. Didadivu needs an X display with the XTEST extension: check that the "
            "DISPLAY variable names your desktop, then click Start again."));
        addLog(LogLevel::warning, QStringLiteral("X display or its XTEST extension not available \u2014 cannot inject input"));
        return;
    }
    if (!options_.startChecks->screenCaptureAvailable()) {
        setErrorMessage(QStringLiteral(
            "Screen capture unavailable. Didadivu cannot read the X display's screen: check that the DISPLAY "
            "variable names your desktop and that access to it is allowed, then click Start again."));
        addLog(LogLevel::warning, QStringLiteral("X display root window cannot be read \u2014 cannot capture the screen"));
        return;
    }
    setErrorMessage(std::nullopt);
    addLog(LogLevel::info, QStringLiteral("Starting DidadivuHost on port ") + QString::number(port_) +
                               QStringLiteral("..."));
    if (hooks_.startPerformanceSession) {
        hooks_.startPerformanceSession(QString::fromStdString(Support::Uuid::random().string()));
    }

    QString program = !options_.hostExecutable.isEmpty() ? options_.hostExecutable : cliExecutablePath();
    // No search of PATH: a missing program is named by its expected place.
    if (program.isEmpty()) program = QCoreApplication::applicationDirPath() + QStringLiteral("/DidadivuHost");
    const QStringList arguments{QStringLiteral("--listen"),
                                QStringLiteral("--listen-port"),
                                QString::number(port_),
                                QStringLiteral("--fingerprint-out"),
                                QStringLiteral("--duration"),
                                QStringLiteral("0"),
                                QStringLiteral("--virtual-displays"),
                                QStringLiteral("0"),
                                QStringLiteral("--require-pairing-approval")};

    lastHostError_.clear();
    stopping_ = false;
    retiredProcess_.reset();
    process_ = std::make_unique<HostProcess>();
    HostProcess* process = process_.get();
    connect(process, &HostProcess::started, this, &HostController::handleHostStarted);
    connect(process, &HostProcess::failedToStart, this, &HostController::handleHostFailedToStart);
    connect(process, &HostProcess::lineReceived, this, &HostController::handleHostLine);
    connect(process, &HostProcess::oversizeLineDropped, this, [this](const QString& channel) {
        addLog(LogLevel::warning,
               QStringLiteral("Dropped an over-long line (more than 1 MiB) from DidadivuHost's ") + channel);
    });
    connect(process, &HostProcess::killedAfterTimeout, this, [this] {
        addLog(LogLevel::warning,
               QStringLiteral("DidadivuHost did not exit within ") + QString::number(options_.stopTimeoutMs) +
                   QStringLiteral(" ms of SIGINT \u2014 killed it"));
    });
    connect(process, &HostProcess::finished, this, [this](int, QProcess::ExitStatus) {
        if (stopping_) {
            finishStop();
        } else {
            handleCLIProcessTermination();
        }
    });
    process->start(program, arguments);
}

void HostController::retireProcess() {
    // Kept until the next start or the controller's end: the process may be
    // inside one of its own signals right now.
    process_->disconnect(this);
    retiredProcess_ = std::move(process_);
}

void HostController::handleHostStarted() {
    if (!process_) return;
    commandSink_ = std::make_shared<ProcessCommandSink>(process_.get());
    setListening(true);
    resetSessionState();
    sendVideoConfigToCLI();
    sendCLICommand(QJsonObject{{"command", "setVerbose"}, {"enabled", enableDebugLogging()}});
    refreshPairingQRCode(true);
    startPairingQRRefreshTimer();
    addLog(LogLevel::success, QStringLiteral("DidadivuHost started on port ") + QString::number(port_));
    addLog(LogLevel::info, videoConfigSummary());
}

void HostController::handleHostFailedToStart(const QString& description) {
    if (hooks_.stopPerformanceSession) hooks_.stopPerformanceSession();
    if (process_) {
        retireProcess();
    }
    commandSink_.reset();
    setErrorMessage(description);
    addLog(LogLevel::error, QStringLiteral("Failed to start DidadivuHost: ") + description);
}

QString HostController::lastHostErrorSuffix() const {
    if (lastHostError_.isEmpty()) return {};
    return QStringLiteral(" The host reported: ") + lastHostError_;
}

void HostController::tearDownListeningState() {
    if (process_) {
        retireProcess();
    }
    commandSink_.reset();
    activeVirtualDisplayIDs_.clear();
    setListening(false);
    resetSessionState();
    clearPairingQRCode();
    // A rotation while listening shows its fingerprint once the listener is gone.
    if (certificate_) setFingerprint(fingerprintOf(*certificate_));
}

void HostController::handleCLIProcessTermination() {
    if (!isListening_ || stopping_) {
        // Ended before it was reported as started: nothing to tear down but the process.
        if (!isListening_ && process_ && !stopping_) {
            retireProcess();
            if (hooks_.stopPerformanceSession) hooks_.stopPerformanceSession();
        }
        return;
    }
    if (hooks_.restorePrivateSessionScreens) hooks_.restorePrivateSessionScreens();
    if (hooks_.disarmLocalInputMonitor) hooks_.disarmLocalInputMonitor();
    if (hooks_.stopPairingQRRefreshTimer) hooks_.stopPairingQRRefreshTimer();
    cancelPendingPairingRequest();
    finalizePerformanceLogging();
    const QString reason = lastHostErrorSuffix();
    tearDownListeningState();
    addLog(LogLevel::warning, QStringLiteral("DidadivuHost process terminated unexpectedly"));
    setErrorMessage(QStringLiteral("DidadivuHost stopped unexpectedly. Check the Logs tab, then click Start again.") +
                    reason);
}

void HostController::stopListening(std::function<void()> done) {
    if (!isListening_ && !stopping_) {
        if (done) done();
        return;
    }
    if (done) stopWaiters_.push_back(std::move(done));
    if (stopping_) return;
    stopping_ = true;
    if (hooks_.restorePrivateSessionScreens) hooks_.restorePrivateSessionScreens();
    if (hooks_.disarmLocalInputMonitor) hooks_.disarmLocalInputMonitor();
    if (hooks_.stopPairingQRRefreshTimer) hooks_.stopPairingQRRefreshTimer();
    cancelPendingPairingRequest();
    if (process_ && process_->isRunning()) {
        process_->interruptAndKillAfter(options_.stopTimeoutMs);
        return;  // finishStop() runs when the process has exited
    }
    finishStop();
}

void HostController::finishStop() {
    tearDownListeningState();
    finalizePerformanceLogging();
    addLog(LogLevel::info, QStringLiteral("DidadivuHost stopped"));
    stopping_ = false;
    auto waiters = std::exchange(stopWaiters_, {});
    for (auto& waiter : waiters) waiter();
    emit stopped();
}

void HostController::prepareToQuit() {
    addLog(LogLevel::info, QStringLiteral("Didadivu app quitting"));
    if (hooks_.disarmLocalInputMonitor) hooks_.disarmLocalInputMonitor();
    // Nothing here takes the covers, the main display and the moved windows
    // back once the app is gone: they come back while the virtual displays
    // the windows sit on still exist.
    if (hooks_.restorePrivateSessionScreens) hooks_.restorePrivateSessionScreens();
    if (process_ && process_->isRunning()) {
        // Waits for the host's own clean-up (audio routing, virtual displays),
        // for at most the bound, then kills it.
        stopping_ = true;
        process_->stopBlocking(options_.stopTimeoutMs);
        if (process_) {
            // The finished signal was handled inside the wait; nothing left.
            process_->disconnect(this);
            process_.reset();
        }
    }
    flushLog();
}

void HostController::resetSessionState() {
    setCurrentConnectionActive(false);
    setConnectionCount(0);
    if (controlMessageCount_ != 0) emit controlMessageCountChanged(controlMessageCount_ = 0);
    if (datagramCount_ != 0) emit datagramCountChanged(datagramCount_ = 0);
    if (videoFramesPerSecond_ != 0) emit videoFramesPerSecondChanged(videoFramesPerSecond_ = 0);
    if (videoBitrateBps_ != 0) emit videoBitrateBpsChanged(videoBitrateBps_ = 0);
    if (audioBitrateBps_ != 0) emit audioBitrateBpsChanged(audioBitrateBps_ = 0);
    if (roundTripTimeMs_ != 0) emit roundTripTimeMsChanged(roundTripTimeMs_ = 0);
    if (packetLossPercent_ != 0) emit packetLossPercentChanged(packetLossPercent_ = 0);
    if (clientJitterMs_) emit clientJitterMsChanged(clientJitterMs_ = std::nullopt);
    if (clientDroppedFrames_) emit clientDroppedFramesChanged(clientDroppedFrames_ = std::nullopt);
    if (clientDecodeMs_) emit clientDecodeMsChanged(clientDecodeMs_ = std::nullopt);
    if (clientRenderMs_) emit clientRenderMsChanged(clientRenderMs_ = std::nullopt);
    if (clientRenderedFps_) emit clientRenderedFpsChanged(clientRenderedFps_ = std::nullopt);
    if (clientReceivedFps_) emit clientReceivedFpsChanged(clientReceivedFps_ = std::nullopt);
    if (liveQuality_) emit liveQualityChanged(liveQuality_ = std::nullopt);
    if (latestHostCpuPercent_ != 0) emit latestHostCpuPercentChanged(latestHostCpuPercent_ = 0);
    if (latestHostMemMB_ != 0) emit latestHostMemMBChanged(latestHostMemMB_ = 0);
    if (inputLatencyStats_ != InputLatencyStats{}) emit inputLatencyStatsChanged(inputLatencyStats_ = {});
}

void HostController::setListeningForTesting(bool listening, std::shared_ptr<HostCommandSink> sink) {
    commandSink_ = std::move(sink);
    setListening(listening);
}

// ---------------------------------------------------------------- commands

void HostController::sendCLICommand(const QJsonObject& command) {
    if (!isListening_ || !commandSink_) return;
    commandSink_->writeCommandLine(compactLine(command));
}

void HostController::sendVideoConfigToCLI() {
    if (!isListening_) return;
    const auto mode = videoMode();
    sendCLICommand(QJsonObject{
        {"command", "setVideoConfig"},
        {"codec", QString::fromUtf8(DidadivuMedia::rawValue(preferredCodec()).data())},
        {"width", static_cast<qint64>(DidadivuMedia::width(mode))},
        {"height", static_cast<qint64>(DidadivuMedia::height(mode))},
        {"fps", static_cast<qint64>(DidadivuMedia::framesPerSecond(mode))},
        {"bitrateBps", static_cast<qint64>(DidadivuMedia::targetBitrateBps(mode))},
    });
}

QString HostController::videoConfigSummary() const {
    const auto mode = videoMode();
    return QStringLiteral("Video config ") + QString::fromUtf8(DidadivuMedia::rawValue(mode).data()) +
           QStringLiteral(" ") + QString::number(DidadivuMedia::width(mode)) + QStringLiteral("x") +
           QString::number(DidadivuMedia::height(mode)) + QStringLiteral("@") +
           QString::number(DidadivuMedia::framesPerSecond(mode)) + QStringLiteral(" ") +
           QString::number(DidadivuMedia::targetBitrateBps(mode) / 1000000) + QStringLiteral("Mbps codec=") +
           QString::fromUtf8(DidadivuMedia::rawValue(preferredCodec()).data());
}

// ---------------------------------------------------------------- events

void HostController::handleHostLine(const QString& line) { parseCLILogLine(line); }

void HostController::parseCLILogLine(const QString& line) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject object = document.object();
        const QJsonValue event = object.value(QStringLiteral("event"));
        if (!object.isEmpty() && event.isString()) {
            handleCLIEvent(event.toString(), object, line);
            return;
        }
    }
    addLog(LogLevel::info, line);
}

void HostController::handleCLIEvent(const QString& name, const QJsonObject& json, const QString& rawLine) {
    const auto field = [&json](const char* key) { return json.value(QLatin1String(key)); };

    if (name == QLatin1String("didadivu_stats")) {
        if (enableDebugLogging()) {
            pendingDebugLogs_.append(LogEntry{Support::Uuid::random(), options_.now(), LogLevel::debug, rawLine});
            if (!debugLogBatchTimer_.isActive()) debugLogBatchTimer_.start();
        }
        handleStatsEvent(json);
    } else if (name == QLatin1String("didadivu_real_msquic_listener_started")) {
        addLog(LogLevel::info, rawLine);
        const QJsonValue value = field("fingerprint");
        if (value.isString()) {
            setFingerprint(value.toString());
            refreshPairingQRCode(true);
        }
    } else if (name == QLatin1String("didadivu_real_msquic_connection_accepted")) {
        addLog(LogLevel::info, rawLine);
        std::optional<QString> deviceName;
        for (const char* key : {"deviceName", "device_name", "client_name"}) {
            deviceName = stringValue(field(key));
            if (deviceName) break;
        }
        // A newer connection replaces the current one: the old session's
        // private-session wish, shield and input monitor end first.
        if (currentConnectionActive_) {
            handleClientDisconnected(QStringLiteral("replaced_by_new_connection"));
        }
        setCurrentConnectionActive(true);
        setConnectionCount(1);
        if (deviceName && hooks_.recordConnection) hooks_.recordConnection(*deviceName);
        if (hooks_.connectionAccepted) {
            hooks_.connectionAccepted();
        } else {
            startPrivateSessionIfNeeded();
        }
    } else if (name == QLatin1String("didadivu_real_msquic_listener_stopped")) {
        addLog(LogLevel::info, rawLine);
        handleClientDisconnected(std::nullopt);
    } else if (name == QLatin1String("didadivu_real_msquic_control_received")) {
        // Verbose mode only: these arrive at input rate and join the list in batches.
        pendingDebugLogs_.append(LogEntry{Support::Uuid::random(), options_.now(), LogLevel::info, rawLine});
        if (!debugLogBatchTimer_.isActive()) debugLogBatchTimer_.start();
        emit controlMessageCountChanged(++controlMessageCount_);
    } else if (name == QLatin1String("didadivu_virtual_displays_changed")) {
        addLog(LogLevel::info, rawLine);
        if (auto ids = displayIDsValue(field("display_ids"))) activeVirtualDisplayIDs_ = *ids;
        QStringList numbers;
        for (auto id : activeVirtualDisplayIDs_) numbers.append(QString::number(id));
        addLog(LogLevel::info, QStringLiteral("Virtual displays changed: [") + numbers.join(QStringLiteral(", ")) +
                                   QStringLiteral("]"));
        if (hooks_.virtualDisplaysChanged) {
            hooks_.virtualDisplaysChanged(activeVirtualDisplayIDs_);
        } else {
            applyPrivacyShieldIfNeeded();
        }
    } else if (name == QLatin1String("didadivu_privacy_mode_requested")) {
        addLog(LogLevel::info, rawLine);
        handlePrivacyModeRequest(boolValue(field("enabled")));
    } else if (name == QLatin1String("didadivu_virtual_displays_failed")) {
        const QString message = stringValue(field("message")).value_or(QStringLiteral("unknown error"));
        addLog(LogLevel::error, QStringLiteral("Virtual display creation failed: ") + message);
        setErrorMessage(QStringLiteral("Could not create the virtual displays for the private session \u2014 your "
                                       "screens are NOT hidden. ") +
                        message);
        clientPrivacyPreference_ = std::nullopt;
        if (hooks_.virtualDisplaysFailed) hooks_.virtualDisplaysFailed();
    } else if (name == QLatin1String("didadivu_virtual_displays_removed")) {
        addLog(LogLevel::info, rawLine);
        activeVirtualDisplayIDs_.clear();
        if (hooks_.virtualDisplaysRemoved) hooks_.virtualDisplaysRemoved();
    } else if (name == QLatin1String("didadivu_pairing_request")) {
        addLog(LogLevel::info, rawLine);
        if (hooks_.pairingRequestEvent) {
            hooks_.pairingRequestEvent(json);
        } else {
            const auto id = stringValue(field("requestId"));
            if (id && !id->isEmpty()) {
                setPendingPairingRequest(PairingRequest{*id, stringValue(field("deviceName")).value_or(QString()),
                                                        stringValue(field("fingerprint")).value_or(QString())});
            }
        }
    } else if (name == QLatin1String("didadivu_pairing_result")) {
        addLog(LogLevel::info, rawLine);
        if (hooks_.pairingResultEvent) {
            hooks_.pairingResultEvent(json);
        } else if (pendingPairingRequest_) {
            // "requestId" names the request when the host gives it; else the device name.
            const auto id = stringValue(field("requestId"));
            const auto device = stringValue(field("deviceName"));
            if ((id && *id == pendingPairingRequest_->id) ||
                (!id && device && *device == pendingPairingRequest_->deviceName)) {
                setPendingPairingRequest(std::nullopt);
            }
        }
    } else if (name == QLatin1String("didadivu_client_disconnected") ||
               name == QLatin1String("didadivu_quic_shutdown")) {
        addLog(LogLevel::info, rawLine);
        const auto reason = stringValue(field("reason"));
        // "replaced" reports the end of a connection older than the one the
        // host took on after it; that older session ended when the newer
        // connection was accepted, and the newer one goes on.
        if (reason != QStringLiteral("replaced")) handleClientDisconnected(reason);
    } else if (name == QLatin1String("didadivu_video_config_changed")) {
        addLog(LogLevel::info, rawLine);
        handleVideoConfigChangedEvent(json);
    } else if (name == QLatin1String("didadivu_verbose_changed")) {
        addLog(LogLevel::info, QStringLiteral("CLI verbose logging ") +
                                   (boolValue(field("enabled")) ? QStringLiteral("enabled") : QStringLiteral("disabled")));
    } else if (name == QLatin1String("didadivu_certificate_reloaded")) {
        // The running listener keeps the identity it started with, so the
        // shown fingerprint stays the listener's until the next start.
        addLog(LogLevel::success, QStringLiteral("CLI certificate reloaded"));
    } else {
        if (name == QLatin1String("didadivu_host_error")) {
            if (auto message = stringValue(field("message")); message && !message->isEmpty()) lastHostError_ = *message;
        }
        addLog(LogLevel::info, rawLine);
    }
}

void HostController::handleStatsEvent(const QJsonObject& json) {
    const auto field = [&json](const char* key) { return json.value(QLatin1String(key)); };
    if (auto v = doubleValue(field("fps"))) emit videoFramesPerSecondChanged(videoFramesPerSecond_ = *v);
    if (auto v = intValue(field("videoBitrateBps"))) emit videoBitrateBpsChanged(videoBitrateBps_ = *v);
    if (auto v = intValue(field("audioBitrateBps"))) emit audioBitrateBpsChanged(audioBitrateBps_ = *v);
    if (auto v = intValue(field("datagramsSent"))) emit datagramCountChanged(datagramCount_ = *v);
    if (auto v = intValue(field("controlMessages"))) emit controlMessageCountChanged(controlMessageCount_ = *v);
    if (auto average = doubleValue(field("inputLatencyAvgMs"))) {
        inputLatencyStats_ = InputLatencyStats{intValue(field("inputLatencyCount")).value_or(0), *average,
                                               doubleValue(field("inputLatencyP95Ms")).value_or(0)};
        emit inputLatencyStatsChanged(inputLatencyStats_);
    }
    if (auto v = doubleValue(field("rttMs"))) emit roundTripTimeMsChanged(roundTripTimeMs_ = *v);
    if (auto v = doubleValue(field("lossPct"))) emit packetLossPercentChanged(packetLossPercent_ = *v);
    emit clientJitterMsChanged(clientJitterMs_ = doubleValue(field("jitterMs")));
    emit clientDroppedFramesChanged(clientDroppedFrames_ = intValue(field("clientDroppedFrames")));
    emit clientDecodeMsChanged(clientDecodeMs_ = doubleValue(field("clientDecodeMs")));
    emit clientRenderMsChanged(clientRenderMs_ = doubleValue(field("clientRenderMs")));
    emit clientRenderedFpsChanged(clientRenderedFps_ = doubleValue(field("clientRenderedFps")));
    emit clientReceivedFpsChanged(clientReceivedFps_ = doubleValue(field("clientReceivedFps")));
    if (auto v = doubleValue(field("hostCpuPercent"))) emit latestHostCpuPercentChanged(latestHostCpuPercent_ = *v);
    if (auto v = doubleValue(field("hostMemMB"))) emit latestHostMemMBChanged(latestHostMemMB_ = *v);
    if (const QJsonValue quality = field("quality"); quality.isObject()) applyLiveQuality(quality.toObject());
}

void HostController::applyLiveQuality(const QJsonObject& json) {
    LiveVideoQuality merged = liveQuality_.value_or(LiveVideoQuality{});
    const auto field = [&json](const char* key) { return json.value(QLatin1String(key)); };
    if (auto v = stringValue(field("codec"))) merged.codec = *v;
    if (auto v = intValue(field("width"))) merged.width = *v;
    if (auto v = intValue(field("height"))) merged.height = *v;
    if (auto v = doubleValue(field("fps"))) merged.fps = *v;
    if (auto v = intValue(field("bitrateBps"))) merged.bitrateBps = *v;
    liveQuality_ = merged;
    emit liveQualityChanged(liveQuality_);
}

void HostController::handleVideoConfigChangedEvent(const QJsonObject& json) {
    applyLiveQuality(json);
    if (liveQuality_ && !liveQuality_->summary().isEmpty()) {
        addLog(LogLevel::info, QStringLiteral("Video config applied: ") + liveQuality_->summary());
    }
}

// ---------------------------------------------------------------- coercions

namespace {

// The JSON number as an exact 64-bit integer when it is one.
std::optional<qint64> exactInteger(const QJsonValue& value) {
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
    return std::nullopt;
}

}  // namespace

std::optional<QString> HostController::stringValue(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String: return value.toString();
        case QJsonValue::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        case QJsonValue::Double: {
            if (auto integer = exactInteger(value)) return QString::number(*integer);
            const double number = value.toDouble();
            if (Support::isWholeIn<qint64>(number)) return QString::number(static_cast<qint64>(number));
            return QString::number(number, 'g', QLocale::FloatingPointShortest);
        }
        default: return std::nullopt;
    }
}

std::optional<double> HostController::doubleValue(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Bool: return value.toBool() ? 1.0 : 0.0;
        case QJsonValue::Double: return value.toDouble();
        case QJsonValue::String: {
            static const QRegularExpression decimal(
                QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
            const QString text = value.toString();
            if (!decimal.match(text).hasMatch()) return std::nullopt;
            bool ok = false;
            const double number = text.toDouble(&ok);
            if (!ok || !std::isfinite(number)) return std::nullopt;
            return number;
        }
        default: return std::nullopt;
    }
}

std::optional<std::int64_t> HostController::intValue(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Bool: return value.toBool() ? 1 : 0;
        case QJsonValue::Double:
            if (auto integer = exactInteger(value)) return *integer;
            // A fraction is cut toward zero (2.9 gives 2, -2.9 gives -2).
            return Support::checkedIntegral<std::int64_t>(value.toDouble());
        case QJsonValue::String: {
            static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
            const QString text = value.toString();
            if (!integer.match(text).hasMatch()) return std::nullopt;
            bool ok = false;
            const qlonglong number = text.toLongLong(&ok);
            if (!ok) return std::nullopt;
            return number;
        }
        default: return std::nullopt;
    }
}

bool HostController::boolValue(const QJsonValue& value) {
    if (value.isBool()) return value.toBool();
    if (value.isString()) return value.toString() == QLatin1String("true");
    return false;
}

std::optional<QList<std::uint32_t>> HostController::displayIDsValue(const QJsonValue& value) {
    if (value.isString()) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
        QList<std::uint32_t> ids;
        const auto pieces = value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (QString piece : pieces) {
            while (!piece.isEmpty() && (piece.front() == QLatin1Char(' ') || piece.front() == QLatin1Char('\t'))) {
                piece.remove(0, 1);
            }
            while (!piece.isEmpty() && (piece.back() == QLatin1Char(' ') || piece.back() == QLatin1Char('\t'))) {
                piece.chop(1);
            }
            if (!digits.match(piece).hasMatch()) continue;
            bool ok = false;
            const qulonglong number = piece.toULongLong(&ok);
            if (!ok || number > std::numeric_limits<std::uint32_t>::max()) continue;
            ids.append(static_cast<std::uint32_t>(number));
        }
        return ids;
    }
    if (value.isArray()) {
        QList<std::uint32_t> ids;
        for (const QJsonValue element : value.toArray()) {
            if (!element.isDouble()) return std::nullopt;
            const double number = element.toDouble();
            if (!Support::isWholeIn<std::uint32_t>(number)) return std::nullopt;
            ids.append(static_cast<std::uint32_t>(number));
        }
        return ids;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- pairing

void HostController::respondToPairingRequest(bool approve) {
    if (hooks_.respondToPairingRequest) {
        hooks_.respondToPairingRequest(approve);
        return;
    }
    if (!pendingPairingRequest_) return;
    sendCLICommand(QJsonObject{{"command", "pairingRespond"},
                               {"requestId", pendingPairingRequest_->id},
                               {"approve", approve}});
    setPendingPairingRequest(std::nullopt);
}

void HostController::cancelPendingPairingRequest() {
    if (hooks_.cancelPendingPairingRequest) {
        hooks_.cancelPendingPairingRequest();
        return;
    }
    setPendingPairingRequest(std::nullopt);
}

// ---------------------------------------------------------------- private session

void HostController::handlePrivacyModeRequest(bool enabled) {
    if (hooks_.privacyModeRequested) {
        hooks_.privacyModeRequested(enabled);
        return;
    }
    clientPrivacyPreference_ = enabled;
}

void HostController::startPrivateSessionIfNeeded() {
    if (hooks_.startPrivateSessionIfNeeded) hooks_.startPrivateSessionIfNeeded();
}

void HostController::applyPrivacyShieldIfNeeded() {
    if (hooks_.applyPrivacyShieldIfNeeded) hooks_.applyPrivacyShieldIfNeeded();
}

void HostController::endPrivateSession() {
    if (hooks_.endPrivateSession) {
        hooks_.endPrivateSession();
        return;
    }
    if (hooks_.restorePrivateSessionScreens) hooks_.restorePrivateSessionScreens();
    if (hooks_.disarmLocalInputMonitor) hooks_.disarmLocalInputMonitor();
    if (!activeVirtualDisplayIDs_.isEmpty()) {
        sendCLICommand(QJsonObject{{"command", "setVirtualDisplays"}, {"count", qint64{0}}});
    }
}

void HostController::requestVirtualDisplays(std::int64_t count) {
    sendCLICommand(QJsonObject{{"command", "setVirtualDisplays"}, {"count", static_cast<qint64>(std::min<std::int64_t>(count, 4))}});
}

std::int64_t HostController::monitorMatchedDisplayCount() const {
    if (hooks_.monitorMatchedDisplayCount) return hooks_.monitorMatchedDisplayCount();
    std::int64_t physical = 0;
    for (auto id : activeDisplayIDs()) {
        if (!activeVirtualDisplayIDs_.contains(id)) ++physical;
    }
    return std::clamp<std::int64_t>(physical, 1, 4);
}

QList<std::uint32_t> HostController::activeDisplayIDs() const {
    if (!displaySource_) displaySource_ = options_.displaySource;
    if (!displaySource_) {
        try {
            displaySource_ = std::make_shared<Platform::RandrDisplaySource>();
        } catch (const std::exception&) {
            return {};
        }
    }
    QList<std::uint32_t> ids;
    for (const auto& display : displaySource_->displays()) ids.append(display.displayID);
    return ids;
}

std::function<void()> HostController::makeLocalInputHandler() {
    QPointer<HostController> self(this);
    return [self] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self) self->disconnectClientDueToLocalInput();
            },
            Qt::QueuedConnection);
    };
}

void HostController::handleClientDisconnected(const std::optional<QString>& reason) {
    if (!currentConnectionActive_) return;
    setCurrentConnectionActive(false);
    setConnectionCount(0);
    emit videoFramesPerSecondChanged(videoFramesPerSecond_ = 0);
    emit videoBitrateBpsChanged(videoBitrateBps_ = 0);
    emit audioBitrateBpsChanged(audioBitrateBps_ = 0);
    emit clientJitterMsChanged(clientJitterMs_ = std::nullopt);
    emit clientDroppedFramesChanged(clientDroppedFrames_ = std::nullopt);
    emit clientDecodeMsChanged(clientDecodeMs_ = std::nullopt);
    emit clientRenderMsChanged(clientRenderMs_ = std::nullopt);
    emit clientRenderedFpsChanged(clientRenderedFps_ = std::nullopt);
    emit clientReceivedFpsChanged(clientReceivedFps_ = std::nullopt);
    emit liveQualityChanged(liveQuality_ = std::nullopt);
    endPrivateSession();
    clientPrivacyPreference_ = std::nullopt;
    if (hooks_.disarmLocalInputMonitor) hooks_.disarmLocalInputMonitor();
    if (hooks_.clientDisconnected) hooks_.clientDisconnected(reason);
    if (reason && !reason->isEmpty()) addLog(LogLevel::info, QStringLiteral("Client disconnected: ") + *reason);
}

void HostController::disconnectClientDueToLocalInput() {
    if (hooks_.disconnectClientDueToLocalInput) {
        hooks_.disconnectClientDueToLocalInput();
        return;
    }
    if (!currentConnectionActive_) return;
    addLog(LogLevel::warning,
           QStringLiteral("Local physical input detected during remote session \u2014 disconnecting client"));
    if (hooks_.disarmLocalInputMonitor) hooks_.disarmLocalInputMonitor();
    if (hooks_.restorePrivateSessionScreens) hooks_.restorePrivateSessionScreens();
    sendCLICommand(QJsonObject{{"command", "disconnectClient"}, {"reason", "host_local_input"}});
}

// ---------------------------------------------------------------- pairing QR code

void HostController::refreshPairingQRCode(bool force) {
    if (hooks_.refreshPairingQRCode) hooks_.refreshPairingQRCode(force);
}

void HostController::startPairingQRRefreshTimer() {
    if (hooks_.startPairingQRRefreshTimer) hooks_.startPairingQRRefreshTimer();
}

void HostController::clearPairingQRCode() {
    if (hooks_.stopPairingQRRefreshTimer) hooks_.stopPairingQRRefreshTimer();
    if (hooks_.clearPairingQRCode) {
        hooks_.clearPairingQRCode();
        return;
    }
    setPairingPayload(QString());
    setPairingQRCode(QImage());
}

// ---------------------------------------------------------------- diagnostics and performance

QString HostController::exportDiagnostics(const QString& destination) {
    if (hooks_.exportDiagnostics) return hooks_.exportDiagnostics(destination);
    throw std::runtime_error("Diagnostics export is not available");
}

QString HostController::defaultDiagnosticsPath() const {
    if (hooks_.defaultDiagnosticsPath) return hooks_.defaultDiagnosticsPath();
    return {};
}

void HostController::finalizePerformanceLogging() {
    if (hooks_.finalizePerformanceLogging) hooks_.finalizePerformanceLogging();
}

}  // namespace DidadivuApp
