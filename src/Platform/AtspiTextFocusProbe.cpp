/*
 * Tells whether the keyboard focus is in a text input by questioning the accessibility bus over
 * D-Bus. A query goes from the registry to the applications, their windows and the focused element
 * of an active window, then judges that element by its role or its search box attribute. The bus
 * connection is kept between queries and replaced once closed. One deadline is handed down through
 * all the helpers, and failures end up as "not focused" instead of as errors.
 */
#include "Platform/AtspiTextFocusProbe.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace Platform {
namespace {

using Deadline = std::chrono::steady_clock::time_point;

// AT-SPI2 constants (atspi-constants.h).
constexpr guint32 roleComboBox = 11;
constexpr guint32 rolePasswordText = 40;
constexpr guint32 roleText = 61;
constexpr guint32 roleEntry = 79;
constexpr int stateActive = 1;
constexpr int stateFocused = 12;
constexpr int stateShowing = 25;
constexpr int stateManagesDescendants = 31;

constexpr const char* registryName = "org.a11y.atspi.Registry";
constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
struct VariantUnref {
    void operator()(GVariant* v) const {
        if (v) g_variant_unref(v);
    }
};
struct ErrorFree {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using Connection = std::unique_ptr<GDBusConnection, GObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Both parts are needed to address an element, because an object path only has meaning within the
// bus connection that owns it.
struct ObjectRef {
    std::string bus;
    std::string path;
};

// The smaller of the time left and callTimeout, but at least 1: 0.6 ms left would be cut to 0, and
// GLib reads -1 as its long default timeout.
int timeoutMs(Deadline deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto capped =
        std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(AtspiTextFocusProbe::callTimeout));
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(capped.count(), 1));
}

Connection connectTo(const std::string& address) {
    GError* raw = nullptr;
    GDBusConnection* c =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &raw);
    std::unique_ptr<GError, ErrorFree> error(raw);
    // Losing the bus must not end the process; query notices the closed connection and connects
    // again.
    if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
    return Connection(c);
}

// Returns null for an expired deadline, a D-Bus error or a reply of another type than replyType,
// so callers may unpack a non-null reply without checking its type. The flag keeps a mere question
// from starting a service.
Variant call(GDBusConnection* c, const ObjectRef& object, const char* interface, const char* method,
             GVariant* parameters, const char* replyType, Deadline deadline) {
    if (std::chrono::steady_clock::now() >= deadline) {
        // A new GVariant has a floating reference that the D-Bus call would have taken over.
        // Without the call it has to be claimed and released here.
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        return nullptr;
    }
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(c, object.bus.c_str(), object.path.c_str(), interface, method,
                                                  parameters, G_VARIANT_TYPE(replyType),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs(deadline), nullptr, &raw);
    std::unique_ptr<GError, ErrorFree> error(raw);
    return Variant(reply);
}

std::vector<ObjectRef> children(GDBusConnection* c, const ObjectRef& object, Deadline deadline) {
    std::vector<ObjectRef> out;
    Variant reply = call(c, object, accessibleInterface, "GetChildren", nullptr, "(a(so))", deadline);
    if (!reply) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(so))", &iter);
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    // The "&" formats lend pointers into the reply, so the strings are copied into ObjectRef
    // before the reply is freed.
    while (g_variant_iter_loop(iter, "(&s&o)", &bus, &path)) {
        // A null reference has the path ".../accessible/null".
        if (std::string_view(path).ends_with("/null")) continue;
        out.push_back(ObjectRef{bus, path});
    }
    g_variant_iter_free(iter);
    return out;
}

std::optional<std::uint64_t> states(GDBusConnection* c, const ObjectRef& object, Deadline deadline) {
    Variant reply = call(c, object, accessibleInterface, "GetState", nullptr, "(au)", deadline);
    if (!reply) return std::nullopt;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(au)", &iter);
    std::uint64_t bits = 0;
    guint32 word = 0;
    int index = 0;
    while (g_variant_iter_loop(iter, "u", &word)) {
        // The state set comes as 32-bit words, lowest first: state 31 is the top bit of word 0,
        // and state 32 would be bit 0 of word 1. Further words are ignored, as a shift by 64 would
        // be undefined.
        if (index < 2) bits |= static_cast<std::uint64_t>(word) << (32 * index);
        ++index;
    }
    g_variant_iter_free(iter);
    return bits;
}

bool has(std::uint64_t bits, int state) { return (bits >> state) & 1u; }

bool isSearchBox(GDBusConnection* c, const ObjectRef& object, Deadline deadline) {
    Variant reply = call(c, object, accessibleInterface, "GetAttributes", nullptr, "(a{ss})", deadline);
    if (!reply) return false;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a{ss})", &iter);
    const gchar* key = nullptr;
    const gchar* value = nullptr;
    bool found = false;
    while (g_variant_iter_loop(iter, "{&s&s}", &key, &value)) {
        // The attribute can list several roles, hence the search within the value instead of a
        // comparison.
        if (std::string_view(key) == "xml-roles" &&
            std::string_view(value).find("searchbox") != std::string_view::npos) {
            found = true;
        }
    }
    g_variant_iter_free(iter);
    return found;
}

}  // namespace

