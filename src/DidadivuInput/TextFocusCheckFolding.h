#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Support/Clock.h"
#include "Support/Uuid.h"

namespace DidadivuInput {

// Folds the text-focus checks that clicks and key releases ask for. One
// check waits at a time; a request while it waits folds into it, brings its
// session ID and moves the check to `delay` after itself, so the check always
// runs `delay` after the latest input it stands for. A request of a newer
// connection takes the waiting check over; one of an older connection is
// dropped.
class TextFocusCheckFolding {
public:
    // Runs a job after a delay (a SerialQueue's `after` in the server).
    using Scheduler = std::function<void(Support::Clock::Duration delay, std::function<void()> job)>;
    // The check itself, for the session ID and connection it stands for.
    using Check = std::function<void(const Support::Uuid& sessionID, std::uint64_t generation)>;

    TextFocusCheckFolding(std::shared_ptr<Support::Clock> clock, Support::Clock::Duration delay, Scheduler schedule,
                          Check check);
    TextFocusCheckFolding(const TextFocusCheckFolding&) = delete;
    TextFocusCheckFolding& operator=(const TextFocusCheckFolding&) = delete;

    // An input of connection `generation` asks for a check.
    void request(std::uint64_t generation, const Support::Uuid& sessionID);

private:
    struct Pending {
        std::uint64_t generation = 0;
        Support::Uuid sessionID;
        Support::Clock::TimePoint dueAt;
    };

    // The scheduled job: runs the check when it is due, or waits again
    // until the latest input's delay has passed.
    void runWhenDue();

    const std::shared_ptr<Support::Clock> clock_;
    const Support::Clock::Duration delay_;
    const Scheduler schedule_;
    const Check check_;
    std::mutex mutex_;
    std::optional<Pending> pending_;
};

}  // namespace DidadivuInput
