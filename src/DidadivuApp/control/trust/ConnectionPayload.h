#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace DidadivuApp::Trust {

// What the pairing QR code carries for a client to find and trust this host.
// Unlike the host's terminal code, the port is written as a JSON string.
struct ConnectionPayload {
    QString name;                          // "name"
    QString host;                          // "host"
    std::optional<QString> tailscaleHost;  // "tailscale_host", left out when absent
    QString port;                          // "port", decimal text
    QString fingerprint;                   // "fingerprint"
    QString protocolName = QStringLiteral("didadivu");  // "protocol"
    int version = 1;                                    // "version", a JSON number

    // Compact UTF-8 JSON, keys in ascending order, "/" written as "\/".
    QByteArray json() const;

    friend bool operator==(const ConnectionPayload&, const ConnectionPayload&) = default;
};

}  // namespace DidadivuApp::Trust
