/*
 * Takes a pairing request from its verdict to the client's answer and, on approval, to the
 * admission of its connection. Requests the policy leaves open pass the budget and the cool-down,
 * then block in the waiter until the user decides, the time runs out or another thread reports the
 * end of the connection. A refusal is sent first and then recorded, which closes the connection;
 * an approval is sent, then admitted, then recorded. Because the connection can change during the
 * wait, its generation is checked again before an answer is sent.
 */
#include "DidadivuHost/pairing/PairingCoordinator.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "Platform/ComputerName.h"
#include "Support/Uuid.h"

namespace DidadivuHost::Pairing {

namespace HostEvents = DidadivuDiagnostics::HostEvents;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageFields;
using DidadivuProtocol::ControlMessageType;

// Part seconds round up, so 41.2 s reads as 42 and the client is not told to come back too early;
// the floor of 1 keeps a wait of zero from reading as "0 s".
std::string PairingText::rejectUnansweredBudget(Support::Clock::Duration retryAfter) {
    const auto seconds = std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(retryAfter).count());
    return "Too many pairing requests went unanswered; try again in " + std::to_string(seconds) + " s";
}

// Fields are initialised in the order the class declares them, so the clock is moved only into
// unanswered_, the last one to take it. Declaring another user of the clock after it would hand
// that one an emptied pointer.
PairingCoordinator::PairingCoordinator(PairingPolicy policy, Hooks hooks,
                                       DidadivuDiagnostics::EventLinePrinter& printer,
                                       std::shared_ptr<Support::Clock> clock, Support::Clock::Duration responseTimeout)
    : policy_(std::move(policy)),
      hooks_(std::move(hooks)),
      printer_(printer),
      waiter_(clock, responseTimeout),
      cooldown_(clock),
      unanswered_(std::move(clock)) {}

// Without a currentGeneration hook, every connection counts as current.
bool PairingCoordinator::isCurrent(std::uint64_t generation) const {
    return !hooks_.currentGeneration || hooks_.currentGeneration() == generation;
}

// Only the latest decision is kept. A refusal closes the connection here, which is why callers
// send their reject before calling this.
void PairingCoordinator::noteDecision(std::uint64_t generation, bool admitted) {
    decided_ = Decision{generation, admitted};
    if (!admitted && hooks_.closeConnection) hooks_.closeConnection(generation);
}

PairingCoordinator::Outcome PairingCoordinator::answerRepeat(bool admitted) {
    if (hooks_.repeatedRequest) hooks_.repeatedRequest();
    if (admitted && hooks_.sendControl) {
        try {
            sendPairingResponse();
        } catch (...) {
            // The client was answered once already; nothing more to tell.
        }
    }
    return Outcome::repeated;
}

