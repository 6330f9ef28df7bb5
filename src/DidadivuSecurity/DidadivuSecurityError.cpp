/*
 * Carries a security failure as a kind with one or two texts and renders it in three ways: what()
 * gives a quoted debug form, code() a fixed identifier and localizedDescription() a readable
 * sentence. The factory methods choose the kind and fill the texts, of which the second is used by
 * pinMismatch alone. errorDescription turns any caught exception into text and prefers the
 * readable sentence for errors of this class.
 */
#include "DidadivuSecurity/DidadivuSecurityError.h"

#include <cstdio>

#include "Support/Utf8.h"

namespace DidadivuSecurity {

namespace {

const char* caseName(DidadivuSecurityError::Kind kind) {
    switch (kind) {
    case DidadivuSecurityError::Kind::invalidFingerprint: return "invalidFingerprint";
    case DidadivuSecurityError::Kind::pinMismatch: return "pinMismatch";
    case DidadivuSecurityError::Kind::certificateGenerationFailed: return "certificateGenerationFailed";
    case DidadivuSecurityError::Kind::certificateStorageFailed: return "certificateStorageFailed";
    }
    // Reached only by a value that is none of the enumerators.
    return "unknown";
}

std::string describe(DidadivuSecurityError::Kind kind, const std::string& text, const std::string& actual) {
    std::string out = caseName(kind);
    out += '(';
    // A mismatch of "a" and "b" reads pinMismatch(expected: "a", actual: "b"); the other kinds
    // show one quoted text.
    if (kind == DidadivuSecurityError::Kind::pinMismatch) {
        out += "expected: " + debugQuoted(text) + ", actual: " + debugQuoted(actual);
    } else {
        out += debugQuoted(text);
    }
    out += ')';
    return out;
}

}  // namespace

std::string debugQuoted(const std::string& text) {
    // Repaired first, so that the quoted result is valid UTF-8 even when the input isn't.
    const std::string valid = Support::isValidUtf8(text) ? text : Support::repairUtf8(text);
    std::string out = "\"";
    // Going byte by byte is enough: bytes of multi-byte characters are 0x80 or more, match no case
    // and are copied unchanged.
    for (const char c : valid) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            // The cast matters where char is signed: a byte such as 0xC3 would otherwise be
            // negative and count as a control character.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                char buffer[12];
                std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// The base class is initialized first, so describe reads both texts before they are moved into the
// members.
DidadivuSecurityError::DidadivuSecurityError(Kind kind, std::string text, std::string actual)
    : std::runtime_error(describe(kind, text, actual)),
      kind_(kind),
      text_(std::move(text)),
      actual_(std::move(actual)) {}

DidadivuSecurityError DidadivuSecurityError::invalidFingerprint(std::string text) {
    return {Kind::invalidFingerprint, std::move(text), {}};
}
DidadivuSecurityError DidadivuSecurityError::pinMismatch(std::string expected, std::string actual) {
    return {Kind::pinMismatch, std::move(expected), std::move(actual)};
}
DidadivuSecurityError DidadivuSecurityError::certificateGenerationFailed(std::string description) {
    return {Kind::certificateGenerationFailed, std::move(description), {}};
}
DidadivuSecurityError DidadivuSecurityError::certificateStorageFailed(std::string description) {
    return {Kind::certificateStorageFailed, std::move(description), {}};
}

const char* DidadivuSecurityError::code() const {
    switch (kind_) {
    case Kind::invalidFingerprint: return "INVALID_FINGERPRINT";
    case Kind::pinMismatch: return "PIN_MISMATCH";
    case Kind::certificateGenerationFailed: return "CERTIFICATE_GENERATION_FAILED";
    case Kind::certificateStorageFailed: return "CERTIFICATE_STORAGE_FAILED";
    }
    return "UNKNOWN";
}

std::string DidadivuSecurityError::debugDescription() const { return what(); }

// The texts go in as they are, without the quoting and escaping that what() applies.
std::string DidadivuSecurityError::localizedDescription() const {
    switch (kind_) {
    case Kind::invalidFingerprint: return "Invalid certificate fingerprint: " + text_;
    case Kind::pinMismatch: return "Certificate fingerprint mismatch: expected " + text_ + ", got " + actual_;
    case Kind::certificateGenerationFailed: return "Certificate generation failed: " + text_;
    case Kind::certificateStorageFailed: return "Certificate storage failed: " + text_;
    }
    return text_;
}

// Rethrows the exception to find its type, so `error` must not be null. The handler for
// DidadivuSecurityError has to stand first: the class derives from std::exception, whose handler
// would return the debug form.
std::string errorDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DidadivuSecurityError& e) {
        return e.localizedDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace DidadivuSecurity
