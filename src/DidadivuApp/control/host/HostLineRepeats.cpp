/*
 * Decides line by line whether a kind still has log budget, and words the counts of what was held
 * back. admit() finds or opens the kind's window, then either charges the line to it or counts it.
 * Counts leave through countBefore when a later line opens a new window, or through takeCounts().
 * heldBackKinds_ equals the number of windows with a count above zero, so code that changes those
 * counts must keep it in step.
 */
#include "DidadivuApp/control/host/HostLineRepeats.h"

#include "DidadivuApp/control/host/HostLineEscaping.h"

namespace DidadivuApp::Host {

namespace {

// Event names are the host's own; cut all the same, since a line count
// must not grow with what it counts.
constexpr qsizetype kindMaxCharacters = 64;

// Gives the encoded size without encoding. Each half of a surrogate pair counts 2, so the pair
// makes the 4 bytes UTF-8 needs.
qsizetype utf8Size(const QString& line) {
    qsizetype bytes = 0;
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        bytes += u < 0x80 ? 1 : (u < 0x800 || QChar::isSurrogate(u)) ? 2 : 3;
    }
    return bytes;
}

}  // namespace

HostLineRepeats::Admission HostLineRepeats::admit(const QString& kind, const QString& line, qint64 nowMs,
                                                  Origin origin) {
    QString key = kind.left(kindMaxCharacters);
    // The empty key may itself be added when the table is full, so it holds at most maxKinds + 1
    // windows.
    if (!windows_.contains(key) && windows_.size() >= maxKinds) key.clear();
    Admission admission;
    auto found = windows_.find(key);
    if (found == windows_.end()) {
        found = windows_.insert(key, Window{nowMs, 0, 0, 0});
    } else if (nowMs - found->startMs >= windowMs || nowMs < found->startMs) {
        // The old counts have to be read before the window is overwritten below.
        if (found->holdsBack()) {
            admission.countBefore = countLine(key, found->heldBack, found->heldBackApp);
            --heldBackKinds_;
        }
        *found = Window{nowMs, 0, 0, 0};
    }
    // Tested before the line is added: at 32767 bytes a long line still passes whole, and the next
    // one is held back.
    if (found->bytes < bytesPerWindow) {
        found->bytes += utf8Size(line) + 1;  // and its line feed
        admission.logged = true;
    } else {
        // Must precede the increment, so that a kind is counted once, at its first line held back.
        if (!found->holdsBack()) ++heldBackKinds_;
        ++(origin == Origin::host ? found->heldBack : found->heldBackApp);
    }
    return admission;
}

QStringList HostLineRepeats::takeCounts() {
    QStringList lines;
    if (heldBackKinds_ == 0) return lines;
    QStringList kinds;
    for (auto it = windows_.cbegin(); it != windows_.cend(); ++it) {
        if (it->holdsBack()) kinds.append(it.key());
    }
    kinds.sort();  // the same order every time
    for (const QString& kind : kinds) {
        Window& window = windows_[kind];
        lines.append(countLine(kind, window.heldBack, window.heldBackApp));
        // The bytes stay, so a kind over its budget remains held back until its window ends.
        window.heldBack = 0;
        window.heldBackApp = 0;
    }
    heldBackKinds_ = 0;
    return lines;
}

QString HostLineRepeats::countLine(const QString& kind, qint64 lines, qint64 appLines) {
    const QString shownKind =
        kind.isEmpty() ? QString() : QStringLiteral("\"") + escapedHostLine(kind) + QStringLiteral("\" ");
    QString text = QStringLiteral("Host output: ");
    // With app lines alone, 3 for kind "x" reads: Host output: 3 more app lines about "x" lines
    // not logged.
    if (lines > 0 || appLines == 0) {
        text += QString::number(lines) + QStringLiteral(" more ") + shownKind + QStringLiteral("lines");
        if (appLines > 0) {
            text += QStringLiteral(" and ") + QString::number(appLines) + QStringLiteral(" app lines about them");
        }
    } else {
        text += QString::number(appLines) + QStringLiteral(" more app lines about ") +
                (kind.isEmpty() ? QStringLiteral("host lines") : shownKind + QStringLiteral("lines"));
    }
    return text + QStringLiteral(" not logged");
}

}  // namespace DidadivuApp::Host