// A repeat is caught before the policy is evaluated, so it cannot prompt the user or touch the
// cool-down. Verdicts that need no user return from the switch; only askUser goes on to the
// budget, the cool-down and the wait, in that order.
PairingCoordinator::Outcome PairingCoordinator::handlePairingRequest(const PairingRequest& request) {
    // Done first, so the summary of a finished spell is printed ahead of this request's own lines.
    reportBudgetRefusals();
    if (decided_ && decided_->generation == request.connectionGeneration) return answerRepeat(decided_->admitted);
    const PairingVerdict verdict = evaluatePairingRequest(policy_, request);
    const std::string deviceName = request.deviceName.value_or(std::string());
    const std::uint64_t generation = request.connectionGeneration;
    // The request identifier stays empty until the user has really been asked; reportStale relies
    // on that to tell whether there is an answer to report on.
    ResultTags tags{std::nullopt, request.presentedFingerprint};

    switch (verdict) {
    // No decision is recorded for an invalid request, so the connection stays open and a corrected
    // request on it is judged afresh.
    case PairingVerdict::invalid: sendPairingReject(PairingText::rejectInvalid); return Outcome::invalid;
    case PairingVerdict::pinMismatch:
        logPairingResult(deviceName, false, PairingText::reasonPinMismatch, tags);
        sendPairingReject(PairingText::rejectPinMismatch);
        noteDecision(generation, false);
        return Outcome::pinMismatch;
    case PairingVerdict::approved: return approvePairing(deviceName, PairingText::reasonApproved, generation, tags);
    case PairingVerdict::blocked:
        logPairingResult(deviceName, false, PairingText::reasonBlocked, tags);
        // Leaving the certificate out next time does not reach the user.
        cooldown_.noteRefusal(request.remoteAddress);
        sendPairingReject(PairingText::rejectBlocked);
        noteDecision(generation, false);
        return Outcome::blocked;
    case PairingVerdict::trusted: return approvePairing(deviceName, PairingText::reasonTrusted, generation, tags);
    case PairingVerdict::askUser: break;
    }

    // Too many requests went unanswered lately, from whatever addresses: the
    // user is not asked again until the window has passed. The refusals are
    // told together once it has.
    if (const auto spentFor = unanswered_.refuseRequest()) {
        sendPairingReject(PairingText::rejectUnansweredBudget(*spentFor));
        noteDecision(generation, false);
        return Outcome::budgetSpent;
    }

    // Being refused here does not renew the period: after a refusal at 0 s, an attempt at 20 s is
    // turned away, yet one at 30 s may ask the user again.
    if (cooldown_.isCoolingDown(request.remoteAddress)) {
        logPairingResult(deviceName, false, PairingText::reasonCooldown, tags);
        sendPairingReject(PairingText::rejectCooldown);
        noteDecision(generation, false);
        return Outcome::cooldown;
    }

    // The line shows the fingerprint that was checked against the certificate
    // when there is one, else the claim, and says which it is.
    // The user answers under the request's identifier: a new random UUID,
    // in upper case.
    const std::string requestId = Support::Uuid::random().string();
    const bool verified = request.presentedFingerprint.has_value();
    // The argument of value_or is evaluated even when a presented fingerprint exists, so a request
    // that gets this far must carry a claimed one.
    const std::string shown = request.presentedFingerprint.value_or(*request.claimedFingerprint);
    // Set only by the announcement callback. When the connection is gone before the announcement,
    // it stays false, and neither the address nor the budget is charged for a prompt nobody saw.
    bool asked = false;
    // The connection counts as held by its request until this returns, so
    // nobody takes its place between the user's approval and its admission.
    setAsking(generation);
    // The destructor clears the mark on every way out, early returns and exceptions included. It
    // runs after the return value is computed, and so after approvePairing has finished.
    struct AskingEnds {
        PairingCoordinator& coordinator;
        ~AskingEnds() { coordinator.setAsking(std::nullopt); }
    } askingEnds{*this};
    // The request is announced only once its answer can be taken, and not
    // at all when its connection is already gone.
    const PairingWaitResult waited = waiter_.waitForDecision(requestId, generation, [&] {
        asked = true;
        printer_.print(HostEvents::pairingRequest(requestId, deviceName, shown, verified, request.remoteAddress));
    });
    if (asked) tags.requestId = requestId;

    switch (waited.end) {
    // A request the user saw that ended without an approval holds its
    // address back, however it ended: a client that hangs up before the
    // answer and asks again does not prompt again.
    case PairingWaitEnd::connectionReplaced:
        logPairingResult(deviceName, false, PairingText::reasonReplaced, tags);
        if (asked) noteUnanswered(request.remoteAddress);
        return Outcome::replaced;
    case PairingWaitEnd::connectionClosed:
        logPairingResult(deviceName, false, PairingText::reasonClosed, tags);
        if (asked) noteUnanswered(request.remoteAddress);
        return Outcome::closed;
    case PairingWaitEnd::answered:
        // A decision for a connection that has since been replaced
        // reaches nobody.
        if (!isCurrent(generation)) {
            // A late rejection still holds the address back, while a late approval leaves the
            // device free to ask again on its new connection.
            if (waited.decision != true) cooldown_.noteRefusal(request.remoteAddress);
            return reportStale(deviceName, tags);
        }
        if (waited.decision == true) return approvePairing(deviceName, PairingText::reasonApproved, generation, tags);
        logPairingResult(deviceName, false, PairingText::reasonRejected, tags);
        cooldown_.noteRefusal(request.remoteAddress);
        sendPairingReject(PairingText::rejectRejected);
        noteDecision(generation, false);
        return Outcome::rejected;
    case PairingWaitEnd::timedOut:
    case PairingWaitEnd::cancelled: break;
    }
    logPairingResult(deviceName, false, PairingText::reasonTimeout, tags);
    // A cancelled wait is logged and answered like a time-out, but only a real time-out counts
    // against the address and the budget.
    if (waited.end == PairingWaitEnd::timedOut) noteUnanswered(request.remoteAddress);
    // sendControl reaches whichever connection is current, so without this check the reject could
    // go to a newer client.
    if (!isCurrent(generation)) return Outcome::stale;
    sendPairingReject(PairingText::rejectTimedOut);
    noteDecision(generation, false);
    return Outcome::timeout;
}

