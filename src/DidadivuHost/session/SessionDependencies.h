#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DidadivuHost/files/FileServiceEnvironment.h"
#include "DidadivuHost/media/AudioStreamer.h"
#include "DidadivuHost/media/SessionMedia.h"
#include "DidadivuHost/pairing/PairingDecisionWaiter.h"
#include "DidadivuHost/session/DisconnectPowerActions.h"
#include "Support/Clock.h"

namespace DidadivuDiagnostics {
class CLIVerboseState;
class EventLinePrinter;
}  // namespace DidadivuDiagnostics
namespace Platform {
class DisplaySource;
class PowerControl;
class TextClipboard;
}  // namespace Platform
namespace DidadivuHost::Files {
class FileTransferPort;
}

namespace DidadivuHost::Session {

class SessionTransport;

// What the command-line wiring hands the client session
// (CLIStreamingSession): the transport, the printer, the admission policy,
// the platform's media, clipboard and power control, and the transport's
// answers about its connections.
struct SessionDependencies {
    SessionTransport& server;
    DidadivuDiagnostics::CLIVerboseState& verboseState;
    // Writes every event line; verbose lines follow `verboseState`.
    DidadivuDiagnostics::EventLinePrinter& printer;
    bool requirePairingApproval = false;
    std::optional<std::string> expectedPin;
    std::filesystem::path trustStoreURL;
    // The virtual displays that exist now (empty without a private session).
    std::function<std::vector<std::uint32_t>()> virtualDisplayIDsProvider;
    std::shared_ptr<Platform::DisplaySource> displaySource;
    Media::SessionMedia media;
    // The clipboard whose new texts are pushed to the client; none: no push.
    std::shared_ptr<Platform::TextClipboard> clipboard = nullptr;
    std::shared_ptr<Support::Clock> clock = Support::SystemClock::shared();
    // Power operations of a client's disconnect; empty members do nothing.
    DisconnectPowerActions::Hooks power = {};
    // Audio capture, routing and encoding; empty: audio is reported unavailable.
    Media::AudioStreamer::Media audio = {};
    // The connection the file service answers on; none: file requests
    // are not served.
    Files::FileTransferPort* filePort = nullptr;
    // The generation under which `filePort` knows the current
    // connection; empty: the session's own connection generation.
    std::function<std::optional<std::uint64_t>()> fileConnectionGeneration = {};
    // Home and data folders of the file service; none: the current user's.
    std::optional<Files::FileServiceEnvironment> fileEnvironment = std::nullopt;
    // Wake, idle hold, lock and sleep of the displays; none: nothing is
    // woken or held. Empty `power` hooks are then filled from it.
    std::shared_ptr<Platform::PowerControl> powerControl = nullptr;
    // The SHA-256 fingerprint of the certificate the client of the
    // connection `generation` presented in TLS; none when it presented
    // none or that connection is no longer current.
    std::function<std::optional<std::string>(std::uint64_t generation)> presentedCertificateFingerprint = {};
    // Sends DISCONNECT with the reason to the connection of `generation`
    // and closes it; nothing while another connection is current.
    std::function<void(const std::string& reason, std::uint64_t generation)> disconnectClient = {};
    // From now on every send reaches only the connection of this
    // generation (called once the previous session has ended).
    std::function<void(std::uint64_t generation)> serveConnection = {};
    // Writes the accepted line of the connection of this generation.
    std::function<void(std::uint64_t generation)> announceConnection = {};
    // Video frames and datagrams the client has not acknowledged yet.
    std::function<std::int64_t()> outstandingDatagramCount = {};
    // How long a pairing request waits for the user's decision.
    Support::Clock::Duration pairingResponseTimeout = Pairing::PairingDecisionWaiter::defaultTimeout;
    // The remote address of the connection `generation` ("192.0.2.5:50123",
    // "[2001:db8::1]:50123"); none when it is not known (or no longer current).
    std::function<std::optional<std::string>(std::uint64_t generation)> connectionRemoteAddress = {};
};

}  // namespace DidadivuHost::Session
