/*
 * Renders each event with its fields as one JSON line and passes it to the shared line writer. A
 * status that belongs to a peer first goes through the address summary, which decides whether it
 * is written, and counts that have fallen due are collected under the same lock. The mutex guards
 * the summary alone: rendering and writing happen after it is released, so slow output does not
 * hold up other threads at the lock.
 */
#include "DidadivuTransport/QuicDiagnostics.h"

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuDiagnostics/JSONLogLine.h"
#include "DidadivuTransport/QuicStatus.h"

namespace DidadivuTransport {

void QuicDiagnostics::status(std::string_view event, std::uint32_t status) const {
    DidadivuDiagnostics::JSONLogLine line{std::string(event), {{"status", "0x" + quicStatusHex(status)}}};
    lines_.writeLine(line.render());
}

void QuicDiagnostics::statusOfPeer(std::string_view remoteAddress, std::string_view event, std::uint32_t code) {
    bool writes = false;
    std::vector<DidadivuDiagnostics::AddressLineSummary::Count> counts;
    {
        std::lock_guard lock(peersMutex_);
        writes = peers_.admit(DidadivuDiagnostics::AddressLineSummary::addressOf(remoteAddress), event);
        counts = peers_.takeDue();
    }
    // Due counts go out even when this event is itself held back, and ahead of it when it is
    // written.
    writeCounts(counts);
    if (writes) status(event, code);
}

void QuicDiagnostics::writeDueCounts() {
    std::vector<DidadivuDiagnostics::AddressLineSummary::Count> counts;
    {
        std::lock_guard lock(peersMutex_);
        counts = peers_.takeDue();
    }
    writeCounts(counts);
}

void QuicDiagnostics::writeCounts(const std::vector<DidadivuDiagnostics::AddressLineSummary::Count>& counts) const {
    for (const auto& count : counts) {
        const auto line =
            DidadivuDiagnostics::HostEvents::repeatedLinesSuppressedFrom(count.address, count.kind, count.count);
        always(line.event, line.fields);
    }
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
