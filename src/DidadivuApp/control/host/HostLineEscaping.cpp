/*
 * Looks for the first character to escape, returns the line itself when there is none, and
 * otherwise copies the part before it in one go and rewrites the rest character by character.
 */
#include "DidadivuApp/control/host/HostLineEscaping.h"

#include "DidadivuApp/control/trust/DeviceDisplayName.h"

namespace DidadivuApp::Host {

using Trust::isLayoutControlCharacter;

QString escapedHostLine(const QString& line) {
    const QChar* data = line.constData();
    const qsizetype size = line.size();
    qsizetype first = 0;
    while (first < size && !isLayoutControlCharacter(data[first].unicode())) ++first;
    if (first == size) return line;

    static constexpr char hex[] = "0123456789ABCDEF";
    QString escaped;
    // An escape turns one character into six, so the spare 16 cover three of them; beyond that the
    // string grows.
    escaped.reserve(size + 16);
    escaped.append(data, first);
    for (qsizetype i = first; i < size; ++i) {
        const char16_t c = data[i].unicode();
        if (!isLayoutControlCharacter(c)) {
            escaped.append(data[i]);
            continue;
        }
        const char16_t digits[] = {u'\\',
                                   u'u',
                                   char16_t(hex[(c >> 12) & 0xF]),
                                   char16_t(hex[(c >> 8) & 0xF]),
                                   char16_t(hex[(c >> 4) & 0xF]),
                                   char16_t(hex[c & 0xF])};
        escaped.append(reinterpret_cast<const QChar*>(digits), 6);
    }
    return escaped;
}

}  // namespace DidadivuApp::Host
