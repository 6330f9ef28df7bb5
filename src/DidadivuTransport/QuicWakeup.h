#pragma once

namespace DidadivuTransport {

// An eventfd that wakes the endpoint's I/O thread from its poll. Shared by
// everything that queues work for the thread; it stays valid (and harmless
// to signal) after the thread has ended.
class QuicWakeup {
public:
    QuicWakeup();  // throws TransportError::msquicUnavailable
    ~QuicWakeup();
    QuicWakeup(const QuicWakeup&) = delete;
    QuicWakeup& operator=(const QuicWakeup&) = delete;

    int fd() const { return fd_; }
    void wake();
    void drain();

private:
    int fd_ = -1;
};

}  // namespace DidadivuTransport
