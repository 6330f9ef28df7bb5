/*
 * Turns errno values into text and wraps that text, with an optional context, in the error type
 * the file code throws.
 */
#include "DidadivuHost/files/FileServiceError.h"

#include <cstring>

namespace DidadivuHost::Files {

std::string systemErrorText(int errorNumber) {
    // strerrordesc_np is thread-safe and never translated.
    if (const char* text = ::strerrordesc_np(errorNumber)) return text;
    // An unknown number has no description, so 9999 becomes "error 9999".
    return "error " + std::to_string(errorNumber);
}

FileSystemError FileSystemError::fromErrno(int errorNumber, const std::string& context) {
    std::string text = systemErrorText(errorNumber);
    if (!context.empty()) text = context + ": " + text;
    return FileSystemError(Kind::system, errorNumber, std::move(text));
}

}  // namespace DidadivuHost::Files
