#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "DidadivuDiagnostics/EventLine.h"
#include "DidadivuProtocol/ControlMessage.h"

namespace DidadivuHost::CLI::ControlReceivedLine {

// The verbose "didadivu_real_msquic_control_received" line for the
// `count`-th received message.
DidadivuDiagnostics::EventLine make(const DidadivuProtocol::ControlMessage& message, std::int64_t count);

// A coordinate in its shortest round-trip form with at least one digit
// after the point: 0.5, 1.0, 1e-05.
std::string coordinateText(double value);

// The number of user-perceived characters (grapheme clusters) of UTF-8 text.
std::int64_t graphemeCount(std::string_view text);

}  // namespace DidadivuHost::CLI::ControlReceivedLine
