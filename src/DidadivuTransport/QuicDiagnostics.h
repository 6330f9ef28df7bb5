#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DidadivuDiagnostics/LineWriter.h"

namespace DidadivuTransport {

// The transport's diagnostic lines on standard error: status lines that are
// always written ({"event":...,"status":"0x..."}) and detail lines written
// only while verbose logging is on. Each line is one JSON object.
class QuicDiagnostics {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    explicit QuicDiagnostics(DidadivuDiagnostics::LineWriter& errorLines = DidadivuDiagnostics::LineWriter::standardError())
        : lines_(errorLines) {}

    void setVerbose(bool verbose) { verbose_.store(verbose, std::memory_order_relaxed); }
    bool isVerbose() const { return verbose_.load(std::memory_order_relaxed); }

    void status(std::string_view event, std::uint32_t status) const;
    void verbose(std::string_view event, const Fields& fields) const;
    // Written whatever the verbose switch says.
    void always(std::string_view event, const Fields& fields) const;

private:
    DidadivuDiagnostics::LineWriter& lines_;
    std::atomic<bool> verbose_{false};
};

}  // namespace DidadivuTransport
