/*
 * Reads the process's CPU time and resident memory from the system and turns successive readings
 * into a load percentage. The monitor carries the time and CPU total of the last good reading from
 * one sample to the next without a lock, so calls on the same monitor must not overlap.
 */
#include "DidadivuHost/session/HostResourceMonitor.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace DidadivuHost::Session {

namespace {

std::uint64_t microseconds(const timeval& value) {
    return static_cast<std::uint64_t>(value.tv_sec) * 1'000'000ULL + static_cast<std::uint64_t>(value.tv_usec);
}

}  // namespace

std::optional<ProcessResourceUsage> readOwnProcessResourceUsage() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
    std::ifstream statm("/proc/self/statm");
    std::uint64_t sizePages = 0;
    std::uint64_t residentPages = 0;
    // Both fields count pages; the total size comes first and is read only to reach the resident
    // count.
    if (!(statm >> sizePages >> residentPages)) return std::nullopt;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) return std::nullopt;
    return ProcessResourceUsage{microseconds(usage.ru_utime) + microseconds(usage.ru_stime),
                                residentPages * static_cast<std::uint64_t>(pageSize)};
}

unsigned activeProcessorCount() {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<unsigned>(count) : 1u;
}

HostResourceMonitor::Sample HostResourceMonitor::sample(Support::Clock::TimePoint now, const Reader& reader,
                                                        unsigned processors) {
    const std::optional<ProcessResourceUsage> usage = reader ? reader() : std::nullopt;
    // Leaving before the state is stored makes the next good sample average over the whole gap.
    if (!usage) return {};

    const double memoryMB = static_cast<double>(usage->residentBytes) / 1'048'576.0;
    double cpuPercent = 0;
    if (lastSampleAt && lastCpuTimeUs) {
        const double elapsed = std::chrono::duration<double>(now - *lastSampleAt).count();
        // The counters are unsigned, so a smaller new total would wrap to a huge load. For
        // example, 500,000 µs of CPU time over 2 s gives 25 percent.
        if (elapsed > 0 && usage->cpuTimeUs >= *lastCpuTimeUs)
            cpuPercent = static_cast<double>(usage->cpuTimeUs - *lastCpuTimeUs) / 1'000'000.0 / elapsed * 100.0;
    }
    lastSampleAt = now;
    lastCpuTimeUs = usage->cpuTimeUs;

    // A processor count of 0 is taken as 1, giving a ceiling of 100.
    const double ceiling = static_cast<double>(std::max(processors, 1u)) * 100.0;
    if (!(cpuPercent > 0)) cpuPercent = 0;
    cpuPercent = std::min(cpuPercent, ceiling);
    return {cpuPercent, memoryMB};
}

}  // namespace DidadivuHost::Session
