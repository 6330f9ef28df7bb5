#include "DidadivuHost/CLIStreamingSession.h"

// Entry points of session features that plug in separately: pairing,
// telemetry and adaptive quality, ping, clipboard, host wake, the file
// service, audio streaming and the statistics line. Each one is reached from
// the dispatcher (or the video pipeline) already; until its feature is built
// it does nothing, so the message is counted and otherwise ignored.

namespace DidadivuHost {

using DidadivuProtocol::ControlMessage;

void CLIStreamingSession::handlePairingRequest(const ControlMessage&) {}
void CLIStreamingSession::handlePing(const ControlMessage&) {}
void CLIStreamingSession::handleClipboardGet(const ControlMessage&) {}
void CLIStreamingSession::handleClipboardSet(const ControlMessage&) {}
void CLIStreamingSession::handleHostWake(const ControlMessage&) {}

// Standard-input commands of the application.
void CLIStreamingSession::respondToPairing(const std::string&, bool) {}
void CLIStreamingSession::handleHostInitiatedDisconnect(const std::string&) {}

// The statistics line of a connected client, every 2 seconds.
void CLIStreamingSession::emitStats() {}

}  // namespace DidadivuHost
