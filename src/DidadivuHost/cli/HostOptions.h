#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DidadivuProtocol/Constants.h"

namespace DidadivuHost::CLI {

// What the command line asked for.
struct HostOptions {
    bool fakeSend = false;       // no flag sets it
    bool captureSmoke = false;   // no flag sets it
    bool realQuicSmoke = false;  // no flag sets it
    bool listen = false;
    std::int64_t listenPort = DidadivuProtocol::defaultListenPort;
    std::int64_t durationSeconds = 0;
    std::optional<std::string> expectedPin;
    bool fingerprintOut = false;
    bool terminalQR = false;
    bool verbose = false;
    std::optional<std::string> outputPath;  // kept, read by nothing
    std::int64_t virtualDisplays = 0;
    bool requirePairingApproval = false;
    bool showHelp = false;

    friend bool operator==(const HostOptions&, const HostOptions&) = default;
};

}  // namespace DidadivuHost::CLI
