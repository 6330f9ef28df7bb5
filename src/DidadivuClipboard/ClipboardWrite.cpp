/*
 * Replaces the clipboard's text and marks the write last, so the change counter is read after it.
 */
#include "DidadivuClipboard/ClipboardWrite.h"

namespace DidadivuClipboard {

void writeClipboardText(Platform::TextClipboard& clipboard, ClipboardPushSync* pushSync, const std::string& text) {
    clipboard.clearContents();
    clipboard.setText(text);
    if (pushSync) pushSync->markLocalWrite(text);
}

}  // namespace DidadivuClipboard
