/*
 * Checks the text displaySafeDeviceName yields for a device name chosen by the other side. The
 * cases cover which characters are dropped, where a long name is cut, and that a huge name still
 * gives a short result.
 */
#include "DidadivuApp/control/trust/DeviceDisplayName.h"

#include <gtest/gtest.h>

// Kept in the global namespace beside QString, where gtest's argument-dependent lookup finds it.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using DidadivuApp::Trust::displaySafeDeviceName;

const QString ellipsis = QString(QChar(0x2026));

TEST(DeviceDisplayName, RemovesWhatCanDisguiseTheAlertAndKeepsTheRest) {
    struct Case {
        QString name;
        QString shown;
    };
    // Three surrogate pairs and two joiners make 8 code units; the joiner U+200D must survive
    // although other invisible characters go.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one grapheme
    // Dropped characters leave no space behind, so a tab between "Pixel" and "9" gives "Pixel9".
    // Of an escape sequence only the control character goes and "[31m" stays.
    const Case cases[] = {
        {"Pixel 9", "Pixel 9"},
        {"  Pixel\t9 \n", "Pixel9"},
        {QStringLiteral("갤럭시 S24"), QStringLiteral("갤럭시 S24")},
        {QStringLiteral("evil\u202Egnp.exe"), "evilgnp.exe"},
        {QStringLiteral("a\u2066b\u2067c\u2068d\u2069e\u200Ef\u200Fg\u061Ch\u202Ai\u202Bj\u202Ck\u202Dl"),
         "abcdefghijkl"},
        {QStringLiteral("line\u2028break\u2029para\u0085next\u007Fdel\u009Bcsi"), "linebreakparanextdelcsi"},
        {QStringLiteral("lone") + QChar(0xD800) + QStringLiteral("surrogate") + QChar(0xDC00), "lonesurrogate"},
        {QStringLiteral("e\u0301t\u00E9 ") + family, QStringLiteral("e\u0301t\u00E9 ") + family},
        {"\n\x1b[31m", "[31m"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(displaySafeDeviceName(c.name), c.shown) << c.name.toStdString();
}

TEST(DeviceDisplayName, CutsOnAGraphemeBoundaryToASaneLength) {
    // 64 graphemes fit; 65 are cut to 63 and the ellipsis.
    EXPECT_EQ(displaySafeDeviceName(QString(64, QChar(u'a'))), QString(64, QChar(u'a')));
    EXPECT_EQ(displaySafeDeviceName(QString(65, QChar(u'a'))), QString(63, QChar(u'a')) + ellipsis);

    // Combining marks stay with their letter.
    QString accented;
    for (int i = 0; i < 70; ++i) accented += QStringLiteral("e\u0301");
    const QString cut = displaySafeDeviceName(accented);
    // Each accented letter is two code units, so 63 graphemes are the first 126.
    EXPECT_EQ(cut, accented.left(63 * 2) + ellipsis);

    // Surrogate pairs and joined emoji are never split; the code-unit limit holds.
    QString emoji;
    // Sixty graphemes are under the limit of 64, so the cut expected below has to come from the
    // code-unit limit.
    for (int i = 0; i < 60; ++i) emoji += QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString shown = displaySafeDeviceName(emoji);
    EXPECT_LE(shown.size(), DidadivuApp::Trust::deviceNameMaxCodeUnits);
    EXPECT_TRUE(shown.endsWith(ellipsis));
    // The ellipsis is one code unit, hence the subtraction.
    EXPECT_EQ((shown.size() - 1) % 8, 0) << "whole 8-unit family graphemes only";
    EXPECT_FALSE(shown.at(shown.size() - 2).isHighSurrogate());

    // A zalgo grapheme longer than the limit leaves only the ellipsis.
    EXPECT_EQ(displaySafeDeviceName(QStringLiteral("a") + QString(5000, QChar(0x0301))), ellipsis);
}

// The loop builds 524288 code units of two bytes, every second one a removed override, so the
// length limit must count what is left after removal. In the last check the spaces before the cut
// are trimmed, leaving "a" and the ellipsis.
TEST(DeviceDisplayName, AMebibyteOfNameIsCheap) {
    QString huge;
    for (int i = 0; i < (1 << 19); ++i) huge += (i % 2 ? QChar(0x202E) : QChar(u'x'));
    const QString shown = displaySafeDeviceName(huge);
    EXPECT_EQ(shown, QString(63, QChar(u'x')) + ellipsis);
    // Spaces at the far end never matter: only a bounded prefix is read.
    EXPECT_EQ(displaySafeDeviceName(QStringLiteral("a") + QString(1 << 20, QChar(u' ')) + QStringLiteral("b")),
              QStringLiteral("a") + ellipsis);
}

}  // namespace
