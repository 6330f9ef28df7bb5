#pragma once

#include <optional>

struct _XDisplay;

namespace Platform {

// Xlib's default error handler ends the process on any protocol error. The
// first X11Connection installs one process-wide handler that records errors
// per display instead; a trap clears the record for its display and later
// reports the first error raised since, after a round trip to the server.
class X11ErrorTrap {
public:
    struct Error {
        unsigned char errorCode = 0;
        unsigned char requestCode = 0;
        unsigned char minorCode = 0;
        friend bool operator==(const Error&, const Error&) = default;
    };

    explicit X11ErrorTrap(_XDisplay* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits for the server to process every request sent so far and returns
    // the first error among them, if any. The record is cleared.
    std::optional<Error> check();
    // Like check() without the round trip: for requests that wait for a
    // reply anyway.
    std::optional<Error> checkWithoutSync();

    // Installs the recording handler (done by X11Connection::open).
    static void installHandler();

private:
    _XDisplay* display_;
};

}  // namespace Platform
