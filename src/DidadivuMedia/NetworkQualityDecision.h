#pragma once

#include <string>

#include "DidadivuMedia/AdaptiveQualityLevel.h"

namespace DidadivuMedia {

// A change of quality level and why: "severe congestion",
// "sustained congestion" or "network recovered".
struct NetworkQualityDecision {
    AdaptiveQualityLevel level = AdaptiveQualityLevel::high;
    std::string reason;

    friend bool operator==(const NetworkQualityDecision&, const NetworkQualityDecision&) = default;
};

}  // namespace DidadivuMedia
