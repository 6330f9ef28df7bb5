#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DidadivuApp/control/diagnostics/LogEntry.h"
#include "DidadivuApp/control/trust/PairingQRCodeCollaborator.h"
#include "DidadivuApp/control/trust/QRCodeGenerator.h"
#include "Platform/NetworkInterfaceList.h"

namespace Support {
class SerialQueue;
}

namespace DidadivuApp::Trust {

// The pairing QR code shown while the host listens: the payload with this
// computer's name, its preferred LAN address, its Tailscale address when it
// has one, the port and the certificate fingerprint, and its image.
//
// Forced rebuilds (listening started, a new fingerprint or port, certificate
// events) always publish and log "Pairing QR ready for ..."; the 5-second
// refresh publishes and logs "Pairing QR updated for ..." only when the
// payload text changed. When no interface carries a Tailscale address, the
// "/sbin/ifconfig" fallback runs on a worker thread ("didadivu.pairing-address")
// with a time limit and the rebuild finishes on the main thread when it
// answers; a rebuild or clear that comes meanwhile supersedes it.
//
// Main thread only (apart from that worker).
class PairingQRCode : public QObject, public PairingQRCodeCollaborator {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds refreshInterval{5000};
    static constexpr std::chrono::milliseconds overlayLookupTimeLimit{2000};

    // What the controller publishes and the payload depends on.
    struct Inputs {
        bool isListening = false;
        QString fingerprint;
        int port = 0;
    };

    // Where the facts come from; tests pass their own.
    struct Sources {
        std::function<std::vector<Platform::NetworkInterfaceAddress>()> interfaces = Platform::listNetworkInterfaces;
        // The fallback tool's output; runs on the worker thread and must end
        // within about the time limit. None when it cannot be run.
        std::function<std::optional<std::string>()> overlayToolOutput = runIfconfig;
        // This computer's name for people (empty falls back to the host name).
        std::function<QString()> computerName = defaultComputerName;
        std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

        static std::optional<std::string> runIfconfig();
        static QString defaultComputerName();
    };

    using LogSink = std::function<void(Diagnostics::LogLevel level, const QString& message)>;

    PairingQRCode(std::function<Inputs()> inputs, LogSink log, Sources sources, QObject* parent = nullptr);
    PairingQRCode(std::function<Inputs()> inputs, LogSink log, QObject* parent = nullptr);
    ~PairingQRCode() override;

    // Rebuilds the payload and the image (see the class comment).
    void refresh(bool force) override;
    // Empties the address, payload and image (the name stays).
    void clear() override;
    // Starts (again) the 5-second refresh; stop() ends it.
    void startRefreshTimer() override;
    void stopRefreshTimer() override;
    // One refresh tick: a rebuild when 5 seconds have passed since the last one.
    void tick();

    const QString& hostName() const { return hostName_; }
    const QString& hostAddress() const { return hostAddress_; }
    const QString& payload() const { return payload_; }
    // Null while there is none.
    const QImage& image() const { return image_; }

signals:
    // hostName, hostAddress, payload and image were published or cleared.
    void changed();

private:
    struct Gathered {
        QString name;
        std::optional<QString> localAddress;
        std::optional<QString> tailscaleAddress;
        QString port;
        QString fingerprint;
    };
    void finish(bool force, const Gathered& gathered);
    void log(Diagnostics::LogLevel level, const QString& message) const;

    std::function<Inputs()> inputs_;
    LogSink log_;
    Sources sources_;
    QRCodeGenerator generator_;
    QTimer refreshTimer_;
    std::optional<std::chrono::steady_clock::time_point> lastRefreshAt_;  // none: the distant past
    std::uint64_t generation_ = 0;  // a fallback answer is used only while it is current
    bool forceOwed_ = false;        // a superseded forced rebuild is still owed its publication

    QString hostName_;
    QString hostAddress_;
    QString payload_;
    QImage image_;

    std::unique_ptr<Support::SerialQueue> worker_;
};

}  // namespace DidadivuApp::Trust
