/*
 * Runs a sound server connection on a background loop thread and turns its asynchronous answers
 * into blocking waits. A caller takes Lock, starts a request and sleeps in waitFor() or
 * waitUntil(); callbacks on the loop thread change the shared state and call signal(), which makes
 * the waiter test its condition again. Sleeping releases the lock, so callbacks can run meanwhile.
 * Teardown stops the thread first, then drops the context and last the loop it was created on.
 */
#include "Platform/PulseAudioContext.h"

#include <pulse/pulseaudio.h>

#include "Platform/AudioServiceError.h"

namespace Platform {

namespace {

bool contextBroken(pa_context* context) {
    const auto state = pa_context_get_state(context);
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

struct TimerState {
    PulseAudioContext* owner = nullptr;
    bool fired = false;
};

void onTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* timer = static_cast<TimerState*>(userdata);
    timer->fired = true;
    timer->owner->signal();
}

// A time event on the loop that wakes the waiter when the time-out passes.
class TimeoutEvent {
public:
    // Needs the loop lock, as it adds an event to the running loop. A time-out of 5000 ms becomes
    // 5,000,000 microseconds from now.
    TimeoutEvent(PulseAudioContext& owner, std::chrono::milliseconds timeout) {
        state_.owner = &owner;
        const pa_usec_t micros = static_cast<pa_usec_t>(timeout.count()) * 1000;
        event_ = pa_context_rttime_new(owner.context(), pa_rtclock_now() + micros, onTimer, &state_);
        api_ = pa_threaded_mainloop_get_api(owner.mainloop());
    }
    ~TimeoutEvent() {
        if (event_) api_->time_free(event_);
    }
    // The loop keeps the address of state_, so the object must stay where it was built.
    TimeoutEvent(const TimeoutEvent&) = delete;
    TimeoutEvent& operator=(const TimeoutEvent&) = delete;

    bool fired() const { return state_.fired; }

private:
    TimerState state_;
    pa_time_event* event_ = nullptr;
    pa_mainloop_api* api_ = nullptr;
};

struct OperationDeleter {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};

}  // namespace

void PulseAudioContext::LoopDeleter::operator()(pa_threaded_mainloop* loop) const { pa_threaded_mainloop_free(loop); }

void PulseAudioContext::ContextDeleter::operator()(pa_context* context) const {
    pa_context_disconnect(context);
    pa_context_unref(context);
}

PulseAudioContext::Lock::Lock(PulseAudioContext& context) : loop_(context.mainloop()) {
    pa_threaded_mainloop_lock(loop_);
}

PulseAudioContext::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_); }

PulseAudioContext::PulseAudioContext(const PulseAudioServer& server) : timeout_(server.timeout) {
    loop_.reset(pa_threaded_mainloop_new());
    if (!loop_) throw AudioServiceError(AudioServiceError::Kind::connectionFailed, "cannot create the main loop");
    context_.reset(pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), server.clientName.c_str()));
    if (!context_) throw AudioServiceError(AudioServiceError::Kind::connectionFailed, "cannot create the context");
    // Set before connecting, so that the first state changes already wake the waiter.
    pa_context_set_state_callback(
        context_.get(), [](pa_context*, void* self) { static_cast<PulseAudioContext*>(self)->signal(); }, this);
    if (pa_context_connect(context_.get(), server.server.empty() ? nullptr : server.server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        throw AudioServiceError(AudioServiceError::Kind::connectionFailed, lastError());
    }
    if (pa_threaded_mainloop_start(loop_.get()) < 0) {
        throw AudioServiceError(AudioServiceError::Kind::connectionFailed, "cannot start the main loop");
    }
    running_ = true;
    try {
        Lock lock(*this);
        waitUntil([this] { return pa_context_get_state(context_.get()) == PA_CONTEXT_READY; });
    } catch (const AudioServiceError& error) {
        // The destructor does not run when the constructor throws, so the thread is stopped here
        // before the members are freed. The Lock ended with the try block, as stopping with the
        // lock held would deadlock. A time-out also leaves as connectionFailed.
        stopLoop();
        throw AudioServiceError(AudioServiceError::Kind::connectionFailed, error.detail());
    }
}

// running_ makes a second call harmless, which the destructor relies on after an explicit stop.
void PulseAudioContext::stopLoop() {
    if (running_) pa_threaded_mainloop_stop(loop_.get());
    running_ = false;
}

PulseAudioContext::~PulseAudioContext() {
    stopLoop();
    // With the loop stopped nothing else touches the context.
    if (context_) pa_context_set_state_callback(context_.get(), nullptr, nullptr);
    context_.reset();
    loop_.reset();
}

void PulseAudioContext::signal() { pa_threaded_mainloop_signal(loop_.get(), 0); }

std::string PulseAudioContext::lastError() const { return pa_strerror(pa_context_errno(context_.get())); }

void PulseAudioContext::waitUntil(const std::function<bool()>& done) {
    TimeoutEvent timeout(*this, timeout_);
    // The condition is tested first, so a result that is already there wins over a time-out. The
    // loop is needed because signals from unrelated callbacks wake this waiter too.
    while (!done()) {
        if (contextBroken(context_.get())) {
            throw AudioServiceError(AudioServiceError::Kind::connectionFailed, lastError());
        }
        if (timeout.fired()) throw AudioServiceError(AudioServiceError::Kind::timedOut, {});
        pa_threaded_mainloop_wait(loop_.get());
    }
}

void PulseAudioContext::waitFor(pa_operation* raw, const char* what) {
    std::unique_ptr<pa_operation, OperationDeleter> operation(raw);
    if (!operation)
        throw AudioServiceError(AudioServiceError::Kind::operationFailed, std::string(what) + ": " + lastError());
    try {
        waitUntil([&] { return pa_operation_get_state(operation.get()) != PA_OPERATION_RUNNING; });
    } catch (...) {
        // Replies usually live on the caller's stack, so the callback must be cut off before the
        // exception unwinds that frame.
        pa_operation_cancel(operation.get());
        throw;
    }
}

}  // namespace Platform
