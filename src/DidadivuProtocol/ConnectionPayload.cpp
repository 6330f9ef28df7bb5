/*
 * Builds the pairing text by feeding each field to a ControlJsonWriter over a local buffer. The
 * writer does not sort, so the calls themselves must stay in ascending key order.
 */
#include "DidadivuProtocol/ConnectionPayload.h"

#include "DidadivuProtocol/ControlJsonWriter.h"
#include "Support/Utf8.h"

namespace DidadivuProtocol {

std::string ConnectionPayload::json() const {
    Support::Bytes bytes;
    ControlJsonWriter writer(bytes);
    // Repair comes first because the writer throws on text that is not valid UTF-8.
    auto text = [&](const char* key, const std::string& value) {
        writer.key(key);
        writer.value(std::string_view(Support::repairUtf8(value)));
    };
    writer.beginObject();
    text("fingerprint", fingerprint);
    text("host", host);
    text("name", name);
    // The held alternative decides the form: 8484 as a number, "8484" as a string.
    if (const auto* number = std::get_if<std::int64_t>(&port)) {
        writer.key("port");
        writer.value(*number);
    } else {
        text("port", std::get<std::string>(port));
    }
    text("protocol", protocolName);
    if (tailscaleHost) text("tailscale_host", *tailscaleHost);
    writer.key("version");
    writer.value(version);
    writer.endObject();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace DidadivuProtocol
