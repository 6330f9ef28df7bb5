#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace DidadivuSecurity {

// The error of the whole security module. Equal when the case and every
// payload are equal. what() is the debug form, e.g.
// certificateStorageFailed("Application Support directory unavailable").
class DidadivuSecurityError : public std::runtime_error {
public:
    enum class Kind { invalidFingerprint, pinMismatch, certificateGenerationFailed, certificateStorageFailed };

    static DidadivuSecurityError invalidFingerprint(std::string text);
    static DidadivuSecurityError pinMismatch(std::string expected, std::string actual);
    static DidadivuSecurityError certificateGenerationFailed(std::string description);
    static DidadivuSecurityError certificateStorageFailed(std::string description);

    Kind kind() const { return kind_; }
    // The text payload; for pinMismatch the expected normal form.
    const std::string& text() const { return text_; }
    // For pinMismatch the actual normal form; empty otherwise.
    const std::string& actual() const { return actual_; }

    // "INVALID_FINGERPRINT", "PIN_MISMATCH", "CERTIFICATE_GENERATION_FAILED",
    // "CERTIFICATE_STORAGE_FAILED".
    const char* code() const;
    // The case name and its values in parentheses, texts quoted and escaped.
    std::string debugDescription() const;
    // A sentence for people (logs, warning lines).
    std::string localizedDescription() const;

    friend bool operator==(const DidadivuSecurityError& a, const DidadivuSecurityError& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_ && a.actual_ == b.actual_;
    }

private:
    DidadivuSecurityError(Kind kind, std::string text, std::string actual);

    Kind kind_;
    std::string text_;
    std::string actual_;
};

// A text as a quoted literal with backslash escapes (the debug form of a text).
std::string debugQuoted(const std::string& text);

// The error text a warning line carries for an exception: the sentence of a
// DidadivuSecurityError, what() of any other exception, "unknown error" for
// anything else.
std::string errorDescription(const std::exception_ptr& error);

}  // namespace DidadivuSecurity
