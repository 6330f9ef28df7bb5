#pragma once

#include "Support/UniqueFd.h"

namespace DidadivuCapture {

// Lets a capture thread sleep until its screen stream reports a change on
// the stream's descriptor (the X connection, where DAMAGE notifications
// arrive), or until another thread wakes it. A wake that comes before the
// wait is kept: the next wait returns at once.
class ScreenChangeWaiter {
public:
    enum class Outcome { changed, woken };

    ScreenChangeWaiter();

    // False when the waiter could not be made (no descriptor left): then
    // nobody can wake a wait, and callers must not wait.
    bool isUsable() const { return wakeFd_.valid(); }

    // Blocks until `descriptor` has input (or an error or hang-up: the reader
    // finds out when it reads) or wake() was called. Returns `woken` when
    // both happened, and consumes the wake.
    Outcome wait(int descriptor);

    // Ends the current or the next wait. Safe from any thread.
    void wake() noexcept;

private:
    Support::UniqueFd wakeFd_;
};

}  // namespace DidadivuCapture
