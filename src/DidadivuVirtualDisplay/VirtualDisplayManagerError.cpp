/*
 * Builds the error for each failure kind, with its sentence and its payload. Payload fields that a
 * kind does not use are set to 0, because equality compares all of them along with the kind.
 */
#include "DidadivuVirtualDisplay/VirtualDisplayManagerError.h"

namespace DidadivuVirtualDisplay {

VirtualDisplayManagerError VirtualDisplayManagerError::creationFailed(std::int64_t expected, std::int64_t actual) {
    return {
        Kind::creationFailed,
        "Virtual display creation failed: expected " + std::to_string(expected) + ", created " + std::to_string(actual),
        expected, actual, 0};
}

// The status goes into both the sentence and the payload; the manager passes -1 when it has none.
VirtualDisplayManagerError VirtualDisplayManagerError::helperTerminated(std::int32_t status) {
    return {Kind::helperTerminated, "Ghostpane terminated unexpectedly (status " + std::to_string(status) + ")", 0, 0,
            status};
}

VirtualDisplayManagerError VirtualDisplayManagerError::helperNotFound() {
    return {Kind::helperNotFound, "Ghostpane executable not found", 0, 0, 0};
}

VirtualDisplayManagerError VirtualDisplayManagerError::timeout() {
    return {Kind::timeout, "Timed out waiting for virtual display creation", 0, 0, 0};
}

}  // namespace DidadivuVirtualDisplay
