/*
 * Turns the command line into strings and hands them, with a standard-output printer and a listen
 * callback, to HostCLI::run, whose result becomes the exit status.
 */
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuHost/HostCLI.h"

namespace {

// Stands in until the QUIC listener is part of this program.
void listenModeUnavailable(const DidadivuHost::HostOptions&, const DidadivuSecurity::HostCertificate&) {
    throw std::runtime_error("listenUnavailable(\"listen mode is not available in this build yet\")");
}

}  // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, writing to a closed pipe or socket fails with EPIPE instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const DidadivuHost::HostCLI::Environment environment{DidadivuDiagnostics::EventLinePrinter::standardOutput(),
                                                         listenModeUnavailable};
    return DidadivuHost::HostCLI::run(arguments, environment);
}
