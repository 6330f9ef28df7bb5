#pragma once

#include <string>

#include "DidadivuClipboard/ClipboardPushSync.h"
#include "Platform/TextClipboard.h"

namespace DidadivuClipboard {

// Puts a client's text (a CLIPBOARD_SET) on the clipboard: clears it, sets
// the text, then tells the push sync (when there is one) about the write so
// that the next poll does not send the text back.
void writeClipboardText(Platform::TextClipboard& clipboard, ClipboardPushSync* pushSync, const std::string& text);

}  // namespace DidadivuClipboard
