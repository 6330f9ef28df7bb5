/*
 * Fixes the text of a power error at construction, joining a sentence for its kind with the detail
 * when there is one.
 */
#include "Platform/PowerControl.h"

namespace Platform {

namespace {

std::string describe(PowerControlError::Kind kind, const std::string& detail) {
    std::string text;
    switch (kind) {
    case PowerControlError::Kind::displayUnavailable: text = "The display is not available"; break;
    case PowerControlError::Kind::displayPowerUnavailable: text = "Display power management is not available"; break;
    case PowerControlError::Kind::requestFailed: text = "The display server refused the power request"; break;
    }
    if (!detail.empty()) text += ": " + detail;
    return text;
}

}  // namespace

// describe() reads `detail` while the base is built, before the last initialiser moves it away.
PowerControlError::PowerControlError(Kind kind, std::string detail)
    : std::runtime_error(describe(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

}  // namespace Platform
