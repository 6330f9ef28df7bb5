// The host's event lines: parsing, dispatch and the coercion of their values.
#include "DidadivuApp/control/HostController.h"

#include <QJsonDocument>

#include <utility>

#include "DidadivuApp/control/host/HostEventValues.h"
#include "DidadivuApp/control/host/HostLineEscaping.h"
#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuDiagnostics/StatsLine.h"

namespace DidadivuApp {

using Diagnostics::LiveVideoQuality;
using Diagnostics::LogLevel;
using Host::boolValue;
using Host::displayIDsValue;
using Host::escapedHostLine;
using Host::stringValue;
namespace Event = DidadivuDiagnostics::HostEvents::Name;
namespace Field = DidadivuDiagnostics::HostEvents::Field;
namespace PairingReason = DidadivuDiagnostics::HostEvents::PairingReason;
using DidadivuDiagnostics::HostEvents::StatsReading;
using DidadivuDiagnostics::HostEvents::VideoQualityReading;

namespace {

// Whether the line's event name is `expected` (a name of the host's catalogue).
bool is(const QString& name, std::string_view expected) {
    return name == QLatin1String(expected.data(), static_cast<qsizetype>(expected.size()));
}

QLatin1String key(std::string_view name) { return QLatin1String(name.data(), static_cast<qsizetype>(name.size())); }

// The shown statistics after one more line: a figure the host writes in
// every line keeps its last value when a line lacks it; the client's own
// figures are the line's (none until the client reports them again); the
// input latency is the line's when it has an average.
StatsReading withLine(StatsReading shown, const StatsReading& line) {
    const auto keep = [](auto& shownFigure, const auto& lineFigure) {
        if (lineFigure) shownFigure = lineFigure;
    };
    keep(shown.fps, line.fps);
    keep(shown.videoBitrateBps, line.videoBitrateBps);
    keep(shown.audioBitrateBps, line.audioBitrateBps);
    keep(shown.datagramsSent, line.datagramsSent);
    keep(shown.datagramsOutstanding, line.datagramsOutstanding);
    keep(shown.droppedFrames, line.droppedFrames);
    keep(shown.controlMessages, line.controlMessages);
    if (line.inputLatencyAvgMs) {
        shown.inputLatencyAvgMs = line.inputLatencyAvgMs;
        shown.inputLatencyCount = line.inputLatencyCount;
        shown.inputLatencyP95Ms = line.inputLatencyP95Ms;
    }
    keep(shown.rttMs, line.rttMs);
    keep(shown.lossPct, line.lossPct);
    shown.jitterMs = line.jitterMs;
    shown.clientDroppedFrames = line.clientDroppedFrames;
    shown.clientDecodeMs = line.clientDecodeMs;
    shown.clientRenderMs = line.clientRenderMs;
    shown.clientRenderedFps = line.clientRenderedFps;
    shown.clientReceivedFps = line.clientReceivedFps;
    keep(shown.hostCpuPercent, line.hostCpuPercent);
    keep(shown.hostMemMB, line.hostMemMB);
    shown.quality.reset();  // the live quality is a value of its own
    return shown;
}

}  // namespace

// ---------------------------------------------------------------- events

void HostController::parseCLILogLine(const QString& line) {
    // The line as it is logged: client text inside it is shown, not applied.
    const QString shown = escapedHostLine(line);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject object = document.object();
        const QJsonValue event = object.value(key(Field::event));
        if (!object.isEmpty() && event.isString()) {
            handleEvent(event.toString(), object, line, shown);
            return;
        }
    }
    log_->addHostLine(QString(), shown);
}

