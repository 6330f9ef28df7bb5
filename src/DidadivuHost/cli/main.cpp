#include <csignal>
#include <string>
#include <vector>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuHost/cli/HostCLI.h"
#include "DidadivuHost/cli/RealQuicListenerWaitMode.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // Before any thread starts: SIGINT and SIGTERM are waited for on one
    // thread of the listen mode, never delivered to the others.
    DidadivuHost::CLI::RealQuicListenerWaitMode::blockInterruptSignal();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const DidadivuHost::CLI::HostCLI::Environment environment{DidadivuDiagnostics::EventLinePrinter::standardOutput(),
                                                              DidadivuHost::CLI::RealQuicListenerWaitMode::run};
    return DidadivuHost::CLI::HostCLI::run(arguments, environment);
}