bool PairingCoordinator::isAskingUser(std::uint64_t connection) const {
    std::lock_guard lock(askingMutex_);
    return asking_ == connection;
}

// Generations grow, so only a smaller one is outdated: with 5 now current, a mark for 4 is dropped
// and a mark for 5 stays.
void PairingCoordinator::connectionReplaced(std::uint64_t current) {
    {
        std::lock_guard lock(askingMutex_);
        if (asking_ && *asking_ < current) asking_.reset();
    }
    waiter_.connectionReplaced(current);
    reportBudgetRefusals();
}

void PairingCoordinator::cancelPendingRequests() {
    waiter_.cancelAll();
    reportBudgetRefusals(true);
}

void PairingCoordinator::noteUnanswered(const std::string& remoteAddress) {
    cooldown_.noteRefusal(remoteAddress);
    unanswered_.noteUnanswered();
}

void PairingCoordinator::reportBudgetRefusals(bool hostStopping) {
    const auto refused = unanswered_.takeRefusedCount(hostStopping);
    if (!refused) return;
    const auto windowSeconds = std::chrono::duration_cast<std::chrono::seconds>(unanswered_.window()).count();
    printer_.print(HostEvents::pairingRequestsRefused(static_cast<std::int64_t>(*refused),
                                                      static_cast<std::int64_t>(unanswered_.budget()), windowSeconds));
}

// Compared for equality, because an older connection may close after a newer one has taken over
// and must not clear the newer one's mark.
void PairingCoordinator::connectionClosed(std::uint64_t connection) {
    {
        std::lock_guard lock(askingMutex_);
        if (asking_ == connection) asking_.reset();
    }
    waiter_.connectionClosed(connection);
}

// A plain overwrite is enough: requests follow one another on the poll queue, so one clears its
// mark before the next sets its own.
void PairingCoordinator::setAsking(std::optional<std::uint64_t> connection) {
    std::lock_guard lock(askingMutex_);
    asking_ = connection;
}

PairingCoordinator::Outcome PairingCoordinator::reportStale(const std::string& deviceName, const ResultTags& tags) {
    // Nobody was asked (a trusted device, no approval required): nothing to tell.
    if (!tags.requestId) return Outcome::stale;
    // Recorded so that a further answer under the same identifier is also told that the connection
    // was replaced.
    waiter_.noteEndedByConnection(*tags.requestId, PairingWaitEnd::connectionReplaced);
    logPairingResult(deviceName, false, PairingText::reasonReplaced, tags);
    printer_.print(HostEvents::pairingResponseIgnored(*tags.requestId, HostEvents::pairingConnectionReplacedMessage));
    return Outcome::stale;
}

