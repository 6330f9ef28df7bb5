#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Support/Clock.h"

namespace DidadivuHost::Session {

// The host process's CPU time and resident memory at one moment.
struct ProcessResourceUsage {
    std::uint64_t cpuTimeUs = 0;  // user plus system time
    std::uint64_t residentBytes = 0;
    friend bool operator==(const ProcessResourceUsage&, const ProcessResourceUsage&) = default;
};

// getrusage(RUSAGE_SELF) and the resident pages of /proc/self/statm; none
// when either cannot be read.
std::optional<ProcessResourceUsage> readOwnProcessResourceUsage();
// Processors online now (at least 1).
unsigned activeProcessorCount();

// CPU load and memory of the host process between two samples (a value
// record: the session keeps one per connection and stores it back after
// each sample).
struct HostResourceMonitor {
    using Reader = std::function<std::optional<ProcessResourceUsage>()>;

    struct Sample {
        double cpuPercent = 0;  // 100 = one processor fully busy
        double memoryMB = 0;
        friend bool operator==(const Sample&, const Sample&) = default;
    };

    std::optional<Support::Clock::TimePoint> lastSampleAt;
    std::optional<std::uint64_t> lastCpuTimeUs;

    // CPU percent since the previous sample (0 for the first one, when the
    // clock did not move forward, or when the CPU time went back), clamped to
    // 0...processors*100, and the resident memory in MiB. A failed reading
    // gives (0, 0) and leaves the monitor as it was.
    Sample sample(Support::Clock::TimePoint now, const Reader& reader = readOwnProcessResourceUsage,
                  unsigned processors = activeProcessorCount());
};

}  // namespace DidadivuHost::Session
