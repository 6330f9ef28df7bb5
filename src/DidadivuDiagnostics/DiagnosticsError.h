/*
 * Carries a failure as a kind to branch on and a detail text, with what() giving both in one
 * message.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace DidadivuDiagnostics {

// Failures of DiagnosticsLogger; `detail` is the underlying reason.
class DiagnosticsError : public std::runtime_error {
public:
    enum class Kind { encodingFailed, folderCreationFailed, writeFailed };

    DiagnosticsError(Kind kind, std::string detail);

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }

    // The message is derived from these two fields, so it needs no comparison.
    friend bool operator==(const DiagnosticsError& a, const DiagnosticsError& b) {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_;
    }

private:
    Kind kind_;
    std::string detail_;
};

}  // namespace DidadivuDiagnostics
