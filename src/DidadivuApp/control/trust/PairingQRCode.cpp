/*
 * Gathers the facts a client needs to reach this host, turns them into a payload text and draws
 * that as a QR image. refresh() collects names, addresses and port, then either calls finish()
 * directly or first queues a slower overlay lookup on the worker, whose answer comes back to the
 * main thread as a posted call. A generation counter, raised by refresh() and clear(), decides
 * whether such an answer still counts. finish() publishes the fields together and emits changed().
 * The timer only drives tick(), so the owner must call startRefreshTimer() for periodic rebuilds.
 */
#include "DidadivuApp/control/trust/PairingQRCode.h"

#include <QMetaObject>
#include <QPointer>
#include <string>

#include "DidadivuProtocol/ConnectionPayload.h"
#include "Platform/ComputerName.h"
#include "Platform/PairingAddresses.h"
#include "Platform/ToolRunner.h"
#include "Support/SerialQueue.h"

namespace DidadivuApp::Trust {

using Diagnostics::LogLevel;

namespace Addresses = Platform::PairingAddresses;

namespace {

// Carries "no address" through as nullopt, so finish() can tell it from an address and choose a
// fallback.
std::optional<QString> text(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return QString::fromStdString(*value);
}

}  // namespace

std::optional<std::string> PairingQRCode::Sources::runIfconfig() {
    Platform::PosixToolRunner runner;
    return Addresses::ifconfigOutput(runner, overlayLookupTimeLimit);
}

QString PairingQRCode::Sources::defaultComputerName() { return QString::fromStdString(Platform::computerName()); }

PairingQRCode::PairingQRCode(std::function<Inputs()> inputs, LogSink log, Sources sources, QObject* parent)
    : QObject(parent),
      inputs_(std::move(inputs)),
      log_(std::move(log)),
      sources_(std::move(sources)),
      worker_(std::make_unique<Support::SerialQueue>("didadivu.pairing-address")) {
    refreshTimer_.setInterval(refreshInterval);
    connect(&refreshTimer_, &QTimer::timeout, this, &PairingQRCode::tick);
}

PairingQRCode::PairingQRCode(std::function<Inputs()> inputs, LogSink log, QObject* parent)
    : PairingQRCode(std::move(inputs), std::move(log), Sources{}, parent) {}

PairingQRCode::~PairingQRCode() {
    // No new tick may queue work while the worker is being stopped. The worker must end before the
    // members go, because its task holds a plain pointer to this object as the target of the
    // posted call.
    refreshTimer_.stop();
    // Waits for a running lookup (bounded by its time limit); its answer,
    // posted to this object, is discarded with it.
    worker_->stop();
}

void PairingQRCode::log(LogLevel level, const QString& message) const {
    if (log_) log_(level, message);
}

void PairingQRCode::refresh(bool force) {
    // Without an inputs function the default Inputs apply, which are not listening, so the call
    // ends in clear().
    const Inputs inputs = inputs_ ? inputs_() : Inputs{};
    if (!inputs.isListening || inputs.fingerprint.isEmpty()) {
        clear();
        return;
    }
    // Taken before any lookup, so tick() measures the interval from the start of a rebuild and not
    // from its publication.
    lastRefreshAt_ = sources_.now();

    Gathered gathered;
    gathered.name = sources_.computerName ? sources_.computerName() : QString();
    const auto interfaces =
        sources_.interfaces ? sources_.interfaces() : std::vector<Platform::NetworkInterfaceAddress>{};
    gathered.localAddress = text(Addresses::preferredLocalIPv4Address(interfaces));
    gathered.tailscaleAddress = text(Addresses::tailscaleIPv4FromInterfaces(interfaces));
    gathered.port = QString::fromStdString(std::to_string(inputs.port));
    gathered.fingerprint = inputs.fingerprint;

    // Raised on the direct path too, so that an older lookup still running cannot overwrite the
    // newer result.
    const std::uint64_t generation = ++generation_;
    if (gathered.tailscaleAddress || !sources_.overlayToolOutput) {
        forceOwed_ = false;
        finish(force, gathered);
        return;
    }
    // The tool may take a while: ask it off the main thread and finish there.
    forceOwed_ = forceOwed_ || force;
    // The task works on copies and leaves the members alone; generation_ and forceOwed_ are read
    // only in the posted call, on the main thread, and so need no lock.
    QPointer<PairingQRCode> self(this);
    worker_->async([self, tool = sources_.overlayToolOutput, gathered, generation, target = this]() mutable {
        const auto output = tool();
        if (output) gathered.tailscaleAddress = text(Addresses::tailscaleIPv4FromText(*output));
        QMetaObject::invokeMethod(
            target,
            [self, gathered, generation] {
                // If a forced rebuild starts generation 5 and an unforced one starts 6 before the
                // answer arrives, answer 5 is dropped here and answer 6 finishes as forced,
                // because forceOwed_ outlived the first.
                if (!self || self->generation_ != generation) return;
                const bool force = self->forceOwed_;
                self->forceOwed_ = false;
                self->finish(force, gathered);
            },
            Qt::QueuedConnection);
    });
}

void PairingQRCode::finish(bool force, const Gathered& gathered) {
    const QString host = gathered.localAddress.value_or(QStringLiteral("127.0.0.1"));
    DidadivuProtocol::ConnectionPayload payload;
    payload.name = gathered.name.toStdString();
    payload.host = host.toStdString();
    if (gathered.tailscaleAddress) payload.tailscaleHost = gathered.tailscaleAddress->toStdString();
    payload.port = gathered.port.toStdString();
    payload.fingerprint = gathered.fingerprint.toStdString();
    QString textPayload;
    try {
        textPayload = QString::fromStdString(payload.json());
    } catch (const std::exception&) {
        // Empties the published state so that an outdated code does not stay on show after the
        // failure.
        clear();
        log(LogLevel::error, QStringLiteral("Failed to build pairing QR payload"));
        return;
    }
    // clear() leaves payload_ empty, so the first rebuild after it publishes even when unforced.
    if (!force && textPayload == payload_) return;

    hostName_ = gathered.name;
    hostAddress_ = gathered.tailscaleAddress.value_or(host);
    payload_ = textPayload;
    image_ = generator_.generate(payload_.toUtf8());
    emit changed();
    if (image_.isNull()) {
        log(LogLevel::error, QStringLiteral("Failed to generate pairing QR code"));
        return;
    }
    log(LogLevel::info, (force ? QStringLiteral("Pairing QR ready for ") : QStringLiteral("Pairing QR updated for ")) +
                            hostAddress_ + QStringLiteral(":") + gathered.port + QStringLiteral(" fallback=") + host);
}

void PairingQRCode::clear() {
    ++generation_;  // a lookup under way no longer publishes
    forceOwed_ = false;
    lastRefreshAt_.reset();
    hostAddress_.clear();
    payload_.clear();
    image_ = QImage();
    emit changed();
}

void PairingQRCode::startRefreshTimer() {
    refreshTimer_.stop();
    refreshTimer_.start();
}

void PairingQRCode::stopRefreshTimer() { refreshTimer_.stop(); }

void PairingQRCode::tick() {
    // A rebuild from elsewhere postpones the periodic one: after a refresh at 3 s, the tick at 5 s
    // is skipped (2 s passed) and the one at 10 s rebuilds (7 s passed).
    if (lastRefreshAt_ && sources_.now() - *lastRefreshAt_ < refreshInterval) return;
    refresh(false);
}

}  // namespace DidadivuApp::Trust
