#include "DidadivuApp/control/trust/DeviceDisplayName.h"

#include <QTextBoundaryFinder>

namespace DidadivuApp::Trust {

bool isLayoutControlCharacter(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;       // C0, DEL, C1
    if (c == 0x2028 || c == 0x2029) return true;                 // line and paragraph separators
    if (c == 0x061C || c == 0x200E || c == 0x200F) return true;  // bidi marks
    if (c >= 0x202A && c <= 0x202E) return true;                 // embeddings and overrides
    if (c >= 0x2066 && c <= 0x2069) return true;                 // isolates
    return false;
}

QString displaySafeDeviceName(const QString& name, int maxGraphemes, int maxCodeUnits) {
    if (maxGraphemes < 1) maxGraphemes = 1;
    if (maxCodeUnits < 2) maxCodeUnits = 2;
    // Only a bounded prefix of the clean text is ever looked at further, so a
    // 1 MiB name costs no more than a short one once enough has been kept.
    const qsizetype keepLimit = static_cast<qsizetype>(maxCodeUnits) * 4 + 16;
    QString clean;
    clean.reserve(std::min<qsizetype>(name.size(), keepLimit));
    const QChar* data = name.constData();
    const qsizetype size = name.size();
    for (qsizetype i = 0; i < size && clean.size() < keepLimit; ++i) {
        const QChar unit = data[i];
        if (unit.isHighSurrogate() && i + 1 < size && data[i + 1].isLowSurrogate()) {
            const char32_t c = QChar::surrogateToUcs4(unit, data[i + 1]);
            if (!isLayoutControlCharacter(c)) {
                clean.append(unit);
                clean.append(data[i + 1]);
            }
            ++i;
            continue;
        }
        if (unit.isSurrogate() || isLayoutControlCharacter(unit.unicode())) continue;
        clean.append(unit);
    }
    const bool stoppedEarly = clean.size() >= keepLimit;
    clean = clean.trimmed();

    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, clean);
    int graphemes = 0;
    for (qsizetype b = finder.toNextBoundary(); b != -1 && graphemes <= maxGraphemes; b = finder.toNextBoundary())
        ++graphemes;
    if (!stoppedEarly && graphemes <= maxGraphemes && clean.size() <= maxCodeUnits) return clean;

    // Cut: whole graphemes that leave room for the ellipsis.
    finder.toStart();
    qsizetype cut = 0;
    int kept = 0;
    for (qsizetype b = finder.toNextBoundary(); b != -1; b = finder.toNextBoundary()) {
        if (kept + 1 > maxGraphemes - 1 || b > maxCodeUnits - 1) break;
        cut = b;
        ++kept;
    }
    QString shortened = clean.left(cut).trimmed();
    shortened.append(QChar(0x2026));
    return shortened;
}

}  // namespace DidadivuApp::Trust
