/*
 * Counts and cuts text by grapheme cluster, so an emoji or a letter with combining marks is not
 * split.
 */
#include "DidadivuApp/control/view/TextCuts.h"

#include <QTextBoundaryFinder>

namespace DidadivuApp::View {

QString leadingGraphemes(const QString& text, int count) {
    if (count <= 0) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (finder.toNextBoundary() != -1) {
        // position() counts UTF-16 units, as left() expects.
        if (++seen == count) return text.left(finder.position());
    }
    return text;
}

int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QString shortFingerprint(const QString& fingerprint) {
    // Cutting starts at 25 clusters; exactly 24 stay whole.
    if (graphemeCount(fingerprint) >= 25) return leadingGraphemes(fingerprint, 24) + QStringLiteral("...");
    return fingerprint;
}

}  // namespace DidadivuApp::View
