/*
 * Limits how many lines each pair of address and kind may print and counts the ones left out.
 * Callers ask admit() before printing, or report an omission of their own with leaveOut(), and
 * collect the counts with takeDue() or takeAll(). Both levels are bounded: when the table is full,
 * further addresses and kinds share catch-all entries, so a flood of new names does not grow it
 * without end.
 */
#include "DidadivuDiagnostics/AddressLineSummary.h"

#include <algorithm>
#include <utility>

namespace DidadivuDiagnostics {

// A null clock means the system clock. A negative line limit becomes 0, with which admit() refuses
// every line.
AddressLineSummary::AddressLineSummary(std::shared_ptr<Support::Clock> clock, int linesPerKind,
                                       Support::Clock::Duration countInterval)
    : clock_(clock ? std::move(clock) : Support::SystemClock::shared()),
      linesPerKind_(std::max(linesPerKind, 0)),
      countInterval_(countInterval) {}

std::string AddressLineSummary::addressOf(std::string_view remoteAddress) {
    if (!remoteAddress.empty() && remoteAddress.front() == '[') {
        const auto close = remoteAddress.find(']');
        if (close != std::string_view::npos) return std::string(remoteAddress.substr(1, close - 1));
        return std::string(remoteAddress);
    }
    const auto colon = remoteAddress.rfind(':');
    // More than one colon without brackets: an IPv6 address without port.
    if (colon == std::string_view::npos || remoteAddress.find(':') != colon) return std::string(remoteAddress);
    return std::string(remoteAddress.substr(0, colon));
}

// An entry with counts not yet taken is never quiet, so making room loses no count.
bool AddressLineSummary::isQuiet(const Entry& entry, Support::Clock::TimePoint now) const {
    if (now - entry.lastSeen < countInterval_) return false;
    return std::all_of(entry.kinds.begin(), entry.kinds.end(), [](const Kind& k) { return k.leftOut == 0; });
}

AddressLineSummary::Entry& AddressLineSummary::entryFor(std::string_view address, Support::Clock::TimePoint now) {
    const auto named = [&](std::string_view name) {
        return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.address == name; });
    };
    if (auto it = named(address); it != entries_.end() && address != otherAddresses) return *it;
    const auto shared = named(otherAddresses);
    if (addressCount() >= maxAddresses) {
        // Room is made only by an address that has gone quiet.
        const auto quiet = std::find_if(entries_.begin(), entries_.end(),
                                        [&](const Entry& e) { return e.address != otherAddresses && isQuiet(e, now); });
        if (quiet == entries_.end()) {
            // No entry may go, so the newcomer is counted under the shared one.
            if (shared != entries_.end()) return *shared;
            Entry added;
            added.address = std::string(otherAddresses);
            entries_.push_back(std::move(added));
            return entries_.back();
        }
        // Erasing may invalidate `shared`, so the position is looked up again below.
        entries_.erase(quiet);
    }
    Entry added;
    added.address = std::string(address);
    // Told-apart addresses stay before the shared entry.
    const auto at = named(otherAddresses);
    return *entries_.insert(at, std::move(added));
}

AddressLineSummary::Kind& AddressLineSummary::find(std::string_view address, std::string_view kind,
                                                   Support::Clock::TimePoint now) {
    Entry& entry = entryFor(address, now);
    entry.lastSeen = now;
    // A full list still accepts its known kinds. Other names fall under otherKind, which may
    // itself be added on top, so a list holds at most maxKinds + 1.
    if (entry.kinds.size() >= maxKinds) {
        const bool known =
            std::any_of(entry.kinds.begin(), entry.kinds.end(), [&](const Kind& k) { return k.name == kind; });
        if (!known) kind = otherKind;
    }
    for (Kind& k : entry.kinds)
        if (k.name == kind) return k;
    Kind added;
    added.name = std::string(kind);
    added.lastSeen = now;
    entry.kinds.push_back(std::move(added));
    return entry.kinds.back();
}

void AddressLineSummary::countLeftOut(Kind& kind, Support::Clock::TimePoint now) {
    // Only the first line left out sets the start. Later ones do not move it, so a steady stream
    // still becomes due.
    if (kind.leftOut++ == 0) kind.since = now;
}

bool AddressLineSummary::admit(std::string_view address, std::string_view kind) {
    const auto now = clock_->now();
    Kind& k = find(address, kind, now);
    // A kind quiet for a whole interval, with nothing left to count, starts afresh.
    if (k.leftOut == 0 && now - k.lastSeen >= countInterval_) k.printed = 0;
    // Refused lines refresh this too, so a kind that keeps coming does not earn a new allowance.
    // With a limit of 3, calls one to three return true and the fourth returns false with leftOut
    // at 1.
    k.lastSeen = now;
    if (k.printed < linesPerKind_) {
        ++k.printed;
        return true;
    }
    countLeftOut(k, now);
    return false;
}

// Counts a line without asking for or using up the allowance.
void AddressLineSummary::leaveOut(std::string_view address, std::string_view kind) {
    const auto now = clock_->now();
    Kind& k = find(address, kind, now);
    k.lastSeen = now;
    countLeftOut(k, now);
}

void AddressLineSummary::takeBack(std::string_view address, std::string_view kind) {
    Kind& k = find(address, kind, clock_->now());
    // Nothing to undo, for example when take() has already collected the count.
    if (k.leftOut == 0) return;
    if (--k.leftOut == 0) k.since.reset();
}

std::vector<AddressLineSummary::Count> AddressLineSummary::take(bool onlyDue) {
    std::vector<Count> counts;
    const auto now = clock_->now();
    for (Entry& entry : entries_) {
        for (Kind& k : entry.kinds) {
            if (k.leftOut == 0) continue;
            // `since` is set whenever leftOut is above zero, so it can be dereferenced here.
            if (onlyDue && now - *k.since < countInterval_) continue;
            counts.push_back(Count{entry.address, k.name, k.leftOut});
            // `printed` stays as it is: collecting the counts does not reopen the allowance, which
            // takes a quiet interval in admit().
            k.leftOut = 0;
            k.since.reset();
        }
    }
    return counts;
}

std::vector<AddressLineSummary::Count> AddressLineSummary::takeDue() { return take(true); }

std::vector<AddressLineSummary::Count> AddressLineSummary::takeAll() { return take(false); }

// The shared entry is not counted, so it takes no place from the told-apart addresses.
std::size_t AddressLineSummary::addressCount() const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.address != otherAddresses; }));
}

}  // namespace DidadivuDiagnostics
