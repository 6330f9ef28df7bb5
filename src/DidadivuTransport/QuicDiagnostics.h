#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DidadivuDiagnostics/AddressLineSummary.h"
#include "DidadivuDiagnostics/LineWriter.h"
#include "Support/Clock.h"

namespace DidadivuTransport {

// The transport's diagnostic lines on standard error: status lines that are
// always written ({"event":...,"status":"0x..."}) and detail lines written
// only while verbose logging is on. Each line is one JSON object.
//
// Status lines that every connection a client opens causes (its streams
// opened) are summarised per IP address of the client: the first few of
// each event from an address are written, later ones are counted
// (DidadivuDiagnostics::AddressLineSummary) and the counts written by
// "didadivu_repeated_lines_suppressed" lines with the address once their
// interval has passed (with the next such line, or by writeDueCounts).
class QuicDiagnostics {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    explicit QuicDiagnostics(
        DidadivuDiagnostics::LineWriter& errorLines = DidadivuDiagnostics::LineWriter::standardError(),
        std::shared_ptr<Support::Clock> clock = nullptr)
        : lines_(errorLines), peers_(std::move(clock)) {}

    void setVerbose(bool verbose) { verbose_.store(verbose, std::memory_order_relaxed); }
    bool isVerbose() const { return verbose_.load(std::memory_order_relaxed); }

    void status(std::string_view event, std::uint32_t status) const;
    // A status line of a connection from `remoteAddress` ("192.0.2.5:50123";
    // empty when unknown), summarised per IP address.
    void statusOfPeer(std::string_view remoteAddress, std::string_view event, std::uint32_t status);
    // Writes the per-address counts whose interval has passed.
    void writeDueCounts();
    void verbose(std::string_view event, const Fields& fields) const;
    // Written whatever the verbose switch says.
    void always(std::string_view event, const Fields& fields) const;

private:
    DidadivuDiagnostics::LineWriter& lines_;
    std::atomic<bool> verbose_{false};
    void writeCounts(const std::vector<DidadivuDiagnostics::AddressLineSummary::Count>& counts) const;

    std::mutex peersMutex_;
    DidadivuDiagnostics::AddressLineSummary peers_;
};

}  // namespace DidadivuTransport
