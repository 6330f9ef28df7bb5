#include "DidadivuApp/control/HostController.h"

#include <QCoreApplication>

#include <exception>

#include "DidadivuApp/control/diagnostics/AppLogWriter.h"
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
#include "Support/Paths.h"
#include "Support/Uuid.h"

namespace DidadivuApp {

namespace HostCommands = DidadivuDiagnostics::HostCommands;
namespace AppLanguageStore = Settings::AppLanguageStore;
using Diagnostics::AppLogWriter;
using Diagnostics::HostPerformanceSummary;
using Diagnostics::LogEntry;
using Diagnostics::LogLevel;
using Host::HostStartChecks;
using Settings::AppLanguage;
using Trust::PairingQRCode;
using Trust::PairingRequest;

namespace {

constexpr std::int64_t defaultPortValue = 8484;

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

}  // namespace

// ---------------------------------------------------------------- creation

HostController::HostController(QObject* parent) : HostController(Options{}, parent) {}

HostController::HostController(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), settings_(options_.settingsFile) {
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
    hostLineCountTimer_.setSingleShot(true);
    hostLineCountTimer_.setInterval(static_cast<int>(Host::HostLineRepeats::windowMs));
    connect(&hostLineCountTimer_, &QTimer::timeout, this, &HostController::logHeldBackHostLineCounts);
    collaborators_ = std::make_unique<HostControllerCollaborators>(*this, options_.parts, options_.settingsFile,
                                                                   options_.hostName, trustStore_);
    trustStore_ = collaborators_->trustStore();
    supervisor_ = std::make_unique<Host::HostSupervisor>(options_.hostRun, options_.stopTimeoutMs);
    superviseHost();
    initialised_ = true;

    loadCertificate();
    setPort(defaultPort());
    qrCode().refresh(true);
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
    // A host still running is stopped within the bound.
    supervisor_->disconnect(this);
    supervisor_.reset();
    // The collaborators go first: they hold sinks into the controller.
    collaborators_.reset();
    appendPendingDebugLogs();
    logHeldBackHostLineCounts();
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
    if (refreshQRCode && initialised_) qrCode().refresh(true);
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

std::int64_t HostController::defaultPort() const { return settings_.defaultPort(defaultPortValue); }

void HostController::setDefaultPort(std::int64_t value) {
    settings_.setDefaultPort(value);
    emit settingsChanged();
    if (!isListening_ && !supervisor_->hasRun()) {
        setPort(defaultPort());
        qrCode().refresh(true);
    }
}

void HostController::setEnableDebugLogging(bool value) {
    settings_.setEnableDebugLogging(value);
    emit settingsChanged();
    if (isListening_) sendCLICommand(HostCommands::SetVerbose{value});
}

void HostController::setMaxLogEntries(std::int64_t value) {
    settings_.setMaxLogEntries(value);
    emit settingsChanged();
}

void HostController::setVideoMode(DidadivuMedia::VideoQualityMode mode) {
    settings_.setVideoMode(mode);
    emit settingsChanged();
    addLog(LogLevel::info, QStringLiteral("Video settings updated: ") + videoConfigSummary());
    sendVideoConfigToCLI();
}

void HostController::setPreferredCodec(DidadivuMedia::VideoCodec codec) {
    settings_.setPreferredCodec(codec);
    emit settingsChanged();
    addLog(LogLevel::info, QStringLiteral("Video settings updated: ") + videoConfigSummary());
    sendVideoConfigToCLI();
}

void HostController::setAutostart(bool value) {
    settings_.setAutostart(value);
    emit settingsChanged();
}

void HostController::setMoveWindowsToVirtualDisplay(bool value) {
    settings_.setMoveWindowsToVirtualDisplay(value);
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
        sendCLICommand(HostCommands::ReloadCertificate{});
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
    if (hostLineKind_ && !admitHostLine(*hostLineKind_, message, Host::HostLineRepeats::Origin::app)) return;
    appendLog(level, message);
}

void HostController::appendLog(LogLevel level, const QString& message) {
    // Batched debug lines come first so the list keeps the order of events.
    if (!pendingDebugLogs_.isEmpty()) appendPendingDebugLogs();
    LogEntry entry{Support::Uuid::random(), options_.now(), level, message};
    logs_.append(entry);
    persistLogEntry(entry);
    const auto cap = settings_.maxLogEntries();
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
    const auto cap = settings_.maxLogEntries();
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
    logHeldBackHostLineCounts();
    logWriter_->flush();
}

bool HostController::admitHostLine(const QString& kind, const QString& line, Host::HostLineRepeats::Origin origin) {
    const auto admission = hostLineRepeats_.admit(kind, line, options_.now().toMSecsSinceEpoch(), origin);
    if (admission.countBefore) appendLog(LogLevel::warning, *admission.countBefore);
    if (hostLineRepeats_.holdsBack() && !hostLineCountTimer_.isActive()) hostLineCountTimer_.start();
    return admission.logged;
}

void HostController::logHostLine(const QString& kind, const QString& line) {
    if (admitHostLine(kind, line)) appendLog(LogLevel::info, line);
}

void HostController::logHeldBackHostLineCounts() {
    hostLineCountTimer_.stop();
    for (const QString& count : hostLineRepeats_.takeCounts()) appendLog(LogLevel::warning, count);
}

// ---------------------------------------------------------------- pairing

void HostController::respondToPairingRequest(bool approve) { pairing().respond(approve); }

void HostController::cancelPendingPairingRequest() { pairing().cancelPending(); }

// ---------------------------------------------------------------- private session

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

void HostController::handleClientDisconnected(const std::optional<QString>& reason) {
    if (!currentConnectionActive_) return;
    setCurrentConnectionActive(false);
    setConnectionCount(0);
    // The stream's and the client's own figures end with it; the network and
    // host figures stay until the next line.
    statistics_.fps.reset();
    statistics_.videoBitrateBps.reset();
    statistics_.audioBitrateBps.reset();
    statistics_.jitterMs.reset();
    statistics_.clientDroppedFrames.reset();
    statistics_.clientDecodeMs.reset();
    statistics_.clientRenderMs.reset();
    statistics_.clientRenderedFps.reset();
    statistics_.clientReceivedFps.reset();
    emit statisticsChanged();
    emit liveQualityChanged(liveQuality_ = std::nullopt);
    privateSession().disarmLocalInputMonitor();
    privateSession().clientDisconnected();
    if (reason && !reason->isEmpty()) addLog(LogLevel::info, QStringLiteral("Client disconnected: ") + *reason);
}

// ---------------------------------------------------------------- pairing QR code

void HostController::clearPairingQRCode() {
    qrCode().stopRefreshTimer();
    qrCode().clear();
}

// ---------------------------------------------------------------- diagnostics and performance

QString HostController::exportDiagnostics(const QString& destination) {
    return diagnostics().exportDiagnostics(destination);
}

QString HostController::defaultDiagnosticsPath() const { return collaborators_->diagnostics().defaultDiagnosticsPath(); }

void HostController::finalizePerformanceLogging() { diagnostics().finalizePerformanceLogging(); }

}  // namespace DidadivuApp