void HostController::handleEvent(const QString& name, const QJsonObject& json, const QString& line,
                                 const QString& rawLine) {
    // What the app logs in answer to this line counts with the host's lines
    // of its kind: a flood of host events writes a bounded number of lines.
    const AppLog::HostLineInHand inHand(*log_, name);
    const auto field = [&json](std::string_view name) { return json.value(key(name)); };

    if (is(name, Event::stats)) {
        if (settings_.enableDebugLogging()) log_->addHostLineInBatch(name, rawLine, LogLevel::debug);
        if (auto reading = DidadivuDiagnostics::HostEvents::readStatsLine(line.toStdString())) {
            applyStatistics(*reading);
        }
    } else if (is(name, Event::listenerStarted)) {
        log_->addHostLine(name, rawLine);
        const QJsonValue value = field(Field::fingerprint);
        if (value.isString()) {
            setFingerprint(value.toString());
            collaborators_->pairingQRCode().refresh(true);
        }
    } else if (is(name, Event::connectionAccepted)) {
        log_->addHostLine(name, rawLine);
        std::optional<QString> deviceName;
        for (const auto name : {Field::deviceName, Field::deviceNameSnakeCase, Field::clientName}) {
            deviceName = stringValue(field(name));
            if (deviceName) break;
        }
        // A newer connection replaces the current one: the old session's
        // private-session wish, shield and input monitor end first.
        if (currentConnectionActive_) {
            handleClientDisconnected(QStringLiteral("replaced_by_new_connection"));
        }
        setCurrentConnectionActive(true);
        setConnectionCount(1);
        if (deviceName) collaborators_->pairing().recordConnection(*deviceName);
        collaborators_->privateSession().connectionAccepted();
    } else if (is(name, Event::listenerStopped)) {
        log_->addHostLine(name, rawLine);
        handleClientDisconnected(std::nullopt);
    } else if (is(name, Event::controlReceived)) {
        // Verbose mode only: these arrive at input rate and join the list in batches.
        log_->addHostLineInBatch(name, rawLine, LogLevel::info);
        statistics_.controlMessages = statistics_.controlMessages.value_or(0) + 1;
        emit statisticsChanged();
    } else if (is(name, Event::virtualDisplaysChanged)) {
        log_->addHostLine(name, rawLine);
        if (auto ids = displayIDsValue(field(Field::displayIds))) activeVirtualDisplayIDs_ = *ids;
        QStringList numbers;
        for (auto id : activeVirtualDisplayIDs_) numbers.append(QString::number(id));
        addLog(LogLevel::info, QStringLiteral("Virtual displays changed: [") + numbers.join(QStringLiteral(", ")) +
                                   QStringLiteral("]"));
        collaborators_->privateSession().virtualDisplaysChanged(
            std::vector<std::uint32_t>(activeVirtualDisplayIDs_.begin(), activeVirtualDisplayIDs_.end()));
    } else if (is(name, Event::privacyModeRequested)) {
        log_->addHostLine(name, rawLine);
        collaborators_->privateSession().privacyModeRequested(boolValue(field(Field::enabled)));
    } else if (is(name, Event::virtualDisplaysFailed)) {
        const QString message = stringValue(field(Field::message)).value_or(QStringLiteral("unknown error"));
        addLog(LogLevel::error, QStringLiteral("Virtual display creation failed: ") + message);
        setErrorMessage(QStringLiteral("Could not create the virtual displays for the private session \u2014 your "
                                       "screens are NOT hidden. ") +
                        message);
        collaborators_->privateSession().virtualDisplaysFailed();
    } else if (is(name, Event::virtualDisplaysRemoved)) {
        log_->addHostLine(name, rawLine);
        activeVirtualDisplayIDs_.clear();
        collaborators_->privateSession().virtualDisplaysRemoved();
    } else if (is(name, Event::pairingRequest)) {
        log_->addHostLine(name, rawLine);
        collaborators_->pairing().handleRequestEvent(json);
    } else if (is(name, Event::pairingResult)) {
        log_->addHostLine(name, rawLine);
        collaborators_->pairing().handleResultEvent(json);
        recordAdmittedConnection(json);
    } else if (is(name, Event::pairingRequestsRefused)) {
        // Too many requests went unanswered: the host refused unknown devices
        // without asking for a while. Told once per spell, as a warning; the
        // pending request and the alert are left alone.
        if (log_->admitHostLine(name, rawLine)) {
            const auto text = [&field](std::string_view name) {
                return stringValue(field(name)).value_or(QStringLiteral("?"));
            };
            addLog(LogLevel::warning,
                   QStringLiteral("Pairing requests refused without asking: ") + text(Field::refused) +
                       QStringLiteral(" from devices without a trusted certificate, after ") + text(Field::unanswered) +
                       QStringLiteral(" went unanswered within ") + text(Field::windowSeconds) + QStringLiteral(" s"));
        }
    } else if (is(name, Event::clientDisconnected) || is(name, Event::quicShutdown)) {
        log_->addHostLine(name, rawLine);
        const auto reason = stringValue(field(Field::reason));
        // "replaced" reports the end of a connection older than the one the
        // host took on after it; that older session ended when the newer
        // connection was accepted, and the newer one goes on.
        if (reason != key(DidadivuDiagnostics::HostEvents::replacedConnectionReason)) handleClientDisconnected(reason);
    } else if (is(name, Event::videoConfigChanged)) {
        log_->addHostLine(name, rawLine);
        if (auto quality = DidadivuDiagnostics::HostEvents::readVideoQualityLine(line.toStdString())) {
            applyLiveQuality(*quality);
            if (liveQuality_ && !liveQuality_->summary().isEmpty()) {
                addLog(LogLevel::info, QStringLiteral("Video config applied: ") + liveQuality_->summary());
            }
        }
    } else if (is(name, Event::verboseChanged)) {
        addLog(LogLevel::info,
               QStringLiteral("CLI verbose logging ") +
                   (boolValue(field(Field::enabled)) ? QStringLiteral("enabled") : QStringLiteral("disabled")));
    } else if (is(name, Event::certificateReloaded)) {
        // The running listener keeps the identity it started with, so the
        // shown fingerprint stays the listener's until the next start.
        addLog(LogLevel::success, QStringLiteral("CLI certificate reloaded"));
    } else {
        if (is(name, Event::hostError)) {
            if (auto message = stringValue(field(Field::message)); message && !message->isEmpty())
                lastHostError_ = *message;
        }
        log_->addHostLine(name, rawLine);
    }
}

