#include "DidadivuTransport/QuicDiagnostics.h"

#include "DidadivuDiagnostics/JSONLogLine.h"
#include "DidadivuTransport/QuicStatus.h"

namespace DidadivuTransport {

void QuicDiagnostics::status(std::string_view event, std::uint32_t status) const {
    DidadivuDiagnostics::JSONLogLine line{std::string(event), {{"status", "0x" + quicStatusHex(status)}}};
    lines_.writeLine(line.render());
}

void QuicDiagnostics::verbose(std::string_view event, const Fields& fields) const {
    if (!isVerbose()) return;
    always(event, fields);
}

void QuicDiagnostics::always(std::string_view event, const Fields& fields) const {
    DidadivuDiagnostics::JSONLogLine line{std::string(event), fields};
    lines_.writeLine(line.render());
}

}  // namespace DidadivuTransport
