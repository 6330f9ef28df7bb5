#pragma once

#include <memory>

namespace DidadivuApp::Host {

// What the host needs of the desktop before it can serve a client: input
// injection (the X display opens and has XTEST) and screen capture (the root
// window can be read). Asked before every start; never prompts.
class HostStartChecks {
public:
    virtual ~HostStartChecks() = default;
    virtual bool inputInjectionAvailable() = 0;
    virtual bool screenCaptureAvailable() = 0;

    // The checks against $DISPLAY.
    static std::shared_ptr<HostStartChecks> x11();
};

}  // namespace DidadivuApp::Host
