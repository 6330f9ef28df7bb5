// The host's event lines: parsing, dispatch and the coercion of their values.
#include "DidadivuApp/control/HostController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <utility>

#include "DidadivuApp/control/host/HostLineEscaping.h"
#include "DidadivuDiagnostics/HostEvents.h"
#include "Support/NumericCast.h"

namespace DidadivuApp {

using Diagnostics::InputLatencyStats;
using Diagnostics::LiveVideoQuality;
using Diagnostics::LogEntry;
using Diagnostics::LogLevel;
using Host::escapedHostLine;
namespace Event = DidadivuDiagnostics::HostEvents::Name;

namespace {

// Whether the line's event name is `expected` (a name of the host's catalogue).
bool is(const QString& name, std::string_view expected) {
    return name == QLatin1String(expected.data(), static_cast<qsizetype>(expected.size()));
}

}  // namespace

// ---------------------------------------------------------------- events

void HostController::handleHostLine(const QString& line) { parseCLILogLine(line); }

namespace {

// Names the host line being handled for as long as it is.
class HostLineInHand {
public:
    HostLineInHand(std::optional<QString>& slot, const QString& kind) : slot_(slot), before_(std::exchange(slot, kind)) {}
    ~HostLineInHand() { slot_ = std::move(before_); }
    HostLineInHand(const HostLineInHand&) = delete;
    HostLineInHand& operator=(const HostLineInHand&) = delete;

private:
    std::optional<QString>& slot_;
    std::optional<QString> before_;
};

}  // namespace

void HostController::parseCLILogLine(const QString& line) {
    // The line as it is logged: client text inside it is shown, not applied.
    const QString shown = escapedHostLine(line);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject object = document.object();
        const QJsonValue event = object.value(QStringLiteral("event"));
        if (!object.isEmpty() && event.isString()) {
            handleCLIEvent(event.toString(), object, shown);
            return;
        }
    }
    logHostLine(QString(), shown);
}

