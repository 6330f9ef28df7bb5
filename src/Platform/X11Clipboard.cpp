/*
 * Owns and reads an X selection as text on one thread, which handles the X traffic once the
 * constructor is done. Public calls pass a job to that thread through run() and wait for its
 * answer; only the change counter is read directly. Between jobs loop() handles events and sleeps
 * until the X socket or the eventfd wakes it. own() takes the selection and serve() answers other
 * clients, while read() asks a foreign owner through convert(). Jobs wait with waitFor(), which
 * keeps handling other clients' events meanwhile.
 */
#include "Platform/X11Clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/X11Connection.h"
#include "Platform/X11ErrorTrap.h"
#include "Platform/X11WatchedConnection.h"
#include "Support/Utf8.h"

namespace Platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A requestor that takes no chunk for this long loses its transfer, which frees the slot.
constexpr auto transferIdleLimit = std::chrono::seconds(5);
// While this many are under way, further requests for large text are refused.
constexpr std::size_t maxTransfers = 8;

// Latin-1 bytes equal the code points, so two UTF-8 bytes are enough: 0xE9 becomes 0xC3 0xA9.
std::string latin1ToUtf8(const unsigned char* data, std::size_t size) {
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char b = data[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// Characters beyond Latin-1 become '?'.
std::string utf8ToLatin1(const std::string& valid) {
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto b = static_cast<unsigned char>(valid[i]);
        // The input is valid UTF-8, so the lead byte alone gives the length of the sequence.
        const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (length == 1) {
            out.push_back(static_cast<char>(b));
        } else if (length == 2 && i + 1 < valid.size() && b <= 0xC3) {
            // Lead bytes 0xC2 and 0xC3 cover U+0080 to U+00FF: 0xC3 0xA9 gives 3 << 6 | 0x29,
            // which is 0xE9.
            out.push_back(static_cast<char>(((b & 0x1F) << 6) | (static_cast<unsigned char>(valid[i + 1]) & 0x3F)));
        } else {
            out.push_back('?');
        }
        i += length;
    }
    return out;
}

}  // namespace

// The mutex guards `jobs` and `stopping`. The X fields are set before the thread starts and belong
// to it from then on, so they need no lock.
struct X11Clipboard::Impl {
    // One large reply being sent in chunks (INCR), identified by requestor and property. It has
    // its own copy of the text, so a later setText() does not change what is being sent.
    struct Transfer {
        Window requestor = 0;
        Atom property = 0;
        Atom type = 0;
        std::string data;
        // Bytes already sent; once it equals the size of the data, the next chunk is the empty one
        // that ends the transfer.
        std::size_t offset = 0;
        SteadyClock::time_point lastActivity;
    };

    // Declared before `dpy`, which is initialised from it.
    std::unique_ptr<X11WatchedConnection> connection;
    Display* dpy;
    Window window = 0;
    Atom selection = 0, targets = 0, utf8 = 0, incr = 0, receiveProperty = 0, timestampProperty = 0;
    int xfixesEventBase = 0;
    // Atomic because changeCount() reads it from other threads without a job.
    std::atomic<std::int64_t> changeCount{0};
    bool closed = false;  // the thread is ending: no more X requests
    std::size_t chunkBytes = incrementalChunkBytes;

    // Owned by the clipboard thread.
    bool owned = false;
    // No value while `owned` means a cleared clipboard, as opposed to one that holds an empty
    // string.
    std::optional<std::string> ownedText;
    // Server time at which the selection was taken; serve() refuses requests dated before it.
    Time ownedSince = CurrentTime;
    std::vector<Transfer> transfers;

    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    int wakeFd = -1;
    std::thread thread;

    explicit Impl(std::unique_ptr<X11WatchedConnection> c) : connection(std::move(c)), dpy(connection->display()) {}

    // The server has gone away.
    bool lost() const { return connection->isLost(); }

    // ---- thread plumbing

    template <typename F>
    auto run(F f) -> decltype(f()) {
        using R = decltype(f());
        // On the clipboard thread the job runs at once; queueing it and waiting would block the
        // thread on itself.
        if (std::this_thread::get_id() == thread.get_id()) return f();
        // std::function needs a copyable callable and a packaged_task can only be moved, hence the
        // shared pointer. The future also carries an exception of the job back to the caller.
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        std::future<R> result = task->get_future();
        {
            std::lock_guard lock(mutex);
            jobs.emplace_back([task] { (*task)(); });
        }
        wake();
        return result.get();
    }

