#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "Platform/TextClipboard.h"

namespace Platform {

// The X11 CLIPBOARD selection on a connection and thread of its own.
//
// Reading converts the selection to UTF8_STRING, else STRING (Latin-1),
// following INCR transfers; an owner that offers neither reads as no text.
// Setting a text takes ownership and serves TARGETS, UTF8_STRING and STRING
// (large texts through INCR) until another client takes the selection.
// The change counter rises on every XFixes selection-owner notification.
class X11Clipboard final : public TextClipboard {
public:
    // How long a read waits for the owner (per step of an INCR transfer too).
    static constexpr std::chrono::milliseconds readTimeout{1000};
    // A read stops after this many bytes (at a character boundary).
    static constexpr std::size_t maxReadBytes = 16 * 1024 * 1024;
    // Texts above this size are served in INCR chunks of this size.
    static constexpr std::size_t incrementalChunkBytes = 256 * 1024;

    // Opens `displayName` ($DISPLAY when empty) and watches `selection`.
    // Throws X11ConnectionError when the display does not open or lacks XFIXES.
    explicit X11Clipboard(const std::string& displayName = {}, const std::string& selection = "CLIPBOARD");
    ~X11Clipboard() override;
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    std::int64_t changeCount() override;
    std::optional<std::string> readText() override;
    void clearContents() override;
    // Returns once the server has made this clipboard the owner and the
    // change counter shows it.
    void setText(const std::string& text) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Platform