void HostController::handleCLIEvent(const QString& name, const QJsonObject& json, const QString& rawLine) {
    // What the app logs in answer to this line counts with the host's lines
    // of its kind: a flood of host events writes a bounded number of lines.
    const HostLineInHand inHand(hostLineKind_, name);
    const auto field = [&json](const char* key) { return json.value(QLatin1String(key)); };

    if (is(name, Event::stats)) {
        if (enableDebugLogging() && admitHostLine(name, rawLine)) {
            pendingDebugLogs_.append(LogEntry{Support::Uuid::random(), options_.now(), LogLevel::debug, rawLine});
            if (!debugLogBatchTimer_.isActive()) debugLogBatchTimer_.start();
        }
        handleStatsEvent(json);
    } else if (is(name, Event::listenerStarted)) {
        logHostLine(name, rawLine);
        const QJsonValue value = field("fingerprint");
        if (value.isString()) {
            setFingerprint(value.toString());
            qrCode().refresh(true);
        }
    } else if (is(name, Event::connectionAccepted)) {
        logHostLine(name, rawLine);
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
        if (deviceName) pairing().recordConnection(*deviceName);
        privateSession().connectionAccepted();
    } else if (is(name, Event::listenerStopped)) {
        logHostLine(name, rawLine);
        handleClientDisconnected(std::nullopt);
    } else if (is(name, Event::controlReceived)) {
        // Verbose mode only: these arrive at input rate and join the list in batches.
        if (admitHostLine(name, rawLine)) {
            pendingDebugLogs_.append(LogEntry{Support::Uuid::random(), options_.now(), LogLevel::info, rawLine});
            if (!debugLogBatchTimer_.isActive()) debugLogBatchTimer_.start();
        }
        emit controlMessageCountChanged(++controlMessageCount_);
    } else if (is(name, Event::virtualDisplaysChanged)) {
        logHostLine(name, rawLine);
        if (auto ids = displayIDsValue(field("display_ids"))) activeVirtualDisplayIDs_ = *ids;
        QStringList numbers;
        for (auto id : activeVirtualDisplayIDs_) numbers.append(QString::number(id));
        addLog(LogLevel::info, QStringLiteral("Virtual displays changed: [") + numbers.join(QStringLiteral(", ")) +
                                   QStringLiteral("]"));
        privateSession().virtualDisplaysChanged(activeVirtualDisplayIDs_);
    } else if (is(name, Event::privacyModeRequested)) {
        logHostLine(name, rawLine);
        privateSession().privacyModeRequested(boolValue(field("enabled")));
    } else if (is(name, Event::virtualDisplaysFailed)) {
        const QString message = stringValue(field("message")).value_or(QStringLiteral("unknown error"));
        addLog(LogLevel::error, QStringLiteral("Virtual display creation failed: ") + message);
        setErrorMessage(QStringLiteral("Could not create the virtual displays for the private session \u2014 your "
                                       "screens are NOT hidden. ") +
                        message);
        privateSession().virtualDisplaysFailed();
    } else if (is(name, Event::virtualDisplaysRemoved)) {
        logHostLine(name, rawLine);
        activeVirtualDisplayIDs_.clear();
        privateSession().virtualDisplaysRemoved();
    } else if (is(name, Event::pairingRequest)) {
        logHostLine(name, rawLine);
        pairing().requestEvent(json);
    } else if (is(name, Event::pairingResult)) {
        logHostLine(name, rawLine);
        pairing().resultEvent(json);
        recordAdmittedConnection(json);
    } else if (is(name, Event::pairingRequestsRefused)) {
        // Too many requests went unanswered: the host refused unknown devices
        // without asking for a while. Told once per spell, as a warning; the
        // pending request and the alert are left alone.
        if (admitHostLine(name, rawLine)) {
            const auto text = [&field](const char* key) {
                return stringValue(field(key)).value_or(QStringLiteral("?"));
            };
            addLog(LogLevel::warning, QStringLiteral("Pairing requests refused without asking: ") + text("refused") +
                                          QStringLiteral(" from devices without a trusted certificate, after ") +
                                          text("unanswered") + QStringLiteral(" went unanswered within ") +
                                          text("window_seconds") + QStringLiteral(" s"));
        }
    } else if (is(name, Event::clientDisconnected) ||
               is(name, Event::quicShutdown)) {
        logHostLine(name, rawLine);
        const auto reason = stringValue(field("reason"));
        // "replaced" reports the end of a connection older than the one the
        // host took on after it; that older session ended when the newer
        // connection was accepted, and the newer one goes on.
        if (reason != QStringLiteral("replaced")) handleClientDisconnected(reason);
    } else if (is(name, Event::videoConfigChanged)) {
        logHostLine(name, rawLine);
        handleVideoConfigChangedEvent(json);
    } else if (is(name, Event::verboseChanged)) {
        addLog(LogLevel::info, QStringLiteral("CLI verbose logging ") +
                                   (boolValue(field("enabled")) ? QStringLiteral("enabled") : QStringLiteral("disabled")));
    } else if (is(name, Event::certificateReloaded)) {
        // The running listener keeps the identity it started with, so the
        // shown fingerprint stays the listener's until the next start.
        addLog(LogLevel::success, QStringLiteral("CLI certificate reloaded"));
    } else {
        if (is(name, Event::hostError)) {
            if (auto message = stringValue(field("message")); message && !message->isEmpty()) lastHostError_ = *message;
        }
        logHostLine(name, rawLine);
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

// The real host names no device when it accepts a connection; the result
// that admits it carries the certificate fingerprint the device presented.
void HostController::recordAdmittedConnection(const QJsonObject& result) {
    if (!boolValue(result.value(QLatin1String("approved")))) return;
    const auto reason = stringValue(result.value(QLatin1String("reason")));
    if (reason != QLatin1String("trusted") && reason != QLatin1String("approved")) return;
    const auto fingerprint = stringValue(result.value(QLatin1String("fingerprint")));
    if (fingerprint && !fingerprint->trimmed().isEmpty()) pairing().recordAdmittedConnection(*fingerprint);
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

}  // namespace DidadivuApp
