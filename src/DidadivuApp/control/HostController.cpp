/*
 * Builds the application's model object from its parts, takes it apart again in a fixed order, and
 * carries state changes to the views. A writer stores its value first and signals afterwards, so a
 * slot that reads the controller sees the new state. Settings go to the store, then out as a
 * signal, and where it matters on to the shown port, the pairing QR code or the running host.
 * Pairing, the private session, the QR code and diagnostics are forwarded to the collaborators,
 * which write their results back through the public setters.
 */
#include "DidadivuApp/control/HostController.h"

#include <QCoreApplication>

#include "Platform/ComputerName.h"
#include "Platform/DisplaySource.h"
#include "Platform/RandrDisplaySource.h"
#include "Platform/X11Connection.h"
#include "Support/Paths.h"

namespace DidadivuApp {

namespace HostCommands = DidadivuDiagnostics::HostCommands;
namespace AppLanguageStore = Settings::AppLanguageStore;
using Diagnostics::HostPerformanceSummary;
using Diagnostics::LogEntry;
using Diagnostics::LogLevel;
using Host::HostStartChecks;
using Settings::AppLanguage;
using Trust::PairingQRCode;
using Trust::PairingRequest;

namespace {

// The port handed to the settings as the fallback for their stored default.
constexpr std::int64_t defaultPortValue = DidadivuProtocol::defaultListenPort;

QString fingerprintOf(const DidadivuSecurity::HostCertificate& certificate) {
    return QString::fromStdString(certificate.sha256Fingerprint());
}

}  // namespace

// ---------------------------------------------------------------- creation

HostController::HostController(QObject* parent) : HostController(Options{}, parent) {}

// settings_ is built from options_ after the argument has been moved into it, which works because
// options_ is declared before settings_ in the class. The body's order matters too: the log comes
// before whatever may call addLog, and the collaborators before the first QR code refresh.
HostController::HostController(Options options, QObject* parent)
    : ShellModel(parent), options_(std::move(options)), settings_(options_.settingsFile) {
    // Initial values of every field.
    if (!options_.now) options_.now = [] { return QDateTime::currentDateTimeUtc(); };
    // A caller's own checks win; the X11 ones are used only when none were given.
    if (!options_.startChecks) options_.startChecks = HostStartChecks::x11();
    // The computer's name for people, the same the pairing QR code carries.
    hostName_ = !options_.hostName.isEmpty() ? options_.hostName : QString::fromStdString(Platform::computerName());
    // Last resort, so that the name is never empty.
    if (hostName_.isEmpty()) hostName_ = QStringLiteral("localhost");
    trustStore_ = options_.trustStore;
    const QString logFolder = !options_.logDirectory.isEmpty()
                                  ? options_.logDirectory
                                  : QString::fromStdString(Support::logsDirectory().string());
    // The limit is passed as a function, so the log can ask for the current setting and a later
    // setMaxLogEntries needs no new AppLog.
    log_ = std::make_unique<AppLog>(
        options_.now, [this] { return settings_.maxLogEntries(); }, logFolder);
    connect(log_.get(), &AppLog::changed, this, &HostController::logsChanged);
    collaborators_ = std::make_unique<HostControllerCollaborators>(*this, options_.parts, options_.settingsFile,
                                                                   options_.hostName, trustStore_);
    // Read back so that the controller and its collaborators share one store, also when the
    // options named none.
    trustStore_ = collaborators_->trustStore();
    supervisor_ = std::make_unique<Host::HostSupervisor>(options_.hostRun, options_.stopTimeoutMs);
    superviseHost();
    // From here on setFingerprint may refresh the QR code; before this the collaborators it needs
    // might not exist.
    initialised_ = true;

    identity_ = std::make_unique<HostIdentity>(
        options_.certificateDirectory, [this](LogLevel level, const QString& message) { addLog(level, message); });
    // Without a certificate the fingerprint stays empty.
    if (identity_->certificate()) setFingerprint(fingerprintOf(*identity_->certificate()));
    emit certificateChanged();
    setPort(defaultPort());
    // setPort does not touch the QR code, so it is refreshed once more now that the stored port is
    // in place.
    collaborators_->pairingQRCode().refresh(true);
    appLanguage_ = AppLanguageStore::current(options_.settingsFile);
    // Writes the language back even if it was just read, so the store holds an explicit value from
    // the first launch on.
    AppLanguageStore::persist(appLanguage_, options_.settingsFile);
    emit appLanguageChanged(appLanguage_);

    // The quit observer: the host is stopped within the bound before the
    // application's objects go away.
    if (auto* app = QCoreApplication::instance()) {
        // Without an application object there is no such signal, and the destructor alone stops
        // the host.
        connect(app, &QCoreApplication::aboutToQuit, this, &HostController::prepareToQuit);
    }

    const QString version = options_.version.isEmpty() ? QStringLiteral("dev") : options_.version;
    addLog(LogLevel::info, QStringLiteral("Didadivu app launched (v") + version + QStringLiteral(")"));
}

// Members are released by hand because the order counts. The supervisor is disconnected first, so
// that its signals while stopping do not reach a controller that is being destroyed.
HostController::~HostController() {
    // A host still running is stopped within the bound.
    supervisor_->disconnect(this);
    supervisor_.reset();
    // The collaborators go first: they hold sinks into the controller.
    collaborators_.reset();
    // Last of the three, since addLog uses log_ without a check and the parts above may still log
    // while they go.
    log_.reset();
}

// ---------------------------------------------------------------- published state

void HostController::setAppLanguage(AppLanguage language) {
    // Compared before the assignment below overwrites the old value. The signal comes after the
    // store, so a slot that reads the stored language finds the new one.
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

// The signal depends on a change, the QR code does not: it is refreshed even for an equal
// fingerprint, unless the caller passes false or construction has not got that far.
void HostController::setFingerprint(const QString& value, bool refreshQRCode) {
    const bool changed = fingerprint_ != value;
    fingerprint_ = value;
    if (changed) emit fingerprintChanged(value);
    if (refreshQRCode && initialised_) collaborators_->pairingQRCode().refresh(true);
}

// Body of a plain setter. The return leaves the calling function, so an equal value neither writes
// nor signals: setConnectionCount(0) at a count of 0 does nothing. The signal carries the stored
// member.
#define DIDADIVU_SETTER(Name, member, signal) \
    if (member == value) return;              \
    member = value;                           \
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

// Unlike the setters above this signals on every call, without comparing, so a null or repeated
// summary is announced as well.
void HostController::setPerformanceSummary(std::shared_ptr<const HostPerformanceSummary> value) {
    performanceSummary_ = std::move(value);
    emit performanceSummaryChanged();
}

// ---------------------------------------------------------------- settings

std::int64_t HostController::defaultPort() const { return settings_.defaultPort(defaultPortValue); }

// The default is always stored, but the shown port follows only when the host is idle. hasRun()
// also covers the time when a run exists and isListening_ is still false; changing the port then
// would put one in the QR code that the host was not started with.
void HostController::setDefaultPort(std::int64_t value) {
    settings_.setDefaultPort(value);
    emit settingsChanged();
    if (!isListening_ && !supervisor_->hasRun()) {
        // Reads the value back from the settings, so the shown port is what the next start will
        // get from defaultPort().
        setPort(defaultPort());
        collaborators_->pairingQRCode().refresh(true);
    }
}

void HostController::setEnableDebugLogging(bool value) {
    settings_.setEnableDebugLogging(value);
    emit settingsChanged();
    // A running host is told at once; otherwise the stored value is all that changes.
    if (isListening_) sendCLICommand(HostCommands::SetVerbose{value});
}

void HostController::setMaxLogEntries(std::int64_t value) {
    settings_.setMaxLogEntries(value);
    emit settingsChanged();
}

// The mode is stored first because the summary and the message to the host take no argument and
// have to find it in the settings. setPreferredCodec keeps the same order.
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

// Only stored and signalled; the running host is not told. The same holds for
// setMoveWindowsToVirtualDisplay.
void HostController::setAutostart(bool value) {
    settings_.setAutostart(value);
    emit settingsChanged();
}

void HostController::setMoveWindowsToVirtualDisplay(bool value) {
    settings_.setMoveWindowsToVirtualDisplay(value);
    emit settingsChanged();
}

// ---------------------------------------------------------------- certificate

void HostController::rotateCertificate() {
    const auto rotated = identity_->rotate();
    // A failed rotation leaves the certificate and fingerprint as they were and signals nothing.
    if (!rotated) return;
    emit certificateChanged();
    // While listening the running listener keeps serving its identity: the
    // shown fingerprint (and the pairing QR code) stay the listener's.
    if (!isListening_) {
        setFingerprint(fingerprintOf(*rotated));
        return;
    }
    addLog(LogLevel::info, QStringLiteral("The new certificate takes effect at the next start of the host"));
    // Until the next start certificate() can therefore be newer than fingerprint(), which clients
    // of the running listener still have to match.
    sendCLICommand(HostCommands::ReloadCertificate{});
    addLog(LogLevel::info, QStringLiteral("Requested CLI certificate reload"));
}

// ---------------------------------------------------------------- application log

void HostController::addLog(LogLevel level, const QString& message) { log_->add(level, message); }

void HostController::clearLog() { log_->clear(); }

void HostController::flushLog() { log_->flush(); }

// ---------------------------------------------------------------- pairing

void HostController::respondToPairingRequest(bool approve) { collaborators_->pairing().respond(approve); }

void HostController::cancelPendingPairingRequest() { collaborators_->pairing().cancelPending(); }

// ---------------------------------------------------------------- private session

QList<std::uint32_t> HostController::activeDisplayIDs() const {
    // The source is created on first use and kept, which is why the member is mutable in a const
    // method. One given in the options takes precedence over RandR.
    if (!displaySource_) displaySource_ = options_.displaySource;
    if (!displaySource_) {
        try {
            displaySource_ = std::make_shared<Platform::RandrDisplaySource>();
        } catch (const std::exception&) {
            // Nothing is cached on failure, so the next call tries to connect again.
            return {};
        }
    }
    QList<std::uint32_t> ids;
    for (const auto& display : displaySource_->displays()) ids.append(display.displayID);
    return ids;
}

void HostController::handleClientDisconnected(const std::optional<QString>& reason) {
    // Makes the call harmless when repeated: a second report of the same end finds the flag
    // cleared and neither resets nor logs again. Clearing it first also covers a slot that calls
    // back in here.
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
    // One signal for all the resets, so views do not see a half-cleared set of figures.
    emit statisticsChanged();
    // Stores the empty value and passes it on in one expression; it is sent even if there was no
    // quality before.
    emit liveQualityChanged(liveQuality_ = std::nullopt);
    collaborators_->privateSession().disarmLocalInputMonitor();
    collaborators_->privateSession().clientDisconnected(std::nullopt);  // the reason is logged below
    // A missing or empty reason leaves no line in the log.
    if (reason && !reason->isEmpty()) addLog(LogLevel::info, QStringLiteral("Client disconnected: ") + *reason);
}

// ---------------------------------------------------------------- pairing QR code

void HostController::clearPairingQRCode() {
    // The timer stops before the image is cleared; a tick in between could otherwise draw the code
    // again.
    collaborators_->pairingQRCode().stopRefreshTimer();
    collaborators_->pairingQRCode().clear();
}

// ---------------------------------------------------------------- diagnostics and performance

QString HostController::exportDiagnostics(const QString& destination) {
    // Exceptions from the writer pass through to the caller, who has to handle them.
    return collaborators_->diagnostics().exportDiagnostics(destination);
}

QString HostController::defaultDiagnosticsPath() const {
    return collaborators_->diagnostics().defaultDiagnosticsPath();
}

// The summary does not come back as a result but through setPerformanceSummary and its signal.
void HostController::finalizePerformanceLogging() { collaborators_->diagnostics().finalizePerformanceLogging(); }

}  // namespace DidadivuApp
