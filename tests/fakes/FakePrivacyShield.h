/*
 * Keeps the arguments of each apply() in call order, tracks whether the shield is on, and returns
 * whatever result the test has stored. The members are public and have no lock, so calls and
 * checks must not overlap across threads.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "DidadivuApp/control/privacy/PrivacyShield.h"

namespace Fakes {

// A privacy shield that records its calls and answers with a set result.
class FakePrivacyShield final : public DidadivuApp::Privacy::PrivacyShield {
public:
    struct ApplyCall {
        std::vector<std::uint32_t> virtualDisplayIDs;
        bool moveExistingWindows = false;
        friend bool operator==(const ApplyCall&, const ApplyCall&) = default;
    };

    ApplyResult apply(const std::vector<std::uint32_t>& virtualDisplayIDs, bool moveExistingWindows) override {
        applyCalls.push_back({virtualDisplayIDs, moveExistingWindows});
        // Set without looking at result, which the test controls separately.
        applied = true;
        return result;
    }
    void restore() override {
        ++restoreCalls;
        applied = false;
    }

    ApplyResult result;
    std::vector<ApplyCall> applyCalls;
    int restoreCalls = 0;
    bool applied = false;
};

}  // namespace Fakes