void HostController::applyStatistics(const StatsReading& line) {
    statistics_ = withLine(std::move(statistics_), line);
    emit statisticsChanged();
    if (line.quality) applyLiveQuality(*line.quality);
}

void HostController::applyLiveQuality(const VideoQualityReading& reading) {
    LiveVideoQuality merged = liveQuality_.value_or(LiveVideoQuality{});
    if (reading.codec) merged.codec = QString::fromStdString(*reading.codec);
    if (reading.width) merged.width = *reading.width;
    if (reading.height) merged.height = *reading.height;
    if (reading.fps) merged.fps = *reading.fps;
    if (reading.bitrateBps) merged.bitrateBps = *reading.bitrateBps;
    liveQuality_ = merged;
    emit liveQualityChanged(liveQuality_);
}

// The real host names no device when it accepts a connection; the result
// that admits it carries the certificate fingerprint the device presented.
void HostController::recordAdmittedConnection(const QJsonObject& result) {
    if (!boolValue(result.value(key(Field::approved)))) return;
    const auto reason = stringValue(result.value(key(Field::reason)));
    if (reason != key(PairingReason::trusted) && reason != key(PairingReason::approved)) return;
    const auto fingerprint = stringValue(result.value(key(Field::fingerprint)));
    if (fingerprint && !fingerprint->trimmed().isEmpty())
        collaborators_->pairing().recordAdmittedConnection(*fingerprint);
}

}  // namespace DidadivuApp
