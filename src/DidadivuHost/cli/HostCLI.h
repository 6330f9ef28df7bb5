#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuHost/cli/HostOptions.h"
#include "DidadivuSecurity/HostCertificate.h"

namespace DidadivuHost::CLI::HostCLI {

// A command-line error; `message` is the text of the error line.
struct HostCLIError {
    std::string message;
    friend bool operator==(const HostCLIError&, const HostCLIError&) = default;
};

using ParseResult = std::variant<HostOptions, HostCLIError>;

// Flags are compared exactly; a value flag takes the next argument; the first
// error ends parsing; a repeated flag keeps its last value.
ParseResult parse(const std::vector<std::string>& arguments);

// {"event":"didadivu_host_help","supported_flags":[...]} without a line end.
std::string helpLog();

// Listen mode: runs until it ends the process; throws when its set-up fails.
using ListenMode = std::function<void(const HostOptions&, const DidadivuSecurity::HostCertificate&)>;

struct Environment {
    DidadivuDiagnostics::EventLinePrinter& printer;
    ListenMode listenMode;
};

// Loads or creates the certificate when one is needed, then hands over to
// listen mode or writes the "didadivu_host_started" status line. Throws the
// error of any step.
void execute(const HostOptions& options, const Environment& environment);

// Parse, help, execute; writes the help, status or error line and returns
// the exit status (0 or 2).
int run(const std::vector<std::string>& arguments, const Environment& environment);

}  // namespace DidadivuHost::CLI::HostCLI