struct AtspiTextFocusProbe::Impl {
    // Empty means that the address is looked up in the environment.
    std::string sessionBusAddress;
    Connection accessibilityBus;

    // An address in AT_SPI_BUS_ADDRESS is used directly. Otherwise the session bus is asked for
    // it, found through the constructor's address, then DBUS_SESSION_BUS_ADDRESS, then the socket
    // in the runtime directory: /run/user/1000 gives "unix:path=/run/user/1000/bus". Variables
    // that are set but empty count as missing.
    std::optional<std::string> accessibilityBusAddress(Deadline deadline) {
        if (const char* direct = std::getenv("AT_SPI_BUS_ADDRESS"); direct && *direct) return std::string(direct);
        std::string address = sessionBusAddress;
        if (address.empty()) {
            if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) {
                address = env;
            } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
                const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
                std::error_code ec;
                if (std::filesystem::exists(socket, ec)) address = "unix:path=" + socket.string();
            }
        }
        if (address.empty()) return std::nullopt;
        // Needed for one question only; this connection is released on return, and the text is
        // copied before that.
        Connection session = connectTo(address);
        if (!session) return std::nullopt;
        Variant reply = call(session.get(), ObjectRef{"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus", "GetAddress",
                             nullptr, "(s)", deadline);
        if (!reply) return std::nullopt;
        const gchar* text = nullptr;
        g_variant_get(reply.get(), "(&s)", &text);
        if (!text || !*text) return std::nullopt;
        return std::string(text);
    }

    // The focused element below `window`, depth first through showing elements.
    std::optional<ObjectRef> focusedBelow(GDBusConnection* c, const ObjectRef& window, Deadline deadline) {
        std::vector<ObjectRef> stack{window};
        int visited = 0;
        // Both limits matter: the count bounds the walk through a huge tree, the deadline one
        // through slow applications.
        while (!stack.empty() && visited < maxVisitedElements && std::chrono::steady_clock::now() < deadline) {
            ObjectRef object = std::move(stack.back());
            stack.pop_back();
            ++visited;
            auto bits = states(c, object, deadline);
            if (!bits) continue;
            // Tested before the filters below, so a focused element is found even when it is not
            // marked as showing or manages its descendants.
            if (has(*bits, stateFocused)) return object;
            // The window itself, visited first, is exempt; below it, a hidden element is dropped
            // together with its whole subtree.
            if (visited > 1 && !has(*bits, stateShowing)) continue;
            // Such containers, large tables for instance, can have very many children, so they are
            // not entered.
            if (has(*bits, stateManagesDescendants)) continue;
            auto kids = children(c, object, deadline);
            // Pushed in reverse because the stack takes the last one first: children A, B, C are
            // pushed as C, B, A and visited as A, B, C.
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(std::move(*it));
        }
        return std::nullopt;
    }

    bool query() {
        const Deadline deadline = std::chrono::steady_clock::now() + searchBudget;
        if (!accessibilityBus || g_dbus_connection_is_closed(accessibilityBus.get())) {
            // Dropped before the address lookup, so a failure there leaves null and the next query
            // starts afresh.
            accessibilityBus.reset();
            auto address = accessibilityBusAddress(deadline);
            if (!address) return false;
            accessibilityBus = connectTo(*address);
            if (!accessibilityBus) return false;
        }
        GDBusConnection* c = accessibilityBus.get();
        for (const ObjectRef& app : children(c, ObjectRef{registryName, rootPath}, deadline)) {
            for (const ObjectRef& window : children(c, app, deadline)) {
                auto bits = states(c, window, deadline);
                if (!bits || !has(*bits, stateActive)) continue;
                auto focused = focusedBelow(c, window, deadline);
                // An active window without a focused element does not settle the answer, so the
                // search goes on with the next window. Once one is found, every path below
                // returns.
                if (!focused) continue;
                Variant role = call(c, *focused, accessibleInterface, "GetRole", nullptr, "(u)", deadline);
                if (!role) return false;
                guint32 value = 0;
                g_variant_get(role.get(), "(u)", &value);
                if (value == roleText || value == rolePasswordText || value == roleEntry || value == roleComboBox) {
                    return true;
                }
                // Covers search fields that report some other role.
                return isSearchBox(c, *focused, deadline);
            }
        }
        return false;
    }
};

AtspiTextFocusProbe::AtspiTextFocusProbe(std::string sessionBusAddress) : impl_(std::make_unique<Impl>()) {
    impl_->sessionBusAddress = std::move(sessionBusAddress);
}

AtspiTextFocusProbe::~AtspiTextFocusProbe() = default;

bool AtspiTextFocusProbe::isTextInputFocused() {
    // The lock keeps concurrent callers from replacing accessibilityBus while another query is
    // using it; they wait for that query to end.
    std::lock_guard lock(mutex_);
    return impl_->query();
}

}  // namespace Platform
