/*
 * Answers with whatever the test stored and counts the queries, without any locking.
 */
#pragma once

#include "Platform/TextFocusProbe.h"

namespace Fakes {

class FakeTextFocusProbe final : public Platform::TextFocusProbe {
public:
    bool focused = false;
    int queries = 0;

    bool isTextInputFocused() override {
        ++queries;
        return focused;
    }
};

}  // namespace Fakes
