#pragma once

#include <string_view>

namespace DidadivuCapture {

struct DidadivuCaptureModule {
    static constexpr std::string_view placeholder = "DidadivuCapture";
    // The flag of the capture self-test; no command line reads it.
    static constexpr std::string_view smokeFlag = "--capture-smoke";
};

}  // namespace DidadivuCapture
