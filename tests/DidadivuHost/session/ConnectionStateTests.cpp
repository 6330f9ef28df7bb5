/*
 * Checks the state kept for the one connection being served, using plain generation numbers and no
 * transport. Serving a generation replaces the earlier one and resets what belonged to it:
 * admission, the peer's close and outstanding tickets. Calls that name a generation take effect
 * only if it is the served one, so late news of a replaced connection changes nothing. The tests
 * also cover the difference between a gated and an ungated host and the two separate locks, one
 * for adopting a connection and one for the fields.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "DidadivuHost/session/ConnectionState.h"

// The connection the session serves: generation, admission under the gate,
// the hold a stranger may not take over, the peer's close, and the tickets
// that void queued jobs.

namespace {

using DidadivuHost::Session::ConnectionState;
using DidadivuProtocol::ControlMessageType;

constexpr bool gated = true;
constexpr bool ungated = false;

TEST(ConnectionState, AConnectionIsServedOnlyWhenNewerAndStartsNotAdmitted) {
    ConnectionState state(gated);
    EXPECT_EQ(state.generation(), 0u);
    // 0 is the value before anything is served, so it can never count as a new connection; real
    // generations start at 1.
    EXPECT_FALSE(state.isNewer(0));
    EXPECT_TRUE(state.isNewer(1));

    // Generations may skip numbers: after 2 is served, 1 is too late even though it never had its
    // turn.
    state.serve(2);
    EXPECT_EQ(state.generation(), 2u);
    EXPECT_FALSE(state.isNewer(1));
    EXPECT_FALSE(state.isNewer(2));
    EXPECT_TRUE(state.isNewer(3));

    ASSERT_TRUE(state.admit(2));
    EXPECT_TRUE(state.admitted());
    state.serve(3);
    EXPECT_FALSE(state.admitted()) << "admission starts closed for every connection";
}

TEST(ConnectionState, OnlyTheServedConnectionIsAdmitted) {
    ConnectionState state(gated);
    state.serve(4);
    EXPECT_FALSE(state.admit(3));
    // A higher generation is refused as well: admission needs an exact match with the served 4,
    // not just a recent number.
    EXPECT_FALSE(state.admit(5));
    EXPECT_FALSE(state.admitted());
    EXPECT_TRUE(state.admit(4));
    EXPECT_TRUE(state.admitted());
}

TEST(ConnectionState, TheGateLetsOnlyHelloPairingPingAndDisconnectThroughUntilAdmitted) {
    const std::vector<ControlMessageType> alwaysThrough = {ControlMessageType::hello,
                                                           ControlMessageType::pairingRequest, ControlMessageType::ping,
                                                           ControlMessageType::disconnect};
    ConnectionState state(gated);
    state.serve(1);
    EXPECT_TRUE(state.gateInForce());
    EXPECT_FALSE(state.admittedUnderGate());
    // Walks the numeric values from 0 to fileOperationResult, so a type numbered above that would
    // not be tried here.
    for (int raw = 0; raw <= static_cast<int>(ControlMessageType::fileOperationResult); ++raw) {
        const auto type = static_cast<ControlMessageType>(raw);
        const bool through = std::find(alwaysThrough.begin(), alwaysThrough.end(), type) != alwaysThrough.end();
        EXPECT_EQ(state.passesAdmissionGate(type), through) << "type " << raw;
    }
    ASSERT_TRUE(state.admit(1));
    EXPECT_TRUE(state.admittedUnderGate());
    for (int raw = 0; raw <= static_cast<int>(ControlMessageType::fileOperationResult); ++raw) {
        EXPECT_TRUE(state.passesAdmissionGate(static_cast<ControlMessageType>(raw))) << "type " << raw;
    }

    ConnectionState open(ungated);
    open.serve(1);
    // admitted() tells only whether admit() was called, while admittedUnderGate() also accepts a
    // host without a gate. Code that decides whether to serve a client needs the second one.
    EXPECT_FALSE(open.admitted());
    EXPECT_TRUE(open.admittedUnderGate()) << "without a gate every connection is let in";
    EXPECT_TRUE(open.passesAdmissionGate(ControlMessageType::startVideo));
}

TEST(ConnectionState, TheServedConnectionIsHeldOnceLetInOrWhileItsRequestIsDecided) {
    // Without the gate the client's activity holds it (ConnectionTakeover), not the admission.
    ConnectionState open(ungated);
    open.serve(1);
    EXPECT_FALSE(open.holds(1));
    EXPECT_FALSE(open.holds(2));

    ConnectionState state(gated);
    state.serve(1);
    EXPECT_FALSE(state.holds(1)) << "not admitted";
    ASSERT_TRUE(state.admit(1));
    EXPECT_TRUE(state.holds(1));
    EXPECT_FALSE(state.holds(0));
    // Replacing the connection drops the hold of generation 1 and gives none to generation 2,
    // which has to earn its own.
    state.serve(2);
    EXPECT_FALSE(state.holds(1));
    EXPECT_FALSE(state.holds(2));
    state.beginDeciding(2);
    EXPECT_TRUE(state.holds(2));
    // The end of deciding may arrive late from a replaced connection; if it were not matched by
    // generation, it would drop the hold of connection 2 while its request is still open.
    state.endDeciding(1);
    EXPECT_TRUE(state.holds(2)) << "another connection's end of deciding";
    state.endDeciding(2);
    EXPECT_FALSE(state.holds(2));
}

TEST(ConnectionState, TheEndOfAConnectionIsNotedOnlyWhileItIsServed) {
    ConnectionState state(ungated);
    state.serve(1);
    EXPECT_FALSE(state.peerClosedCurrent());
    // The result tells whether the generation is the served one; the second argument tells whether
    // the peer closed it. So a transport shutdown returns true here and still leaves
    // peerClosedCurrent() false.
    EXPECT_TRUE(state.noteShutdown(1, false));
    EXPECT_FALSE(state.peerClosedCurrent()) << "a transport shutdown is no peer close";
    EXPECT_FALSE(state.noteShutdown(2, true));
    EXPECT_FALSE(state.peerClosedCurrent());
    EXPECT_TRUE(state.noteShutdown(1, true));
    EXPECT_TRUE(state.peerClosedCurrent());
    state.serve(2);
    EXPECT_FALSE(state.peerClosedCurrent()) << "the close belonged to the replaced connection";
    // A late close report for generation 1 must not mark generation 2 as closed.
    EXPECT_FALSE(state.noteShutdown(1, true));
    EXPECT_FALSE(state.peerClosedCurrent());
}

TEST(ConnectionState, ATicketIsStaleAfterAStopOrAnotherConnection) {
    ConnectionState state(ungated);
    state.serve(1);
    // A ticket holds the generation and the stop epoch at the time of asking; it stays current
    // only while both still match. Taking another ticket does not void it.
    const ConnectionState::JobTicket first = state.ticket();
    EXPECT_EQ(first.generation, 1u);
    EXPECT_TRUE(state.isCurrent(first));
    EXPECT_TRUE(state.isCurrent(state.ticket()));

    state.raiseStopEpoch();
    EXPECT_FALSE(state.isCurrent(first)) << "a stop voids the jobs asked for before it";
    const ConnectionState::JobTicket afterStop = state.ticket();
    EXPECT_TRUE(state.isCurrent(afterStop));

    state.serve(2);
    EXPECT_FALSE(state.isCurrent(afterStop)) << "a job of a replaced connection does nothing";
    EXPECT_TRUE(state.isCurrent(state.ticket()));
}

TEST(ConnectionState, AResetTicketComesAfterItsOwnStop) {
    ConnectionState state(ungated);
    state.serve(1);
    const ConnectionState::JobTicket before = state.ticket();
    // Raises the epoch and returns a ticket that already carries the new value, so the reset voids
    // earlier jobs but not itself. A ticket taken before the raise would be stale at once, as
    // `before` shows.
    const ConnectionState::JobTicket reset = state.raiseStopEpochForTicket();
    EXPECT_FALSE(state.isCurrent(before));
    EXPECT_TRUE(state.isCurrent(reset));
    EXPECT_EQ(reset.generation, 1u);
    // A job asked for after the reset carries the same ticket and runs after it.
    const ConnectionState::JobTicket later = state.ticket();
    EXPECT_EQ(later.generation, reset.generation);
    // Equal tickets mean that the epoch does not order the reset and the later job; both are
    // voided together by the next stop.
    EXPECT_EQ(later.stopEpoch, reset.stopEpoch);
    state.raiseStopEpoch();
    EXPECT_FALSE(state.isCurrent(reset));
    EXPECT_FALSE(state.isCurrent(later));
}

TEST(ConnectionState, TheAdoptionLockIsHeldByOneAtATimeAndApartFromTheFields) {
    ConnectionState state(ungated);
    auto held = state.lockAdoption();
    ASSERT_TRUE(held.owns_lock());
    std::promise<std::uint64_t> seenInside;
    // From here to the join the checks are EXPECTs: an ASSERT that returned early would destroy a
    // thread not yet joined, which ends the program.
    std::thread other([&] {
        const auto adoption = state.lockAdoption();
        seenInside.set_value(state.generation());
    });
    // The fields are read and changed under their own lock meanwhile; the
    // other thread gets in only after this adoption is done.
    state.serve(1);
    EXPECT_EQ(state.generation(), 1u);
    // Must come before the wait on the future, since the other thread sets the value only once it
    // has the adoption lock. As serve(1) is already done, it reads 1 however late it starts.
    held.unlock();
    EXPECT_EQ(seenInside.get_future().get(), 1u);
    other.join();
}

}  // namespace
