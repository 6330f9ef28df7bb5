#include "DidadivuTransport/QuicDiagnostics.h"

#include "DidadivuDiagnostics/JSONLogLine.h"

namespace DidadivuTransport {

namespace {

std::string hexStatus(std::uint32_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + out;
}

}  // namespace

void QuicDiagnostics::status(std::string_view event, std::uint32_t status) const {
    DidadivuDiagnostics::JSONLogLine line{std::string(event), {{"status", hexStatus(status)}}};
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
