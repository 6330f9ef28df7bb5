#pragma once

#include <QString>

namespace DidadivuApp::Trust {

// Device names come from the client: up to 1 MiB of any Unicode. Everything
// the app shows of one (alert, lists, log lines on screen) and keeps of one
// (the trusted-device file) goes through this: control characters, line and
// paragraph separators, bidirectional marks, embeddings, overrides and
// isolates and lone surrogates are removed, surrounding white space is
// trimmed, and the rest is cut on a grapheme boundary to at most
// `maxGraphemes` user-perceived characters and `maxCodeUnits` UTF-16 units,
// with "…" appended when it was cut. The fingerprint is shown on its own.
inline constexpr int deviceNameMaxGraphemes = 64;
inline constexpr int deviceNameMaxCodeUnits = 256;

// Whether `c` changes how text around it is laid out or read rather than
// showing as a character: C0 and C1 controls, DEL, line and paragraph
// separators, bidirectional marks, embeddings, overrides and isolates.
bool isLayoutControlCharacter(char32_t c);

QString displaySafeDeviceName(const QString& name, int maxGraphemes = deviceNameMaxGraphemes,
                              int maxCodeUnits = deviceNameMaxCodeUnits);

}  // namespace DidadivuApp::Trust
