/*
 * Serialises a connection payload into one JSON object, written member by member into a byte
 * buffer whose bytes are then returned as a string.
 */
#include "DidadivuHost/pairing/ConnectionPayload.h"

#include "DidadivuProtocol/ControlJsonWriter.h"
#include "Support/Utf8.h"

namespace DidadivuHost::Pairing {

std::string ConnectionPayload::json() const {
    Support::Bytes bytes;
    DidadivuProtocol::ControlJsonWriter writer(bytes);
    auto text = [&](const char* key, const std::string& value) {
        writer.key(key);
        writer.value(std::string_view(Support::repairUtf8(value)));
    };
    // The calls run in ascending key order, so a new key belongs at its sorted place.
    writer.beginObject();
    text("fingerprint", fingerprint);
    text("host", host);
    text("name", name);
    writer.key("port");
    writer.value(port);
    text("protocol", protocolName);
    if (tailscaleHost) text("tailscale_host", *tailscaleHost);
    writer.key("version");
    writer.value(version);
    writer.endObject();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace DidadivuHost::Pairing
