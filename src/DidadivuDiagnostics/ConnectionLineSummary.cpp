#include "DidadivuDiagnostics/ConnectionLineSummary.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "DidadivuDiagnostics/HostEvents.h"

namespace DidadivuDiagnostics {

ConnectionLineSummary::ConnectionLineSummary(EventLinePrinter& target, std::shared_ptr<Support::Clock> clock,
                                             int linesPerKind, Support::Clock::Duration countInterval)
    : target_(target),
      printer_(target,
               [this](const EventLine& line) {
                   if (!isRepeatedKind(line.event)) return true;
                   std::vector<RepeatedLineCounter::Count> counts;
                   bool prints = false;
                   {
                       std::lock_guard lock(mutex_);
                       prints = admit(line, counts);
                   }
                   printCounts(counts, false);
                   return prints;
               }),
      counter_(std::move(clock), linesPerKind, countInterval) {}

bool ConnectionLineSummary::isRepeatedKind(std::string_view event) {
    return std::find(std::begin(HostEvents::repeatedPerConnection), std::end(HostEvents::repeatedPerConnection),
                     event) != std::end(HostEvents::repeatedPerConnection);
}

bool ConnectionLineSummary::admit(const EventLine& line, std::vector<RepeatedLineCounter::Count>& counts) {
    const bool prints = counter_.admit(line.event);
    counts = counter_.takeDue();
    return prints;
}

void ConnectionLineSummary::printCounts(const std::vector<RepeatedLineCounter::Count>& counts, bool connectionEnded) {
    for (const auto& count : counts)
        target_.print(HostEvents::repeatedLinesSuppressed(count.kind, count.count, connectionEnded));
}

void ConnectionLineSummary::beginConnection(std::uint64_t generation) {
    std::vector<RepeatedLineCounter::Count> counts;
    {
        std::lock_guard lock(mutex_);
        counts = counter_.beginConnection(generation);
    }
    printCounts(counts, true);
}

void ConnectionLineSummary::endConnection(std::uint64_t generation) {
    std::vector<RepeatedLineCounter::Count> counts;
    {
        std::lock_guard lock(mutex_);
        counts = counter_.endConnection(generation);
    }
    printCounts(counts, true);
}

void ConnectionLineSummary::print(const EventLine& line, std::uint64_t generation) {
    if (!isRepeatedKind(line.event)) {
        beginConnection(generation);
        printer_.print(line);
        return;
    }
    // Taking the connection on, telling a late line of an older one and
    // admitting the line are one step, so that no other connection is taken
    // on in between and lends the line its quota.
    const bool wouldPrint = line.verbosity != EventVerbosity::verbose || printer_.isVerbose();
    std::vector<RepeatedLineCounter::Count> ended;
    std::vector<RepeatedLineCounter::Count> due;
    bool prints = false;
    {
        std::lock_guard lock(mutex_);
        ended = counter_.beginConnection(generation);
        if (generation < counter_.generation())
            counter_.leaveOut(line.event);
        else if (wouldPrint)
            prints = admit(line, due);
    }
    printCounts(ended, true);
    printCounts(due, false);
    if (prints) target_.print(line);
}

void ConnectionLineSummary::leaveOut(std::string_view kind) {
    std::vector<RepeatedLineCounter::Count> counts;
    {
        std::lock_guard lock(mutex_);
        counter_.leaveOut(kind);
        counts = counter_.takeDue();
    }
    printCounts(counts, false);
}

void ConnectionLineSummary::printDueCounts() {
    std::vector<RepeatedLineCounter::Count> counts;
    {
        std::lock_guard lock(mutex_);
        counts = counter_.takeDue();
    }
    printCounts(counts, false);
}

}  // namespace DidadivuDiagnostics
