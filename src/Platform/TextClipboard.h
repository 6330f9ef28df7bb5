#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Platform {

// The system clipboard as plain text. Callable from any thread.
class TextClipboard {
public:
    virtual ~TextClipboard() = default;

    // Raised whenever the clipboard's owner changes (a copy anywhere).
    virtual std::int64_t changeCount() = 0;
    // The clipboard's text as valid UTF-8; nullopt when it holds no text.
    virtual std::optional<std::string> readText() = 0;
    // Empties the clipboard.
    virtual void clearContents() = 0;
    // Puts `text` (valid UTF-8) on the clipboard.
    virtual void setText(const std::string& text) = 0;
};

}  // namespace Platform
