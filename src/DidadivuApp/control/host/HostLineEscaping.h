#pragma once

#include <QString>

namespace DidadivuApp::Host {

// A raw line of the host's output as the Logs tab shows it and app.log keeps
// it. The host echoes client text (device names, reasons) into its lines, so
// control characters (C0, DEL, C1), line and paragraph separators and
// bidirectional marks, embeddings, overrides and isolates are written as the
// literal text "\uXXXX" (upper-case hex) instead of being applied: a client
// cannot reorder, hide or break the lines around its own text. Everything
// else is kept as it is; a line without such characters comes back unchanged.
QString escapedHostLine(const QString& line);

}  // namespace DidadivuApp::Host
