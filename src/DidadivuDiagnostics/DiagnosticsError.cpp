/*
 * Builds the text that what() returns by putting a phrase for the failure kind before the detail.
 */
#include "DidadivuDiagnostics/DiagnosticsError.h"

namespace DidadivuDiagnostics {

namespace {

std::string describe(DiagnosticsError::Kind kind, const std::string& detail) {
    switch (kind) {
    case DiagnosticsError::Kind::encodingFailed: return "JSON encoding failed: " + detail;
    case DiagnosticsError::Kind::folderCreationFailed: return "could not create the folder: " + detail;
    case DiagnosticsError::Kind::writeFailed: return "could not write the file: " + detail;
    }
    return detail;
}

}  // namespace

// The base class is initialised first, so describe reads `detail` before it is moved from.
DiagnosticsError::DiagnosticsError(Kind kind, std::string detail)
    : std::runtime_error(describe(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

}  // namespace DidadivuDiagnostics
