#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/TextFocusProbe.h"

namespace Platform {

// Asks the AT-SPI2 accessibility bus which element has the keyboard focus:
// the focused element of the active window of any application counts as a
// text input when its role is text, password text, entry or combo box, or
// when it is a search box. Without a session bus, an accessibility bus or
// an answer within the time budget the answer is false.
class AtspiTextFocusProbe final : public TextFocusProbe {
public:
    static constexpr std::chrono::milliseconds callTimeout{150};
    static constexpr std::chrono::milliseconds searchBudget{250};
    static constexpr int maxVisitedElements = 2000;

    // `sessionBusAddress` empty: $AT_SPI_BUS_ADDRESS names the accessibility
    // bus directly, else it is asked of the session bus at
    // $DBUS_SESSION_BUS_ADDRESS (or $XDG_RUNTIME_DIR/bus).
    explicit AtspiTextFocusProbe(std::string sessionBusAddress = {});
    ~AtspiTextFocusProbe() override;

    bool isTextInputFocused() override;

private:
    struct Impl;
    std::mutex mutex_;  // the probe may be asked from another queue than injection
    std::unique_ptr<Impl> impl_;
};

}  // namespace Platform
