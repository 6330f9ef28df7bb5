#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuDiagnostics/HostEventFields.h"
#include "DidadivuHost/pairing/PairingCooldown.h"
#include "DidadivuHost/pairing/PairingDecisionWaiter.h"
#include "DidadivuHost/pairing/PairingPolicy.h"
#include "DidadivuHost/pairing/UnansweredRequestBudget.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "Support/Clock.h"

namespace DidadivuHost::Pairing {

// The texts of the outcomes.
namespace PairingText {
// The reasons of the result line (shared with the application that reads them).
inline constexpr std::string_view reasonPinMismatch = DidadivuDiagnostics::HostEvents::PairingReason::pinMismatch;
inline constexpr std::string_view reasonApproved = DidadivuDiagnostics::HostEvents::PairingReason::approved;
inline constexpr std::string_view reasonBlocked = DidadivuDiagnostics::HostEvents::PairingReason::blocked;
inline constexpr std::string_view reasonTrusted = DidadivuDiagnostics::HostEvents::PairingReason::trusted;
inline constexpr std::string_view reasonRejected = DidadivuDiagnostics::HostEvents::PairingReason::rejected;
inline constexpr std::string_view reasonTimeout = DidadivuDiagnostics::HostEvents::PairingReason::timeout;
inline constexpr std::string_view reasonReplaced = DidadivuDiagnostics::HostEvents::PairingReason::replaced;
inline constexpr std::string_view reasonClosed = DidadivuDiagnostics::HostEvents::PairingReason::closed;
inline constexpr std::string_view reasonCooldown = DidadivuDiagnostics::HostEvents::PairingReason::cooldown;
inline constexpr std::string_view rejectInvalid = "Invalid pairing request";
inline constexpr std::string_view rejectPinMismatch = "PIN mismatch";
inline constexpr std::string_view rejectBlocked = "Device is blocked";
inline constexpr std::string_view rejectRejected = "Pairing rejected";
inline constexpr std::string_view rejectTimedOut = "Pairing approval timed out";
inline constexpr std::string_view rejectCooldown = "Pairing was refused recently; try again later";
inline constexpr std::string_view responseMessage = "Pairing accepted";
// The reject while too many requests went unanswered: "Too many pairing
// requests went unanswered; try again in 42 s" (whole seconds, rounded up).
std::string rejectUnansweredBudget(Support::Clock::Duration retryAfter);
}  // namespace PairingText

// Runs pairing requests: decides, asks the user through the event line
// "didadivu_pairing_request" and waits for pairingRespond, answers the client
// (PAIRING_RESPONSE with the computer name, or PAIRING_REJECT with the
// reason) and admits the connection through the session's hooks, and writes
// the result lines. The session's dispatch hands it each PAIRING_REQUEST;
// the user's decision (pairingRespond), the host's stop and the end of the
// asking connection come to it straight from their threads.
//
// Threads: a request runs on the poll queue and may wait there for the
// user's decision; the decision and the cancel come from the standard-input
// queue, the end of a connection from the server's event thread. Its hooks
// are called with none of its locks held.
//
// A request is tied to the connection it came on. Its wait ends as soon as
// that connection is replaced or closes (connectionReplaced,
// connectionClosed, told by the session from the server's thread): the
// result line says "replaced" or "closed", nothing is sent, and the poll
// queue goes on with the next connection at once. A decision that still
// comes for such a request admits nobody and is answered with
// "didadivu_pairing_response_ignored" saying that its connection is gone (so
// the application records no trust for a device that never got in).
//
// A connection gets one pairing decision: after a refusal (pin mismatch,
// blocked, rejected, timed out, cool-down) the reject is sent and the
// connection is closed; a later PAIRING_REQUEST of a connection that had its
// decision prints nothing and changes nothing (an admitted one is sent its
// PAIRING_RESPONSE again).
//
// After a blocked answer, or once a request the user was asked about ended
// without an approval (rejected, timed out, its connection closed or
// replaced), the asking address may not ask the user again for 30 seconds:
// such requests get the result "cooldown" and PAIRING_REJECT without a
// request line.
//
// Requests put before the user that end without the user's answer (closed,
// replaced, timed out) use the unanswered-request budget across all
// addresses (UnansweredRequestBudget: 5 a minute). While it is spent, every
// request that would ask the user (a device without a trusted certificate)
// is refused at once with the reject "Too many pairing requests went
// unanswered; try again in N s", before the address's cool-down is looked
// at, and without a result line of its own: once the spell is over (seen at
// the next request or connection, or when the host stops) one line,
// "didadivu_pairing_requests_refused", says how many were refused. Trusted,
// blocked and pinned devices and hosts that need no approval are decided as
// before; requests the user answered use none of the budget.
class PairingCoordinator {
public:
    struct Hooks {
        // Sends PAIRING_RESPONSE or PAIRING_REJECT to the current connection;
        // throws when it cannot be sent. Empty: every send fails.
        std::function<void(const DidadivuProtocol::ControlMessage& message)> sendControl;
        // Under the session's lock: when `generation` is the current connection,
        // marks it admitted and returns true; otherwise false.
        std::function<bool(std::uint64_t generation)> admitConnection;
        // The connection that is current now.
        std::function<std::uint64_t()> currentGeneration;
        // After an admission: start the clipboard push (only when the gate is
        // in force: `gateInForce`), then send the monitor list.
        std::function<void(bool gateInForce)> afterAdmission;
        // Closes the connection `generation` after its refusal was sent
        // (nothing when another connection is current).
        std::function<void(std::uint64_t generation)> closeConnection;
        // A request of a connection that had its decision already: counted,
        // not printed.
        std::function<void()> repeatedRequest;
    };

