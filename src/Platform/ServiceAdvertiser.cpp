/*
 * Announces one DNS-SD service through Avahi and passes the outcome to handlers on a serial queue.
 * start() builds the text record and a Registration, then Avahi drives it: clientChanged()
 * publishes once the daemon runs, and groupChanged() reports success or retries under another
 * name. Failures before the poll thread starts are stored and thrown by start(); later ones go to
 * onFailure. The handle in serviceRef_ owns the registration, so dropping it silences the reports
 * and then frees the Avahi objects.
 */
#include "Platform/ServiceAdvertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <atomic>

#include "Support/Utf8.h"

namespace Platform {
namespace {

// A DNS-SD instance name is a single DNS label, which holds at most 63 bytes.
constexpr std::size_t maxServiceNameBytes = 63;
constexpr std::string_view fallbackServiceName = "Didadivu";
// Alternative names tried before a local conflict is given up.
constexpr int maxAlternativeNames = 100;

// Byte offsets of the first and past-the-last code point that is not white space.
std::pair<std::size_t, std::size_t> trimmedRange(const std::string& valid) {
    const auto* s = reinterpret_cast<const uint8_t*>(valid.data());
    const auto length = static_cast<int32_t>(valid.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c = 0;
        // U8_NEXT moves `next` past a whole code point; `begin` follows only when that was white
        // space.
        U8_NEXT(s, next, length, c);
        if (!u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    // Stopping at `begin` gives text of nothing but white space an empty range.
    while (end > begin) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(s, 0, previous, c);
        if (!u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

// The largest grapheme-cluster boundary of `text` at or below `limit`.
std::size_t graphemeBoundaryAtMost(const std::string& text, std::size_t limit) {
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    // Stays 0 when ICU fails or the first cluster is already longer than the limit; serviceName()
    // then uses the fallback name.
    std::size_t best = 0;
    if (U_SUCCESS(status)) {
        ubrk_setUText(breaks, utext, &status);
        // The iterator works on a UTF-8 UText, so its boundaries are byte offsets and compare
        // directly with `limit`.
        for (int32_t b = ubrk_first(breaks); U_SUCCESS(status) && b != UBRK_DONE; b = ubrk_next(breaks)) {
            if (static_cast<std::size_t>(b) > limit) break;
            best = static_cast<std::size_t>(b);
        }
    }
    if (breaks) ubrk_close(breaks);
    if (utext) utext_close(utext);
    return best;
}

[[noreturn]] void fail(const std::string& what, int status) {
    throw ServiceAdvertisingError(what + " failed with status " + std::to_string(status));
}

}  // namespace

// The Avahi side of one registration. Avahi calls back on its poll thread
// with the poll's lock held; those callbacks only touch this object and
// hand reports to the advertiser's queue.
struct ServiceAdvertiser::Registration {
    using Post = std::function<void(bool registered, std::string text)>;

    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    AvahiStringList* txt = nullptr;
    std::string name;
    std::uint16_t port = 0;
    bool running = false;
    // True until start() has finished the setup. It decides whether report() stores a failure for
    // start() to throw or posts it to the queue.
    bool constructing = true;
    int constructionError = 0;
    Post post;

    // The poll thread must stop first, since its callbacks use this object and the client. The
    // client goes before the poll it is attached to.
    ~Registration() {
        if (poll && running) avahi_threaded_poll_stop(poll);
        if (client) avahi_client_free(client);  // frees the entry group too
        if (poll) avahi_threaded_poll_free(poll);
        if (txt) avahi_string_list_free(txt);
    }

    void report(int status) {
        const std::string text = "bonjour registration failed with status " + std::to_string(status);
        if (constructing) {
            // The first failure is kept, as later ones may only follow from it.
            if (constructionError == 0) constructionError = status;
        } else {
            post(false, text);
        }
    }

    // Avahi derives the next name from the current one, so repeated calls move on through the
    // alternatives. The old name stays when no memory is left.
    void useAlternativeName() {
        char* alternative = avahi_alternative_service_name(name.c_str());
        if (alternative) {
            name = alternative;
            avahi_free(alternative);
        }
    }

    // Adds and commits the service; an Avahi status (negative) on failure.
    int publish(AvahiClient* c) {
        // The client is a parameter because Avahi can call clientChanged() from within
        // avahi_client_new(), before the `client` field is set. The group is created once and
        // reused after resets.
        if (!group) {
            group = avahi_entry_group_new(c, &Registration::groupChanged, this);
            if (!group) return avahi_client_errno(c);
        }
        // A group that already has entries is left alone, so publishing twice does not add the
        // service twice.
        if (!avahi_entry_group_is_empty(group)) return 0;
        for (int attempt = 0;; ++attempt) {
            const int added = avahi_entry_group_add_service_strlst(
                group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name.c_str(),
                std::string(serviceType).c_str(), nullptr, nullptr, port, txt);
            // A collision here is with a service known to the local daemon and shows at once. One
            // with another host arrives later, through groupChanged().
            if (added == AVAHI_ERR_COLLISION && attempt < maxAlternativeNames) {
                useAlternativeName();
                avahi_entry_group_reset(group);
                continue;
            }
            if (added < 0) return added;
            break;
        }
        // Turns a non-negative result into 0, so callers need to test only for negative values.
        return std::min(avahi_entry_group_commit(group), 0);
    }

    // Runs once the group has been created and on each change of its state. A collision means
    // another host has the name: the group is emptied first, because publish() does nothing on a
    // group with entries.
    static void groupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state, void* context) {
        auto* self = static_cast<Registration*>(context);
        if (!self) return;
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            if (!self->constructing) self->post(true, self->name);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION: {
            self->useAlternativeName();
            avahi_entry_group_reset(g);
            if (const int status = self->publish(avahi_entry_group_get_client(g)); status < 0) self->report(status);
            break;
        }
        case AVAHI_ENTRY_GROUP_FAILURE: self->report(avahi_client_errno(avahi_entry_group_get_client(g))); break;
        default: break;
        }
    }

    static void clientChanged(AvahiClient* c, AvahiClientState state, void* context) {
        auto* self = static_cast<Registration*>(context);
        if (!self) return;
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            // Also reached when the daemon runs again after a host name change; the reset below
            // has left the group empty by then, so the service is added anew.
            if (const int status = self->publish(c); status < 0) self->report(status);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name is changing; the service is added again once the daemon runs.
            if (self->group) avahi_entry_group_reset(self->group);
            break;
        case AVAHI_CLIENT_FAILURE: self->report(avahi_client_errno(c)); break;
        default: break;
        }
    }
};

ServiceAdvertiser::ServiceAdvertiser()
    : queue_(std::make_shared<Support::SerialQueue>("didadivu.bonjour-advertiser")) {}

// The registration ends before the queue stops, so Avahi no longer posts reports to a stopped
// queue.
ServiceAdvertiser::~ServiceAdvertiser() {
    stop();
    queue_->stop();
}

// Sets everything up on the caller's thread and starts the poll thread last, so that a refusal can
// still be thrown from here. On a throw the local Registration frees whatever had been created.
void ServiceAdvertiser::start(const std::string& name, std::int64_t port, const std::string& fingerprint,
                              std::uint16_t protocolVersion) {
    if (port < 1 || port > 65535) {
        throw ServiceAdvertisingError("bonjour listen port " + std::to_string(port) + " is out of range");
    }
    {
        std::lock_guard guard(lock_);
        // An early way out that spares the setup; the check that decides is repeated under the
        // lock at the end.
        if (serviceRef_) return;
    }
    // The record carries the name as given, while the service name is trimmed and cut.
    const std::vector<std::uint8_t> record =
        txtRecord({{std::string(fingerprintKey), normalizedFingerprint(fingerprint)},
                   {std::string(nameKey), name},
                   {std::string(versionKey), std::to_string(protocolVersion)}});

    auto registration = std::make_shared<Registration>();
    registration->name = serviceName(name);
    registration->port = static_cast<std::uint16_t>(port);
    if (!record.empty() && avahi_string_list_parse(record.data(), record.size(), &registration->txt) < 0) {
        fail("DNSServiceRegister", AVAHI_ERR_INVALID_RECORD);
    }
    // Reports go to the queue; a report of a registration that has ended is dropped.
    auto current = std::make_shared<std::atomic<bool>>(true);
    // A weak reference, so a registration does not keep the queue alive.
    std::weak_ptr<Support::SerialQueue> queue = queue_;
    registration->post = [this, queue, current](bool registered, std::string text) {
        if (auto q = queue.lock()) {
            q->async([this, current, registered, text = std::move(text)] {
                // Tested when the job runs, not when it is posted, so a report still waiting at
                // the end of its registration is dropped too.
                if (!current->load()) return;
                const TextHandler& handler = registered ? onRegistered : onFailure;
                if (handler) handler(text);
            });
        }
    };

    registration->poll = avahi_threaded_poll_new();
    if (!registration->poll) fail("DNSServiceRegister", AVAHI_ERR_NO_MEMORY);
    int error = 0;
    registration->client = avahi_client_new(avahi_threaded_poll_get(registration->poll), AvahiClientFlags(0),
                                            &Registration::clientChanged, registration.get(), &error);
    if (!registration->client) fail("DNSServiceRegister", error);
    // Avahi may already have published from clientChanged() during avahi_client_new(); publish()
    // then finds a filled group and returns 0.
    if (registration->constructionError == 0 &&
        avahi_client_get_state(registration->client) == AVAHI_CLIENT_S_RUNNING) {
        if (const int status = registration->publish(registration->client); status < 0) {
            registration->constructionError = status;
        }
    }
    if (registration->constructionError != 0) fail("DNSServiceRegister", registration->constructionError);
    // Must precede the start of the poll thread, whose callbacks read the flag and would otherwise
    // store their reports instead of posting them.
    registration->constructing = false;
    if (avahi_threaded_poll_start(registration->poll) < 0) fail("DNSServiceSetDispatchQueue", AVAHI_ERR_FAILURE);
    registration->running = true;

    // Releasing the last handle silences the registration's reports, then ends it.
    std::shared_ptr<Registration> handle(registration.get(), [registration, current](Registration*) mutable {
        current->store(false);
        registration.reset();
    });
    // Declared after `handle`, so the lock is released before a losing registration is torn down.
    std::lock_guard guard(lock_);
    if (!serviceRef_) serviceRef_ = std::move(handle);
    // Another start() won the race: ours ends as `handle` goes out of scope.
}

// Moving the handle out leaves serviceRef_ null, so a second stop() does nothing. Ending the
// registration waits for the poll thread, which must not hold up isAdvertising() or another
// start().
void ServiceAdvertiser::stop() {
    std::shared_ptr<Registration> taken;
    {
        std::lock_guard guard(lock_);
        taken = std::move(serviceRef_);
    }
    // Releasing ends the Avahi registration (outside the lock).
}

bool ServiceAdvertiser::isAdvertising() const {
    std::lock_guard guard(lock_);
    return serviceRef_ != nullptr;
}

// Repairs the text first, since trimming and cutting rely on valid UTF-8. For example, 32 two-byte
// letters take 64 bytes and are cut at 62, the last boundary within 63.
std::string ServiceAdvertiser::serviceName(std::string_view name) {
    const std::string valid = Support::isValidUtf8(name) ? std::string(name) : Support::repairUtf8(name);
    const auto [begin, end] = trimmedRange(valid);
    std::string trimmed = valid.substr(begin, end - begin);
    if (trimmed.empty()) return std::string(fallbackServiceName);
    if (trimmed.size() <= maxServiceNameBytes) return trimmed;
    const std::size_t cut = graphemeBoundaryAtMost(trimmed, maxServiceNameBytes);
    if (cut == 0) return std::string(fallbackServiceName);
    return trimmed.substr(0, cut);
}

std::vector<std::uint8_t> ServiceAdvertiser::txtRecord(
    const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<std::uint8_t> out;
    for (const auto& [key, value] : entries) {
        // The pair "v", "1" gives the entry "v=1", stored as the byte 3 followed by those three
        // characters.
        const std::string entry = key + "=" + value;
        if (entry.empty() || entry.size() > 255) continue;
        out.push_back(static_cast<std::uint8_t>(entry.size()));
        out.insert(out.end(), entry.begin(), entry.end());
    }
    return out;
}

// Example: "ab:cd 0f" becomes "ABCD0F". Only ASCII letters are raised; other characters are copied
// byte for byte.
std::string ServiceAdvertiser::normalizedFingerprint(std::string_view fingerprint) {
    std::string out;
    out.reserve(fingerprint.size());
    const auto* s = reinterpret_cast<const uint8_t*>(fingerprint.data());
    const auto length = static_cast<int32_t>(fingerprint.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        // U8_NEXT gives a negative value for ill-formed bytes; these skip the white space test and
        // are copied unchanged.
        if (c == ':' || c == '-' || (c >= 0 && u_isUWhiteSpace(c))) continue;
        if (c >= 'a' && c <= 'z') {
            out.push_back(static_cast<char>(c - 'a' + 'A'));
        } else {
            out.append(fingerprint.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

}  // namespace Platform
