/*
 * Replaces the clipboard's contents with the text, then tells the push sync, if there is one, of
 * the local write.
 */
#include "DidadivuTransport/ClipboardWrite.h"

namespace DidadivuTransport {

void writeClipboardText(Platform::TextClipboard& clipboard, ClipboardPushSync* pushSync, const std::string& text) {
    clipboard.clearContents();
    clipboard.setText(text);
    if (pushSync) pushSync->markLocalWrite(text);
}

}  // namespace DidadivuTransport
