#pragma once

#include "DidadivuTransport/TextFocusProbe.h"

namespace Fakes {

class FakeTextFocusProbe final : public DidadivuTransport::TextFocusProbe {
public:
    bool focused = false;
    int queries = 0;

    bool isTextInputFocused() override {
        ++queries;
        return focused;
    }
};

}  // namespace Fakes
