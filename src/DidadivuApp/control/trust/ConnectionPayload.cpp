/*
 * Writes the payload's members one after another into a byte buffer and returns a copy of it.
 */
#include "DidadivuApp/control/trust/ConnectionPayload.h"

#include <string>

#include "DidadivuProtocol/ControlJsonWriter.h"

namespace DidadivuApp::Trust {

QByteArray ConnectionPayload::json() const {
    Support::Bytes bytes;
    DidadivuProtocol::ControlJsonWriter writer(bytes);
    auto text = [&](const char* key, const QString& value) {
        writer.key(key);
        // Named so that the bytes outlive the view passed to the writer.
        const QByteArray utf8 = value.toUtf8();
        writer.value(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    };
    writer.beginObject();
    // The calls themselves follow ascending key order, so a new member belongs at its sorted
    // place.
    text("fingerprint", fingerprint);
    text("host", host);
    text("name", name);
    text("port", port);
    text("protocol", protocolName);
    if (tailscaleHost) text("tailscale_host", *tailscaleHost);
    writer.key("version");
    writer.value(static_cast<std::int64_t>(version));
    writer.endObject();
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace DidadivuApp::Trust
