#include "DidadivuApp/control/HostLineEscaping.h"

namespace DidadivuApp {

namespace {

bool needsEscape(char16_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;       // C0, DEL, C1
    if (c == 0x2028 || c == 0x2029) return true;                 // line and paragraph separators
    if (c == 0x061C || c == 0x200E || c == 0x200F) return true;  // bidi marks
    if (c >= 0x202A && c <= 0x202E) return true;                 // embeddings and overrides
    if (c >= 0x2066 && c <= 0x2069) return true;                 // isolates
    return false;
}

}  // namespace

QString escapedHostLine(const QString& line) {
    const QChar* data = line.constData();
    const qsizetype size = line.size();
    qsizetype first = 0;
    while (first < size && !needsEscape(data[first].unicode())) ++first;
    if (first == size) return line;

    static constexpr char hex[] = "0123456789ABCDEF";
    QString escaped;
    // Each escape adds five characters, so the extra 16 cover three of them; beyond that the
    // string grows by itself.
    escaped.reserve(size + 16);
    escaped.append(data, first);
    for (qsizetype i = first; i < size; ++i) {
        const char16_t c = data[i].unicode();
        if (!needsEscape(c)) {
            escaped.append(data[i]);
            continue;
        }
        const char16_t digits[] = {u'\\', u'u', char16_t(hex[(c >> 12) & 0xF]), char16_t(hex[(c >> 8) & 0xF]),
                                   char16_t(hex[(c >> 4) & 0xF]), char16_t(hex[c & 0xF])};
        escaped.append(reinterpret_cast<const QChar*>(digits), 6);
    }
    return escaped;
}

}  // namespace DidadivuApp
