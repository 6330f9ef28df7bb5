/*
 * Forwards injector calls to a serial queue. Injection and the calls that return an answer block
 * until their job has run, while the other requests return at once and run later in turn.
 */
#include "DidadivuInput/InputOwnerQueue.h"

namespace DidadivuInput {

using Platform::DisplayFrame;

InputOwnerQueue::InputOwnerQueue(std::shared_ptr<InputEventInjecting> injector)
    : injector_(std::move(injector)), queue_(queueLabel) {}

InputOwnerQueue::~InputOwnerQueue() { queue_.stop(); }

void InputOwnerQueue::inject(const DidadivuProtocol::ControlMessage& message) {
    // Capturing by reference is enough here, because sync returns only after the job has used the
    // message.
    queue_.sync([&] { injector_->inject(message); });
}

bool InputOwnerQueue::isTextInputFocused() {
    bool focused = false;
    queue_.sync([&] { focused = injector_->isTextInputFocused(); });
    return focused;
}

void InputOwnerQueue::requestAccessibilityPermissionIfNeeded() {
    // The job outlives this call, so it holds its own shared pointer to the injector.
    queue_.async([injector = injector_] { injector->requestAccessibilityPermissionIfNeeded(); });
}

bool InputOwnerQueue::checkAccessibilityPermission() {
    bool available = false;
    queue_.sync([&] { available = injector_->checkAccessibilityPermission(); });
    return available;
}

void InputOwnerQueue::setSelectedDisplayFrame(std::optional<DisplayFrame> frame) {
    queue_.async([injector = injector_, frame] { injector->setSelectedDisplayFrame(frame); });
}

void InputOwnerQueue::resetState() {
    queue_.async([injector = injector_] { injector->resetState(); });
}

void InputOwnerQueue::waitUntilIdle() {
    queue_.sync([] {});
}

}  // namespace DidadivuInput
