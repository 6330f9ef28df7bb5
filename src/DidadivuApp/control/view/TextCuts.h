#pragma once

#include <QString>

namespace DidadivuApp::View {

// The first `count` user-perceived characters (grapheme clusters) of `text`.
QString leadingGraphemes(const QString& text, int count);
// Number of grapheme clusters in `text`.
int graphemeCount(const QString& text);
// A fingerprint as a device row shows it: whole up to 24 characters, else its
// first 24 characters and "...".
QString shortFingerprint(const QString& fingerprint);

}  // namespace DidadivuApp::View
