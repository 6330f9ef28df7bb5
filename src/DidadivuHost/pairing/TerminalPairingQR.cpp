/*
 * Builds a text block with a QR code for connecting to this host and writes it to a stream. The
 * addresses and the computer name come from replaceable sources, each with a fallback when it is
 * absent or yields nothing, and a failed rendering gives a fixed line instead of the code.
 */
#include "DidadivuHost/pairing/TerminalPairingQR.h"

#include <unistd.h>

#include <array>
#include <chrono>

#include "DidadivuHost/pairing/TerminalQRCodeRenderer.h"
#include "DidadivuProtocol/ConnectionPayload.h"
#include "Platform/ToolRunner.h"

namespace DidadivuHost::Pairing::TerminalPairingQR {

namespace {

std::string hostName() {
    // The zeroed last byte is withheld from gethostname, so the name stays terminated even if it
    // was cut short.
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return {};
    return std::string(name.data());
}

}  // namespace

std::optional<std::string> Sources::runIfconfig() {
    Platform::PosixToolRunner runner;
    return Platform::PairingAddresses::ifconfigOutput(runner, std::chrono::seconds(5));
}

std::string text(std::int64_t listenPort, std::string_view fingerprint, const Sources& sources) {
    const auto interfaces =
        sources.interfaces ? sources.interfaces() : std::vector<Platform::NetworkInterfaceAddress>{};
    DidadivuProtocol::ConnectionPayload payload;
    payload.host = preferredLocalIPv4Address(interfaces).value_or("127.0.0.1");
    payload.tailscaleHost = tailscaleIPv4FromInterfaces(interfaces);
    // The second source is asked only when the interface list held no Tailscale address.
    if (!payload.tailscaleHost && sources.ifconfigOutput)
        if (const auto output = sources.ifconfigOutput()) payload.tailscaleHost = tailscaleIPv4FromText(*output);
    payload.name = sources.computerName ? sources.computerName() : std::string();
    if (payload.name.empty()) payload.name = hostName();
    payload.port = listenPort;
    payload.fingerprint = std::string(fingerprint);

    std::optional<std::string> qr;
    try {
        // Building the JSON is inside the try as well, so a failure there also leads to the
        // fallback line.
        qr = TerminalQRCodeRenderer::render(payload.json(), quietZone);
    } catch (const std::exception&) {
        qr.reset();
    }
    if (!qr) return std::string(unavailableText) + "\n";
    return "\nDidadivu Android QR " + payload.tailscaleHost.value_or(payload.host) + ":" + std::to_string(listenPort) +
           "\n" + *qr + "\n";
}

void print(std::int64_t listenPort, std::string_view fingerprint, std::FILE* output, const Sources& sources) {
    // Returning first means no source is queried when there is nowhere to write.
    if (output == nullptr) return;
    const std::string block = text(listenPort, fingerprint, sources);
    std::fwrite(block.data(), 1, block.size(), output);
    // Makes the block appear at once even on a buffered stream.
    std::fflush(output);
}

}  // namespace DidadivuHost::Pairing::TerminalPairingQR