    enum class Outcome {
        invalid,
        pinMismatch,
        approved,
        trusted,
        blocked,
        rejected,
        timeout,
        responseFailed,
        stale,        // a decision came, but the connection was no longer current
        replaced,     // the wait ended because a newer connection took over
        closed,       // the wait ended because the connection closed
        cooldown,     // refused without asking (the address was refused recently)
        budgetSpent,  // refused without asking (too many requests went unanswered lately)
        repeated,     // the connection had its decision already
    };

    PairingCoordinator(PairingPolicy policy, Hooks hooks, DidadivuDiagnostics::EventLinePrinter& printer,
                       std::shared_ptr<Support::Clock> clock = Support::SystemClock::shared(),
                       Support::Clock::Duration responseTimeout = PairingDecisionWaiter::defaultTimeout);

    // Decides one request; returns once the client was answered (up to the
    // response time-out while the user is asked). Never throws.
    Outcome handlePairingRequest(const PairingRequest& request);
    // pairingRespond: hands the decision to the waiting request, or writes
    // "didadivu_pairing_response_ignored" when none waits under that identifier.
    void respondToPairing(const std::string& requestId, bool approve);
    // The host is stopping: a waiting request ends at once as timed out.
    // The refusals of an unanswered-request spell not yet told are told now.
    void cancelPendingRequests();
    // The connection `current` became current: requests of older ones end.
    // The refusals of an unanswered-request spell that is over are told.
    void connectionReplaced(std::uint64_t current);
    // The connection `connection` closed: its request ends.
    void connectionClosed(std::uint64_t connection);
    // Whether a request of the connection `connection` is before the user
    // now: from just before it is announced until the client has its answer
    // and, if approved, the connection is admitted.
    bool isAskingUser(std::uint64_t connection) const;

private:
    // What a result line names besides the outcome: the request the user was
    // asked about, if any, and the presented certificate's fingerprint.
    struct ResultTags {
        std::optional<std::string> requestId;
        std::optional<std::string> fingerprint;
    };
    void setAsking(std::optional<std::uint64_t> connection);
    Outcome approvePairing(const std::string& deviceName, std::string_view reason, std::uint64_t generation,
                           const ResultTags& tags);
    void sendPairingResponse();
    void sendPairingReject(std::string_view reason);
    void logPairingResult(const std::string& deviceName, bool approved, std::string_view reason,
                          const ResultTags& tags);
    bool isCurrent(std::uint64_t generation) const;
    // A request the user was asked about ended without the user's answer.
    void noteUnanswered(const std::string& remoteAddress);
    // Prints "didadivu_pairing_requests_refused" for the spell of the
    // unanswered-request budget that is over (or any, when the host stops).
    void reportBudgetRefusals(bool hostStopping = false);
    // The connection `generation` got its decision; a refused one is closed.
    void noteDecision(std::uint64_t generation, bool admitted);
    // A repeat of a connection that had its decision: an admitted one gets
    // its PAIRING_RESPONSE again, quietly.
    Outcome answerRepeat(bool admitted);
    // The decision reached a connection that is gone: the result line says
    // so and the user learns the answer reached nobody.
    Outcome reportStale(const std::string& deviceName, const ResultTags& tags);

    const PairingPolicy policy_;
    const Hooks hooks_;
    DidadivuDiagnostics::EventLinePrinter& printer_;
    PairingDecisionWaiter waiter_;
    // The connection whose request is before the user (see isAskingUser).
    mutable std::mutex askingMutex_;
    std::optional<std::uint64_t> asking_;
    PairingCooldown cooldown_;
    UnansweredRequestBudget unanswered_;
    // The connection that had its decision last and whether it was admitted;
    // only requests (on the poll queue) read and write it.
    struct Decision {
        std::uint64_t generation = 0;
        bool admitted = false;
    };
    std::optional<Decision> decided_;
};

}  // namespace DidadivuHost::Pairing
