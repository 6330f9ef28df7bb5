#pragma once

#include "DidadivuHost/cli/HostOptions.h"
#include "DidadivuSecurity/HostCertificate.h"

// The host's listen mode: builds the QUIC server, the client session and
// their companions in a fixed order, runs the poll loop until SIGINT or
// SIGTERM, the end of standard input or the deadline, and ends the process.
namespace DidadivuHost::CLI::RealQuicListenerWaitMode {

inline constexpr const char* pollQueueLabel = "didadivu.host-cli.poll";
inline constexpr const char* statsQueueLabel = "didadivu.host-cli.stats";
inline constexpr const char* signalThreadLabel = "didadivu.host-cli.signal";
inline constexpr const char* displayLossQueueLabel = "didadivu.host-cli.display-loss";

// Never returns normally: throws TransportError::invalidPort or the
// listener's start error during set-up (everything set up so far is undone),
// otherwise ends the process with exit status 0. On every exit path it
// stops streaming, ends the virtual displays and closes the QUIC server
// (removing its credentials) before the listener-stopped line.
//
// SIGINT and SIGTERM must be blocked in every thread: call
// blockInterruptSignal() before any thread of the process starts.
[[noreturn]] void run(const HostOptions& options, const DidadivuSecurity::HostCertificate& certificate);

// Blocks SIGINT and SIGTERM for the calling thread and every thread it starts
// later; the listen mode waits for them on a thread of its own (both stop the
// host with exit reason "sigint").
void blockInterruptSignal();

}  // namespace DidadivuHost::CLI::RealQuicListenerWaitMode
