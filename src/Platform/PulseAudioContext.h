#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace Platform {

// Where to find the sound server: an empty server string means the usual
// lookup ($PULSE_SERVER, then $XDG_RUNTIME_DIR/pulse/native). The server is
// never spawned.
struct PulseAudioServer {
    std::string server;
    std::string clientName = "Didadivu";
    std::chrono::milliseconds timeout{5000};
};

// One connection to the sound server with its own threaded main loop. The
// constructor connects and throws AudioServiceError when the server does not
// answer. Calls on the context happen with the loop locked (Lock); callbacks
// run on the loop's thread with the lock held and wake waiters with signal().
class PulseAudioContext {
public:
    explicit PulseAudioContext(const PulseAudioServer& server);
    ~PulseAudioContext();
    PulseAudioContext(const PulseAudioContext&) = delete;
    PulseAudioContext& operator=(const PulseAudioContext&) = delete;

    class Lock {
    public:
        explicit Lock(PulseAudioContext& context);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    pa_context* context() const { return context_.get(); }
    pa_threaded_mainloop* mainloop() const { return loop_.get(); }

    // With the lock held: waits until `done` is true. Throws AudioServiceError
    // when the connection fails or the time-out passes first.
    void waitUntil(const std::function<bool()>& done);
    // With the lock held: takes ownership of `operation` and waits until it
    // has finished. A null operation is a refused request and throws.
    void waitFor(pa_operation* operation, const char* what);
    // From a callback: wakes the waiter.
    void signal();
    // Text of the connection's last error.
    std::string lastError() const;
    // Stops the loop's thread (without the lock held); no callback runs
    // afterwards. The destructor does it too.
    void stopLoop();

private:
    struct LoopDeleter {
        void operator()(pa_threaded_mainloop* loop) const;
    };
    struct ContextDeleter {
        void operator()(pa_context* context) const;
    };

    std::chrono::milliseconds timeout_;
    std::unique_ptr<pa_threaded_mainloop, LoopDeleter> loop_;
    std::unique_ptr<pa_context, ContextDeleter> context_;
    bool running_ = false;
};

}  // namespace Platform
