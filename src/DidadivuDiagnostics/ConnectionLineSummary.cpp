/*
 * Decides for each line of a session whether it prints, is only counted, or is held back for a
 * while. Lines come in through print, which knows their connection's generation, or straight
 * through printer_, whose gate is admitLine. Both paths work on the same state under mutex_: the
 * two counters, the withheld accepted line, the served address and the flag for what the
 * application has been shown. Due counts are collected into locals under the lock and printed once
 * it is released.
 */
#include "DidadivuDiagnostics/ConnectionLineSummary.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "DidadivuDiagnostics/HostEvents.h"

namespace DidadivuDiagnostics {

namespace {

// The view points into `line`, so it is valid only as long as that line. A missing key gives an
// empty view, just as an empty value does.
std::string_view fieldOf(const EventLine& line, std::string_view key) {
    for (const auto& [name, value] : line.fields)
        if (name == key) return value;
    return {};
}

}  // namespace

// The gate captures `this`, which ties printer_ to this object's address. A null clock falls back
// to the shared system clock; clock_ is declared before both counters, so they receive the
// resolved one.
ConnectionLineSummary::ConnectionLineSummary(EventLinePrinter& target, std::shared_ptr<Support::Clock> clock,
                                             int linesPerKind, Support::Clock::Duration countInterval,
                                             int linesPerAddress)
    : target_(target),
      printer_(target, [this](const EventLine& line) { return admitLine(line); }),
      clock_(clock ? std::move(clock) : Support::SystemClock::shared()),
      counter_(clock_, linesPerKind, countInterval),
      addresses_(clock_, linesPerAddress, countInterval) {}

bool ConnectionLineSummary::isRepeatedKind(std::string_view event) {
    return std::find(std::begin(HostEvents::repeatedPerConnection), std::end(HostEvents::repeatedPerConnection),
                     event) != std::end(HostEvents::repeatedPerConnection);
}

bool ConnectionLineSummary::isSummarisedPerAddress(std::string_view event) {
    return std::find(std::begin(HostEvents::summarisedPerAddress), std::end(HostEvents::summarisedPerAddress), event) !=
           std::end(HostEvents::summarisedPerAddress);
}

bool ConnectionLineSummary::admitLine(const EventLine& line) {
    Before before;
    bool prints = true;
    {
        std::lock_guard lock(mutex_);
        if (isSummarisedPerAddress(line.event)) {
            // Written here, under the lock, so that the application reads
            // the lines about the connection served in the order decided.
            if (admitConnectionLine(line)) target_.print(line);
            // False even when the line was just written: true would make printer_ write it a
            // second time.
            prints = false;
        } else {
            // Any other line of the session comes after the accepted line of
            // the connection served (the periodic statistics line is the
            // host's, whoever is connected).
            if (withheld_ && line.event != HostEvents::Name::stats) releaseWithheld(withheld_->generation);
            // Must follow the release above, which sets the flag to true; in the other order the
            // client would still count as connected after its disconnect line.
            if (line.event == HostEvents::Name::clientDisconnected) shownConnected_ = false;
            if (isRepeatedKind(line.event)) prints = admit(line, before.counts);
        }
        before.addressCounts = addresses_.takeDue();
    }
    printBefore(before);
    return prints;
}

bool ConnectionLineSummary::admitConnectionLine(const EventLine& line) {
    if (line.event == HostEvents::Name::connectionRefused)
        return addresses_.admit(AddressLineSummary::addressOf(fieldOf(line, "remote_address")), line.event);

    if (line.event == HostEvents::Name::connectionAccepted) {
        servedAddress_ = AddressLineSummary::addressOf(fieldOf(line, "remote_address"));
        // An accepted line still withheld from an earlier connection is dropped here and remains
        // in its address's count.
        withheld_.reset();
        if (addresses_.admit(servedAddress_, line.event)) {
            shownConnected_ = true;
            return true;
        }
        // Tagged with the generation counter_ holds at this moment, so the connection has to be
        // begun before its accepted line arrives, as print does.
        withheld_ = Withheld{counter_.generation(), line, clock_->now()};
        return false;
    }

    // A shutdown line: it is that of the connection served.
    const bool closing = fieldOf(line, "reason") != replacedReason;
    // Has to be read before the reset below clears the withheld line.
    const bool acceptedLeftOut = withheld_ && withheld_->generation == counter_.generation();
    withheld_.reset();
    if (closing && shownConnected_) {
        // Without it the application would take the client for connected.
        shownConnected_ = false;
        // Returns without asking addresses_, so this line prints even when the address has used up
        // its quota.
        return true;
    }
    // With 10 lines per address, an 11th accepted line in a steady run is withheld; if the
    // connection closes before that line is released, its shutdown line is counted here too and
    // the application sees neither.
    if (acceptedLeftOut) {
        // Nobody was told about the connection: its end goes with its start.
        addresses_.leaveOut(servedAddress_, line.event);
        return false;
    }
    const bool prints = addresses_.admit(servedAddress_, line.event);
    if (prints && closing) shownConnected_ = false;
    return prints;
}

void ConnectionLineSummary::releaseWithheld(std::uint64_t generation) {
    if (!withheld_ || withheld_->generation != generation || generation != counter_.generation()) return;
    // The line was counted when addresses_ turned it down. Taking it back keeps it from being both
    // printed and reported as left out.
    addresses_.takeBack(servedAddress_, withheld_->line.event);
    target_.print(withheld_->line);
    withheld_.reset();
    shownConnected_ = true;
}

bool ConnectionLineSummary::admit(const EventLine& line, std::vector<RepeatedLineCounter::Count>& counts) {
    const bool prints = counter_.admit(line.event);
    counts = counter_.takeDue();
    return prints;
}

void ConnectionLineSummary::printBefore(const Before& before) {
    printCounts(before.counts, false);
    for (const auto& count : before.addressCounts)
        target_.print(HostEvents::repeatedLinesSuppressedFrom(count.address, count.kind, count.count));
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
        // An accepted line left out of a connection no longer served stays out.
        if (withheld_ && withheld_->generation != counter_.generation()) withheld_.reset();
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
        // Taken on first, so that the counts of the previous connection print before this line and
        // the gate sees the new generation.
        beginConnection(generation);
        printer_.print(line);
        return;
    }
    // Taking the connection on, telling a late line of an older one and
    // admitting the line are one step, so that no other connection is taken
    // on in between and lends the line its quota.
    const bool wouldPrint = line.verbosity != EventVerbosity::verbose || printer_.isVerbose();
    std::vector<RepeatedLineCounter::Count> ended;
    Before before;
    bool prints = false;
    {
        std::lock_guard lock(mutex_);
        ended = counter_.beginConnection(generation);
        if (withheld_ && withheld_->generation != counter_.generation()) withheld_.reset();
        if (generation < counter_.generation()) {
            // For example, a line of generation 4 that arrives while 5 is served is only counted
            // and takes nothing from the quota of 5.
            counter_.leaveOut(line.event);
        } else if (wouldPrint) {
            // The accepted line goes out under the lock, ahead of the repeated line, which is
            // printed only after the lock is released.
            releaseWithheld(generation);
            prints = admit(line, before.counts);
        }
    }
    printCounts(ended, true);
    printBefore(before);
    // Goes to target_ directly: through printer_ the gate would admit, and so count, the same line
    // again.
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
    Before before;
    {
        std::lock_guard lock(mutex_);
        // Released before the address counts are taken, while takeBack can still lower them. With
        // the delay of 1 s, a line withheld at 10.0 s stays back in a call at 10.4 s and prints in
        // one at 11.0 s, so the delay is only as exact as the calls are frequent.
        if (withheld_ && clock_->now() - withheld_->since >= lateAcceptedDelay) releaseWithheld(withheld_->generation);
        before.counts = counter_.takeDue();
        before.addressCounts = addresses_.takeDue();
    }
    printBefore(before);
}

}  // namespace DidadivuDiagnostics