    // Several wakes before a drain add up in the eventfd and end one sleep. The result can be
    // ignored: a write that would block means that a wake is already pending.
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(wakeFd, &one, sizeof one);
    }

    void loop() {
        for (;;) {
            std::deque<std::function<void()>> ready;
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
                // Swapped out so that the jobs run without the mutex and other threads can queue
                // more meanwhile.
                ready.swap(jobs);
            }
            for (auto& job : ready) job();
            if (lost()) {
                // The server is gone: jobs still run (and find nothing) until the end.
                pollfd fd{wakeFd, POLLIN, 0};
                if (poll(&fd, 1, -1) < 0 && errno != EINTR) break;
                drainWake();
                continue;
            }
            // Xlib may already have read events from the socket, which poll would not report. Its
            // queue is therefore emptied before sleeping.
            while (XPending(dpy) > 0) {
                XEvent event;
                XNextEvent(dpy, &event);
                handle(event);
            }
            expireTransfers();
            // Requests still in Xlib's buffer would otherwise wait there while the thread sleeps.
            XFlush(dpy);
            pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wakeFd, POLLIN, 0}};
            // With transfers open the thread wakes at least once a second to drop idle ones;
            // otherwise it sleeps until something happens.
            const int timeout = transfers.empty() ? -1 : 1000;
            if (poll(fds, 2, timeout) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) drainWake();
        }
        // Jobs that came in while stopping still get their (empty) answer.
        closed = true;
        std::deque<std::function<void()>> rest;
        {
            std::lock_guard lock(mutex);
            rest.swap(jobs);
        }
        for (auto& job : rest) job();
    }

    // Reading sets the eventfd's counter back to zero; without it the next poll would return at
    // once.
    void drainWake() const {
        std::uint64_t value = 0;
        [[maybe_unused]] auto got = ::read(wakeFd, &value, sizeof value);
    }

    // Waits for an event that `match` accepts, handling every event on the
    // way; nullopt when the deadline passes or the connection fails.
    std::optional<XEvent> waitFor(const std::function<bool(const XEvent&)>& match, SteadyClock::time_point deadline) {
        for (;;) {
            while (!lost() && XPending(dpy) > 0) {
                XEvent event;
                XNextEvent(dpy, &event);
                // Handled before it is matched, so the state and the change counter already
                // reflect the event when the caller gets it.
                handle(event);
                if (match(event)) return event;
            }
            if (lost()) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0) return std::nullopt;
            // Only the X socket is watched: new jobs stay queued until the current one is done.
            pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return std::nullopt;
        }
    }

    // ---- events

    void handle(const XEvent& event) {
        if (event.type == xfixesEventBase + XFixesSelectionNotify) {
            const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            // Counts our own changes too, and also an owner whose window or connection has gone,
            // as the constructor selects those events.
            if (notify.selection == selection) ++changeCount;
            return;
        }
        switch (event.type) {
        case SelectionRequest: serve(event.xselectionrequest); break;
        case SelectionClear:
            // Another client has taken the selection, so the text is no longer ours to offer.
            if (event.xselectionclear.selection == selection && event.xselectionclear.window == window) {
                owned = false;
                ownedText.reset();
            }
            break;
        case PropertyNotify:
            // A requestor deletes the property once it has read a chunk, which is the signal to
            // send the next. Deletions on our own window belong to the reading side.
            if (event.xproperty.state == PropertyDelete && event.xproperty.window != window) {
                continueTransfer(event.xproperty.window, event.xproperty.atom);
            }
            break;
        default: break;
        }
    }

    // ---- owner side

    void serve(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = dpy;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        // None tells the requestor that it was refused. It stays so for an unknown target, a
        // cleared clipboard, an outdated request or too many transfers.
        reply.property = None;
        reply.time = request.time;
        // Old clients may leave the property out; by convention the target then names it.
        const Atom property = request.property == None ? request.target : request.property;
        const bool current = request.time == CurrentTime || request.time >= ownedSince;
        // The requestor's window belongs to another client and can vanish at any time, which makes
        // the requests below fail.
        X11ErrorTrap trap(dpy);
        if (request.selection == selection && owned && current) {
            if (request.target == targets) {
                // Xlib takes format 32 data as an array of long, even where long has 64 bits.
                std::vector<long> atoms{static_cast<long>(targets)};
                // A cleared clipboard offers TARGETS alone, so readers learn that there is no
                // text.
                if (ownedText) {
                    atoms.push_back(static_cast<long>(utf8));
                    atoms.push_back(static_cast<long>(XA_STRING));
                }
                XChangeProperty(dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
                reply.property = property;
            } else if (ownedText && (request.target == utf8 || request.target == XA_STRING)) {
                std::string data = request.target == utf8 ? *ownedText : utf8ToLatin1(*ownedText);
                if (data.size() <= chunkBytes) {
                    XChangeProperty(dpy, request.requestor, property, request.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
                    reply.property = property;
                } else if (transfers.size() < maxTransfers) {
                    // Selected before the INCR property is written, so that the deletion which
                    // starts the transfer cannot be missed.
                    XSelectInput(dpy, request.requestor, PropertyChangeMask);
                    const long size = static_cast<long>(data.size());
                    XChangeProperty(dpy, request.requestor, property, incr, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    // No data is sent yet: the requestor's deletion of the INCR property brings
                    // the first chunk through continueTransfer().
                    transfers.push_back(
                        Transfer{request.requestor, property, request.target, std::move(data), 0, SteadyClock::now()});
                    reply.property = property;
                }
            }
        }
        // Sent after the property is written, since the requestor reads it as soon as it gets this
        // event.
        XSendEvent(dpy, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        if (trap.check()) {
            // The requestor went away while being served.
            std::erase_if(transfers, [&](const Transfer& t) { return t.requestor == request.requestor; });
        }
    }

    void continueTransfer(Window requestor, Atom property) {
        auto it = std::find_if(transfers.begin(), transfers.end(),
                               [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
        if (it == transfers.end()) return;
        X11ErrorTrap trap(dpy);
        // With a chunk limit of 4096, a text of 10000 bytes goes out as 4096, 4096, 1808 and
        // finally 0 bytes.
        const std::size_t chunk = std::min(chunkBytes, it->data.size() - it->offset);
        // A zero-length property after the last chunk ends the transfer.
        XChangeProperty(dpy, requestor, property, it->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(it->data.data() + it->offset), static_cast<int>(chunk));
        it->offset += chunk;
        it->lastActivity = SteadyClock::now();
        const bool finished = chunk == 0;
        // Erasing invalidates `it`, so the failure path below searches by window and property
        // instead.
        if (finished) transfers.erase(it);
        const bool failed = trap.check().has_value();
        if (failed) {
            std::erase_if(transfers,
                          [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
        }
        if (finished || failed) stopWatching(requestor);
    }

    // Stops listening to a window only after its last transfer, as one requestor may have several
    // on different properties.
    void stopWatching(Window requestor) {
        const bool stillUsed = std::any_of(transfers.begin(), transfers.end(),
                                           [&](const Transfer& t) { return t.requestor == requestor; });
        if (stillUsed) return;
        X11ErrorTrap trap(dpy);
        XSelectInput(dpy, requestor, NoEventMask);
        trap.check();
    }

    void expireTransfers() {
        const auto now = SteadyClock::now();
        std::vector<Window> dropped;
        // The windows are collected first and released afterwards, because stopWatching() looks
        // through the same vector.
        std::erase_if(transfers, [&](const Transfer& t) {
            if (now - t.lastActivity < transferIdleLimit) return false;
            dropped.push_back(t.requestor);
            return true;
        });
        for (Window requestor : dropped) stopWatching(requestor);
    }

    // A server timestamp: the time of a zero-length append to our own window.
    std::optional<Time> serverTime() {
        // Appending nothing leaves the property as it is but still raises a PropertyNotify, which
        // carries the server's time.
        XChangeProperty(dpy, window, timestampProperty, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
        auto event = waitFor(
            [this](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window &&
                       e.xproperty.atom == timestampProperty;
            },
            SteadyClock::now() + readTimeout);
        if (!event) return std::nullopt;
        return event->xproperty.time;
    }

    void own(std::optional<std::string> text) {
        if (lost() || closed) return;
        // Ownership needs a real timestamp, because serve() and the wait below compare against it.
        // Without one the earlier state is left untouched.
        const std::optional<Time> time = serverTime();
        if (!time) return;
        ownedText = std::move(text);
        ownedSince = *time;
        XSetSelectionOwner(dpy, selection, window, *time);
        // The server ignores a claim older than the latest change of owner and reports no error,
        // so the result has to be asked for.
        owned = XGetSelectionOwner(dpy, selection) == window;
        if (!owned) {
            ownedText.reset();
            return;
        }
        // Return only after the counter has counted this change.
        waitFor(
            [this, time](const XEvent& e) {
                // Comparing the timestamp keeps an earlier change of ours from being taken for
                // this one.
                if (e.type != xfixesEventBase + XFixesSelectionNotify) return false;
                const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
                return notify.selection == selection && notify.owner == window && notify.selection_timestamp == *time;
            },
            SteadyClock::now() + readTimeout);
    }

    // ---- reader side

    struct Converted {
        Atom type = None;
        int format = 0;
        std::string bytes;        // format 8
        std::vector<Atom> atoms;  // format 32
    };
    // After `refused` another target may still succeed. After `failed` the owner did not answer or
    // the data could not be read, so read() gives up rather than wait again for each target.
    enum class Outcome { converted, refused, failed };

    std::optional<std::string> read() {
        if (lost() || closed) return std::nullopt;
        // Our own text needs no exchange with the server; after clearContents() this is nullopt.
        if (owned) return ownedText;
        if (XGetSelectionOwner(dpy, selection) == None) return std::nullopt;
        // Ask what the owner offers first: some owners answer any target with
        // their data, an image included.
        std::vector<Atom> candidates{utf8, static_cast<Atom>(XA_STRING)};
        Converted offered;
        switch (convert(targets, offered)) {
        case Outcome::failed: return std::nullopt;
        case Outcome::refused: break;  // an owner without TARGETS: try the text targets directly
        case Outcome::converted:
            // Keeps the text targets that the owner lists, UTF8_STRING still first. With neither
            // of them the loop below has nothing to try.
            std::erase_if(candidates, [&](Atom a) {
                return std::find(offered.atoms.begin(), offered.atoms.end(), a) == offered.atoms.end();
            });
            break;
        }
        for (Atom target : candidates) {
            Converted result;
            const Outcome outcome = convert(target, result);
            if (outcome == Outcome::failed) return std::nullopt;
            if (outcome == Outcome::refused || result.format != 8) continue;
            // Goes by the type the owner delivered, which may differ from the target asked for.
            const bool latin1 = result.type == XA_STRING;
            std::string text =
                latin1 ? latin1ToUtf8(reinterpret_cast<const unsigned char*>(result.bytes.data()), result.bytes.size())
                       : Support::repairUtf8(result.bytes);
            // The limit is applied after the conversion, because Latin-1 text can double in size
            // as UTF-8.
            if (text.size() > maxReadBytes) text = std::string(Support::truncateUtf8(text, maxReadBytes));
            return text;
        }
        return std::nullopt;
    }

    Outcome convert(Atom target, Converted& out) {
        // Removes a value left by an earlier conversion, so that it is not read as the answer to
        // this one.
        XDeleteProperty(dpy, window, receiveProperty);
        XConvertSelection(dpy, selection, target, receiveProperty, window, CurrentTime);
        auto notify = waitFor(
            [this, target](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == window &&
                       e.xselection.selection == selection && e.xselection.target == target;
            },
            SteadyClock::now() + readTimeout);
        if (!notify) return Outcome::failed;  // the owner does not answer
        if (notify->xselection.property == None) return Outcome::refused;
        if (!takeProperty(out)) return Outcome::failed;
        // For INCR, takeProperty() has already deleted the announcement, which tells the owner to
        // begin sending.
        if (out.type != incr) return Outcome::converted;
        // INCR: the owner sends chunks, each after we delete the last one,
        // and ends with an empty one.
        std::string data;
        for (;;) {
            auto event = waitFor(
                [this](const XEvent& e) {
                    // Our own deletions raise PropertyNotify as well; only a new value means that
                    // a chunk has arrived. The time limit applies to each chunk, not to the whole
                    // transfer.
                    return e.type == PropertyNotify && e.xproperty.window == window &&
                           e.xproperty.atom == receiveProperty && e.xproperty.state == PropertyNewValue;
                },
                SteadyClock::now() + readTimeout);
            if (!event) return Outcome::failed;
            Converted chunk;
            if (!takeProperty(chunk)) return Outcome::failed;
            if (chunk.bytes.empty()) break;
            out.type = chunk.type;
            out.format = chunk.format;
            // Beyond the limit chunks are still taken but not stored, so the owner can finish its
            // transfer while memory use stays bounded.
            if (data.size() < maxReadBytes + 4) {
                data.append(chunk.bytes, 0, std::min(chunk.bytes.size(), maxReadBytes + 4 - data.size()));
            }
        }
        out.bytes = std::move(data);
        if (out.format == 0) out.format = 8;
        return Outcome::converted;
    }

    // Reads and deletes the receive property.
    bool takeProperty(Converted& out) {
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* raw = nullptr;
        // The length is counted in units of four bytes, hence the division.
        const long length = static_cast<long>((maxReadBytes + 8) / 4);
        if (XGetWindowProperty(dpy, window, receiveProperty, 0, length, True, AnyPropertyType, &out.type, &format,
                               &items, &after, &raw) != Success) {
            return false;
        }
        XFreePtr<unsigned char> data(raw);
        // The type None means that the property does not exist.
        if (out.type == None) return false;
        out.format = format;
        if (raw && format == 8) out.bytes.assign(reinterpret_cast<const char*>(raw), items);
        if (raw && format == 32) {
            // Xlib returns format 32 items as long values, so they are read as such and not as
            // 32-bit integers.
            const auto* values = reinterpret_cast<const long*>(raw);
            for (unsigned long i = 0; i < items; ++i) out.atoms.push_back(static_cast<Atom>(values[i]));
        }
        // The True above deletes the property only when it was read to its end. A longer one is
        // deleted here, or the owner would wait for ever to send its next chunk.
        if (after > 0) XDeleteProperty(dpy, window, receiveProperty);
        return true;
    }
};

X11Clipboard::X11Clipboard(const std::string& displayName, const std::string& selection) {
    impl_ = std::make_unique<Impl>(X11WatchedConnection::open(displayName));
    Impl& d = *impl_;
    int errorBase = 0;
    if (!XFixesQueryExtension(d.dpy, &d.xfixesEventBase, &errorBase)) {
        throw X11ConnectionError(X11ConnectionError::Kind::extensionMissing, "XFIXES");
    }
    int major = 0, minor = 0;
    XFixesQueryVersion(d.dpy, &major, &minor);
    d.window = XCreateSimpleWindow(d.dpy, d.connection->root(), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d.dpy, d.window, PropertyChangeMask);
    d.selection = XInternAtom(d.dpy, selection.c_str(), False);
    d.targets = XInternAtom(d.dpy, "TARGETS", False);
    d.utf8 = XInternAtom(d.dpy, "UTF8_STRING", False);
    d.incr = XInternAtom(d.dpy, "INCR", False);
    d.receiveProperty = XInternAtom(d.dpy, "DIDADIVU_CLIPBOARD", False);
    d.timestampProperty = XInternAtom(d.dpy, "DIDADIVU_TIMESTAMP", False);
    // Asks for all three ways in which an owner can change: a new owner, a destroyed window and a
    // closed connection.
    XFixesSelectSelectionInput(d.dpy, d.window, d.selection,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // A property change must fit in one request even without BIG-REQUESTS.
    const std::size_t requestBytes = static_cast<std::size_t>(XMaxRequestSize(d.dpy)) * 4;
    d.chunkBytes = std::min(incrementalChunkBytes, std::max<std::size_t>(4096, requestBytes - 1024));
    // Waits until the server has processed the setup, so that changes after construction are
    // counted.
    XSync(d.dpy, False);
    // Non-blocking, so neither drainWake() nor wake() can hang.
    d.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d.wakeFd < 0) throw X11ConnectionError(X11ConnectionError::Kind::displayUnavailable, "eventfd failed");
    // Started last, since the loop uses the fields set above without a lock.
    d.thread = std::thread([&d] { d.loop(); });
}

// The thread has to be woken to see the flag and joined before the eventfd and the connection go,
// as it uses both until it ends.
X11Clipboard::~X11Clipboard() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake();
    if (impl_->thread.joinable()) impl_->thread.join();
    if (impl_->wakeFd >= 0) close(impl_->wakeFd);
    // Closing the connection gives up the selection.
}

std::int64_t X11Clipboard::changeCount() { return impl_->changeCount.load(); }

// Blocks until the clipboard thread has the answer, which can take several time limits when the
// owner is slow.
std::optional<std::string> X11Clipboard::readText() {
    return impl_->run([this] { return impl_->read(); });
}

void X11Clipboard::clearContents() {
    // Takes the selection without text, so the previous owner loses its contents and readers are
    // offered none.
    impl_->run([this] { impl_->own(std::nullopt); });
}

void X11Clipboard::setText(const std::string& text) {
    // Repaired on the caller's thread, because utf8ToLatin1() and the UTF8_STRING reply rely on
    // valid text.
    std::string valid = Support::isValidUtf8(text) ? text : Support::repairUtf8(text);
    impl_->run([this, valid = std::move(valid)]() mutable { impl_->own(std::move(valid)); });
}

}  // namespace Platform
