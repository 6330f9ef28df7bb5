#include "DidadivuApp/control/trust/PairingApproval.h"

#include <QJsonValue>
#include <QPointer>
#include <QVariant>

#include "DidadivuApp/control/trust/DeviceDisplayName.h"
#include "DidadivuApp/control/trust/TrustStore.h"
#include "DidadivuDiagnostics/HostEventFields.h"

namespace DidadivuApp::Trust {

using Diagnostics::LogLevel;

namespace {

namespace Field = DidadivuDiagnostics::HostEvents::Field;
namespace Reason = DidadivuDiagnostics::HostEvents::PairingReason;

QLatin1String text(std::string_view name) { return QLatin1String(name.data(), static_cast<qsizetype>(name.size())); }

// Approved requests whose result never came are forgotten beyond this many.
constexpr qsizetype maximumAwaitedResults = 16;

// The host's event fields: a string as it is, a number as its decimal text,
// a boolean as "1" or "0"; anything else (absent, null) is none.
std::optional<QString> stringValue(const QJsonObject& event, std::string_view key) {
    const QJsonValue value = event.value(text(key));
    if (value.isString()) return value.toString();
    if (value.isDouble()) return value.toVariant().toString();
    if (value.isBool()) return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return std::nullopt;
}

// A JSON boolean, else true only for the string "true".
bool booleanValue(const QJsonObject& event, std::string_view key) {
    const QJsonValue value = event.value(text(key));
    if (value.isBool()) return value.toBool();
    return value.isString() && value.toString() == QLatin1String("true");
}

}  // namespace

PairingApproval::PairingApproval(TrustStore* trustStore, CommandSink commands, LogSink log,
                                 std::unique_ptr<PairingTimer> timer, QObject* parent)
    : QObject(parent),
      trustStore_(trustStore),
      commands_(std::move(commands)),
      log_(std::move(log)),
      timer_(timer ? std::move(timer) : std::make_unique<QtPairingTimer>()) {}

PairingApproval::~PairingApproval() { timer_->stop(); }

void PairingApproval::log(LogLevel level, const QString& message) const {
    if (log_) log_(level, message);
}

void PairingApproval::handleRequestEvent(const QJsonObject& event) {
    const auto id = stringValue(event, Field::requestId);
    const auto name = stringValue(event, Field::deviceName);
    const auto fingerprint = stringValue(event, Field::fingerprint);
    if (!id || !name || !fingerprint) {
        log(LogLevel::warning, QStringLiteral("Pairing request event missing fields — ignored"));
        return;
    }
    timer_->stop();
    // A request still pending is replaced without an answer: the host's own
    // wait for it ends with "timeout". Its alert closes; the new request gets
    // an alert of its own.
    // Only a bare JSON true says the host verified the fingerprint.
    const bool verified = event.value(text(Field::fingerprintVerified)).toBool(false);
    const QString address = stringValue(event, Field::remoteAddress).value_or(QString());
    pending_ = PairingRequest{*id, *name, *fingerprint, verified, address};
    const PairingRequest request = *pending_;
    log(LogLevel::info, QStringLiteral("Pairing request from ") + displaySafeDeviceName(request.deviceName) +
                            QStringLiteral(" — awaiting user decision (30s)"));
    QPointer<PairingApproval> self(this);
    timer_->start(timeout, [self, requestId = request.id] {
        if (self) self->handleTimeout(requestId);
    });
    emit pendingRequestChanged();
    emit attentionNeeded(request);
}

void PairingApproval::handleTimeout(const QString& requestId) {
    if (!pending_ || pending_->id != requestId) return;
    const QString name = displaySafeDeviceName(pending_->deviceName);
    cancelPending();
    // Nothing goes to the host: its own wait ends and reports "timeout".
    log(LogLevel::warning, QStringLiteral("Pairing request from ") + name + QStringLiteral(" timed out"));
}

void PairingApproval::respond(bool approve) {
    if (!pending_) return;
    const PairingRequest request = *pending_;
    cancelPending();
    if (approve) rememberApproved(request);
    if (commands_) commands_(DidadivuDiagnostics::HostCommands::PairingRespond{request.id.toStdString(), approve});
    log(LogLevel::info, QStringLiteral("Pairing ") +
                            (approve ? QStringLiteral("approved") : QStringLiteral("rejected")) +
                            QStringLiteral(" by user: ") + displaySafeDeviceName(request.deviceName));
}

void PairingApproval::recordConnection(const QString& deviceName) {
    if (trustStore_ != nullptr) trustStore_->recordConnection(deviceName);
}

void PairingApproval::recordAdmittedConnection(const QString& fingerprint) {
    if (trustStore_ != nullptr) trustStore_->recordConnectionByFingerprint(fingerprint);
}

void PairingApproval::rememberApproved(const PairingRequest& request) {
    approved_.removeIf([&](const PairingRequest& r) { return r.id == request.id; });
    approved_.append(request);
    while (approved_.size() > maximumAwaitedResults) approved_.removeFirst();
}

void PairingApproval::cancelPending() {
    timer_->stop();
    if (!pending_) return;
    pending_.reset();
    emit pendingRequestChanged();
}

void PairingApproval::handleResultEvent(const QJsonObject& event) {
    const QString name = stringValue(event, Field::deviceName).value_or(QStringLiteral("Unknown device"));
    const QString reason = stringValue(event, Field::reason).value_or(QStringLiteral("unknown"));
    const bool approved = booleanValue(event, Field::approved);
    const auto requestId = stringValue(event, Field::requestId);
    const auto presented = stringValue(event, Field::fingerprint);
    const QString shownName = displaySafeDeviceName(name);

    // The request this result answers, when the user approved it here.
    std::optional<PairingRequest> answered;
    if (requestId) {
        for (qsizetype i = 0; i < approved_.size(); ++i) {
            if (approved_[i].id == *requestId) {
                answered = approved_.takeAt(i);
                break;
            }
        }
    }

    if (approved) {
        if (answered && reason == text(Reason::approved) && trustStore_ != nullptr) {
            if (presented && !presented->trimmed().isEmpty() &&
                TrustStore::fingerprintKey(presented->trimmed()) ==
                    TrustStore::fingerprintKey(answered->fingerprint.trimmed())) {
                trustStore_->addDevice(answered->deviceName, *presented);
            } else {
                log(LogLevel::warning,
                    QStringLiteral("Pairing approved without the requested certificate — not remembered: ") +
                        displaySafeDeviceName(answered->deviceName));
            }
        }
        log(LogLevel::success,
            QStringLiteral("Pairing approved: ") + shownName + QStringLiteral(" (") + reason + QStringLiteral(")"));
    } else {
        log(LogLevel::warning,
            QStringLiteral("Pairing not approved: ") + shownName + QStringLiteral(" reason=") + reason);
    }

    // A result ends only the request it names. One without a request is about
    // a connection the host decided on by itself (trusted, blocked, refused in
    // its cool-down): whatever name it gave, it never closes the request the
    // user is looking at; the asking connection's own end comes with its
    // request's identifier ("replaced", "closed", "timeout").
    if (pending_ && requestId && pending_->id == *requestId) {
        const QString asked = displaySafeDeviceName(pending_->deviceName);
        cancelPending();
        log(LogLevel::info,
            QStringLiteral("Pairing request from ") + asked + QStringLiteral(" closed: ") + closingReason(reason));
    }
}

QString PairingApproval::closingReason(const QString& reason) {
    if (reason == text(Reason::replaced)) return QStringLiteral("its connection was replaced");
    if (reason == text(Reason::closed)) return QStringLiteral("its connection closed");
    if (reason == text(Reason::timeout)) return QStringLiteral("the host stopped waiting (timeout)");
    return QStringLiteral("the host decided (") + reason + QStringLiteral(")");
}

}  // namespace DidadivuApp::Trust
