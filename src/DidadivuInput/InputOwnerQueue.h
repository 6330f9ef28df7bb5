#pragma once

#include <memory>
#include <optional>

#include "DidadivuInput/InputEventInjecting.h"
#include "Support/SerialQueue.h"

namespace DidadivuInput {

// Gives an input injector one owner: every call, from whichever thread,
// runs on the queue "didadivu.transport.input", so the injector's state and
// its X connection are only ever touched there. Injection and the focus
// question wait for their turn (the caller keeps its own pace, nothing piles
// up); a display change and a reset are only handed over.
class InputOwnerQueue final : public InputEventInjecting {
public:
    static constexpr const char* queueLabel = "didadivu.transport.input";

    explicit InputOwnerQueue(std::shared_ptr<InputEventInjecting> injector);
    ~InputOwnerQueue() override;
    InputOwnerQueue(const InputOwnerQueue&) = delete;
    InputOwnerQueue& operator=(const InputOwnerQueue&) = delete;

    void inject(const DidadivuProtocol::ControlMessage& message) override;
    bool isTextInputFocused() override;
    void requestAccessibilityPermissionIfNeeded() override;
    bool checkAccessibilityPermission() override;
    void setSelectedDisplayFrame(std::optional<Platform::DisplayFrame> frame) override;
    void resetState() override;

    // Waits until everything handed over so far has run.
    void waitUntilIdle();

private:
    const std::shared_ptr<InputEventInjecting> injector_;
    Support::SerialQueue queue_;
};

}  // namespace DidadivuInput
