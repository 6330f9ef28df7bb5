#include "DidadivuApp/control/host/HostLineRepeats.h"

#include "DidadivuApp/control/host/HostLineEscaping.h"

namespace DidadivuApp::Host {

namespace {

// Event names are the host's own; cut all the same, since a line count
// must not grow with what it counts.
constexpr qsizetype kindMaxCharacters = 64;

qsizetype utf8Size(const QString& line) {
    qsizetype bytes = 0;
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        bytes += u < 0x80 ? 1 : (u < 0x800 || QChar::isSurrogate(u)) ? 2 : 3;
    }
    return bytes;
}

}  // namespace

HostLineRepeats::Admission HostLineRepeats::admit(const QString& kind, const QString& line, qint64 nowMs) {
    QString key = kind.left(kindMaxCharacters);
    if (!windows_.contains(key) && windows_.size() >= maxKinds) key.clear();
    Admission admission;
    auto found = windows_.find(key);
    if (found == windows_.end()) {
        found = windows_.insert(key, Window{nowMs, 0, 0});
    } else if (nowMs - found->startMs >= windowMs || nowMs < found->startMs) {
        if (found->heldBack > 0) {
            admission.countBefore = countLine(key, found->heldBack);
            --heldBackKinds_;
        }
        *found = Window{nowMs, 0, 0};
    }
    if (found->bytes < bytesPerWindow) {
        found->bytes += utf8Size(line) + 1;  // and its line feed
        admission.logged = true;
    } else {
        if (found->heldBack++ == 0) ++heldBackKinds_;
    }
    return admission;
}

QStringList HostLineRepeats::takeCounts() {
    QStringList lines;
    if (heldBackKinds_ == 0) return lines;
    QStringList kinds;
    for (auto it = windows_.cbegin(); it != windows_.cend(); ++it) {
        if (it->heldBack > 0) kinds.append(it.key());
    }
    kinds.sort();  // the same order every time
    for (const QString& kind : kinds) {
        Window& window = windows_[kind];
        lines.append(countLine(kind, window.heldBack));
        window.heldBack = 0;
    }
    heldBackKinds_ = 0;
    return lines;
}

QString HostLineRepeats::countLine(const QString& kind, qint64 lines) {
    if (kind.isEmpty()) {
        return QStringLiteral("Host output: %1 more lines not logged").arg(lines);
    }
    return QStringLiteral("Host output: %1 more \"%2\" lines not logged")
        .arg(QString::number(lines), escapedHostLine(kind));
}

}  // namespace DidadivuApp::Host