// The response is sent before the admission, so the client has it ahead of whatever afterAdmission
// sends.
PairingCoordinator::Outcome PairingCoordinator::approvePairing(const std::string& deviceName, std::string_view reason,
                                                               std::uint64_t generation, const ResultTags& tags) {
    // The answer would reach a newer connection.
    if (!isCurrent(generation)) return reportStale(deviceName, tags);
    try {
        if (!hooks_.sendControl) throw std::runtime_error("no transport for the pairing response");
        sendPairingResponse();
    } catch (...) {
        printer_.print(
            HostEvents::pairingResponseSendFailed(DidadivuSecurity::errorDescription(std::current_exception())));
        // Neither admitted nor recorded as decided, so a new request on the same connection is
        // handled from the start.
        return Outcome::responseFailed;
    }
    // The hook checks the generation once more under the session's lock, since the connection may
    // have been replaced while the response was being sent. Without the hook nobody is admitted.
    const bool admitted = hooks_.admitConnection ? hooks_.admitConnection(generation) : false;
    if (!admitted) return reportStale(deviceName, tags);
    noteDecision(generation, true);
    printer_.print(HostEvents::pairingAccepted(deviceName));
    logPairingResult(deviceName, true, reason, tags);
    if (hooks_.afterAdmission) hooks_.afterAdmission(policy_.gateInForce());
    // The outcome is read back from the reason text, so the trusted case must pass reasonTrusted
    // itself.
    return reason == PairingText::reasonTrusted ? Outcome::trusted : Outcome::approved;
}

// Lets a failed send through to its callers, which also check for an empty hook, because they
// differ: approvePairing reports the failure and answerRepeat swallows it.
void PairingCoordinator::sendPairingResponse() {
    ControlMessageFields fields;
    fields.type = ControlMessageType::pairingResponse;
    fields.deviceName = Platform::computerName();
    fields.message = std::string(PairingText::responseMessage);
    fields.accepted = true;
    hooks_.sendControl(ControlMessage(std::move(fields)));
}

// A failed send, or a missing hook, ends as an event line and not as an exception, so the caller
// still goes on to record the refusal and close the connection.
void PairingCoordinator::sendPairingReject(std::string_view reason) {
    try {
        if (!hooks_.sendControl) throw std::runtime_error("no transport for the pairing reject");
        ControlMessageFields fields;
        fields.type = ControlMessageType::pairingReject;
        fields.reason = std::string(reason);
        hooks_.sendControl(ControlMessage(std::move(fields)));
    } catch (...) {
        printer_.print(
            HostEvents::pairingRejectSendFailed(DidadivuSecurity::errorDescription(std::current_exception())));
    }
}

void PairingCoordinator::respondToPairing(const std::string& requestId, bool approve) {
    if (waiter_.respondToPairing(requestId, approve)) return;
    // An answer that comes after its request's connection went away says so,
    // rather than reading as an answer that was lost.
    std::string_view message = HostEvents::noPendingPairingRequestMessage;
    // The fallback value answered merely selects the default branch, which keeps the general
    // message for an identifier with no recorded connection end.
    switch (waiter_.endedByConnection(requestId).value_or(PairingWaitEnd::answered)) {
    case PairingWaitEnd::connectionReplaced: message = HostEvents::pairingConnectionReplacedMessage; break;
    case PairingWaitEnd::connectionClosed: message = HostEvents::pairingConnectionClosedMessage; break;
    default: break;
    }
    printer_.print(HostEvents::pairingResponseIgnored(requestId, message));
}

void PairingCoordinator::logPairingResult(const std::string& deviceName, bool approved, std::string_view reason,
                                          const ResultTags& tags) {
    // These views borrow the strings in tags, which outlive the print call, so no copies are
    // needed.
    std::optional<std::string_view> requestId, fingerprint;
    if (tags.requestId) requestId = *tags.requestId;
    if (tags.fingerprint) fingerprint = *tags.fingerprint;
    printer_.print(HostEvents::pairingResult(deviceName, approved, reason, requestId, fingerprint));
}

}  // namespace DidadivuHost::Pairing
