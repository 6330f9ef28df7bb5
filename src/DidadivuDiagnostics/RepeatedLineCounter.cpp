/*
 * Keeps one entry per kind, in order of first appearance, holding how many lines printed and how
 * many were left out since the last count. admit and leaveOut look the entry up and update it;
 * take empties the left-out tallies into counts, either those due or all of them. A newer
 * connection collects the remaining counts before the entries are cleared.
 */
#include "DidadivuDiagnostics/RepeatedLineCounter.h"

#include <algorithm>
#include <utility>

namespace DidadivuDiagnostics {

RepeatedLineCounter::RepeatedLineCounter(std::shared_ptr<Support::Clock> clock, int linesPerKind,
                                         Support::Clock::Duration countInterval)
    : clock_(clock ? std::move(clock) : Support::SystemClock::shared()),
      linesPerKind_(std::max(linesPerKind, 0)),
      countInterval_(countInterval) {}

RepeatedLineCounter::Kind& RepeatedLineCounter::find(std::string_view kind) {
    // With 64 kinds known, a new one is renamed to the shared kind, which may itself be added as a
    // 65th entry; the list grows no further.
    if (kinds_.size() >= maxKinds) {
        const bool known = std::any_of(kinds_.begin(), kinds_.end(), [&](const Kind& k) { return k.name == kind; });
        if (!known) kind = otherKind;
    }
    for (Kind& k : kinds_)
        if (k.name == kind) return k;
    Kind added;
    added.name = std::string(kind);
    kinds_.push_back(std::move(added));
    return kinds_.back();
}

void RepeatedLineCounter::countLeftOut(Kind& kind) {
    if (kind.leftOut++ == 0) kind.since = clock_->now();
}

bool RepeatedLineCounter::admit(std::string_view kind) {
    Kind& k = find(kind);
    if (k.printed < linesPerKind_) {
        ++k.printed;
        return true;
    }
    countLeftOut(k);
    return false;
}

void RepeatedLineCounter::leaveOut(std::string_view kind) { countLeftOut(find(kind)); }

std::vector<RepeatedLineCounter::Count> RepeatedLineCounter::take(bool onlyDue) {
    std::vector<Count> counts;
    const auto now = clock_->now();
    for (Kind& k : kinds_) {
        if (k.leftOut == 0) continue;
        // since is set whenever leftOut is above 0, so it can be read here. With the default 5
        // seconds, a first line left out at 10 s makes the count due from 15 s on.
        if (onlyDue && now - *k.since < countInterval_) continue;
        counts.push_back(Count{k.name, k.leftOut});
        k.leftOut = 0;
        k.since.reset();
    }
    return counts;
}

std::vector<RepeatedLineCounter::Count> RepeatedLineCounter::takeDue() { return take(true); }

std::vector<RepeatedLineCounter::Count> RepeatedLineCounter::takeAll() { return take(false); }

std::vector<RepeatedLineCounter::Count> RepeatedLineCounter::beginConnection(std::uint64_t generation) {
    if (generation <= generation_) return {};
    // Taken before reset, which would drop these counts along with their kinds.
    std::vector<Count> counts = takeAll();
    reset();
    generation_ = generation;
    return counts;
}

std::vector<RepeatedLineCounter::Count> RepeatedLineCounter::endConnection(std::uint64_t generation) {
    if (generation != generation_) return {};
    return takeAll();
}

}  // namespace DidadivuDiagnostics
