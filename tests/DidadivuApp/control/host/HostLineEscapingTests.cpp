// Raw host lines as the Logs tab shows them: client text's control and
// direction characters are written out, never applied.
#include <gtest/gtest.h>
#include <QList>

#include "DidadivuApp/control/host/HostLineEscaping.h"

using DidadivuApp::Host::escapedHostLine;

TEST(HostLineEscaping, ControlAndDirectionCharactersAreWrittenOut) {
    struct Case {
        QString line;
        QString shown;
    };
    const QList<Case> cases{
        {QStringLiteral("plain text"), QStringLiteral("plain text")},
        {QString(), QString()},
        // Ordinary non-ASCII text, emoji (a surrogate pair) and a backslash stay.
        {QStringLiteral("Mina\u2019s \uD55C\uAE00 \U0001F600 C:\\x"),
         QStringLiteral("Mina\u2019s \uD55C\uAE00 \U0001F600 C:\\x")},
        {QStringLiteral("a\u202Eb"), QStringLiteral("a\\u202Eb")},
        {QStringLiteral("\u202A\u202B\u202C\u202D"), QStringLiteral("\\u202A\\u202B\\u202C\\u202D")},
        {QStringLiteral("\u2066x\u2067y\u2068z\u2069"), QStringLiteral("\\u2066x\\u2067y\\u2068z\\u2069")},
        {QStringLiteral("\u200E\u200F\u061C"), QStringLiteral("\\u200E\\u200F\\u061C")},
        {QStringLiteral("one\ntwo\rthree\tfour"), QStringLiteral("one\\u000Atwo\\u000Dthree\\u0009four")},
        {QStringLiteral("line\u2028para\u2029"), QStringLiteral("line\\u2028para\\u2029")},
        {QString(QChar(0)) + QStringLiteral("\u001B[2J\u007F\u0085\u009F"),
         QStringLiteral("\\u0000\\u001B[2J\\u007F\\u0085\\u009F")},
        // Neighbours of the escaped ranges are kept.
        {QStringLiteral("\u00A0\u2029\u202F\u2065\u206A\u200D"),
         QStringLiteral("\u00A0\\u2029\u202F\u2065\u206A\u200D")},
        // Text that only looks like an escape is left alone.
        {QStringLiteral("\\u202E"), QStringLiteral("\\u202E")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapedHostLine(c.line), c.shown) << c.line.toStdString();
    }
}

TEST(HostLineEscaping, ALongLineIsEscapedWhole) {
    QString line = QStringLiteral("{\"event\":\"x\",\"deviceName\":\"");
    for (int i = 0; i < 50000; ++i) line += QStringLiteral("\u202Eab");
    const QString shown = escapedHostLine(line);
    EXPECT_FALSE(shown.contains(QChar(0x202E)));
    EXPECT_EQ(shown.count(QStringLiteral("\\u202E")), 50000);
    EXPECT_EQ(shown.size(), line.size() + 50000 * 5);
}
