// A flood of one kind of host line: a budget of bytes per kind and second is
// logged, the rest is counted, and the count is logged as a line of its own.
#include <gtest/gtest.h>
#include <QList>

#include "DidadivuApp/control/host/HostLineRepeats.h"

using DidadivuApp::Host::HostLineRepeats;

namespace {

// A line of `bytes` UTF-8 bytes with its line feed.
QString lineOf(qsizetype bytes) { return QString(bytes - 1, QLatin1Char('x')); }

// How many of `count` lines of one kind, each `bytes` long, one window logs.
qsizetype loggedOf(qsizetype bytes) { return (HostLineRepeats::bytesPerWindow + bytes - 1) / bytes; }

}  // namespace

TEST(HostLineRepeats, AKindLogsItsBudgetPerWindowAndCountsTheRest) {
    HostLineRepeats repeats;
    const QString line = lineOf(300);
    const qsizetype budget = loggedOf(300);
    qint64 logged = 0;
    for (int i = 0; i < 5000; ++i) {
        const auto admission = repeats.admit(QStringLiteral("didadivu_x"), line, 1000 + i / 10);
        EXPECT_FALSE(admission.countBefore);
        if (admission.logged) ++logged;
    }
    EXPECT_EQ(logged, budget);
    EXPECT_TRUE(repeats.holdsBack());

    // Another kind has a budget of its own, and plain text lines too.
    EXPECT_TRUE(repeats.admit(QStringLiteral("didadivu_y"), line, 1400).logged);
    EXPECT_TRUE(repeats.admit(QString(), line, 1400).logged);

    // The kind's next window starts with the count of the one before.
    const auto next = repeats.admit(QStringLiteral("didadivu_x"), line, 1000 + HostLineRepeats::windowMs);
    EXPECT_TRUE(next.logged);
    ASSERT_TRUE(next.countBefore);
    EXPECT_EQ(*next.countBefore,
              QStringLiteral("Host output: %1 more \"didadivu_x\" lines not logged").arg(5000 - budget));
    EXPECT_FALSE(repeats.holdsBack());
    EXPECT_TRUE(repeats.takeCounts().isEmpty());
}

TEST(HostLineRepeats, CountsAreTakenKindByKindAndTheWindowsGoOn) {
    HostLineRepeats repeats;
    const QString line = lineOf(HostLineRepeats::bytesPerWindow);  // one line spends the budget
    for (const char* kind : {"b_event", "", "a_event"}) {
        EXPECT_TRUE(repeats.admit(QString::fromLatin1(kind), line, 0).logged);
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(repeats.admit(QString::fromLatin1(kind), line, 10).logged);
    }
    EXPECT_EQ(repeats.takeCounts(), QStringList({QStringLiteral("Host output: 3 more lines not logged"),
                                                 QStringLiteral("Host output: 3 more \"a_event\" lines not logged"),
                                                 QStringLiteral("Host output: 3 more \"b_event\" lines not logged")}));
    EXPECT_FALSE(repeats.holdsBack());
    // Still the same window: held back again, counted from zero.
    EXPECT_FALSE(repeats.admit(QStringLiteral("a_event"), line, 20).logged);
    const auto next = repeats.admit(QStringLiteral("a_event"), line, HostLineRepeats::windowMs);
    ASSERT_TRUE(next.countBefore);
    EXPECT_EQ(*next.countBefore, QStringLiteral("Host output: 1 more \"a_event\" lines not logged"));
}

TEST(HostLineRepeats, EdgesOfTheBudgetAndTheClock) {
    struct Case {
        const char* name;
        qsizetype firstBytes;  // the line that opens the window
        qint64 secondAtMs;     // a second line, 1 byte long
        bool secondLogged;
        bool countBefore;
    };
    const QList<Case> cases{
        // A line that starts within the budget is logged whole.
        {"one byte short of the budget", HostLineRepeats::bytesPerWindow - 1, 10, true, false},
        {"the budget spent", HostLineRepeats::bytesPerWindow, 10, false, false},
        {"one line far over the budget", 10 * HostLineRepeats::bytesPerWindow, 10, false, false},
        {"the last moment of the window", HostLineRepeats::bytesPerWindow, HostLineRepeats::windowMs - 1, false, false},
        {"the next window", HostLineRepeats::bytesPerWindow, HostLineRepeats::windowMs, true, false},
        // A clock that goes back starts a new window.
        {"the clock went back", HostLineRepeats::bytesPerWindow, -5, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostLineRepeats repeats;
        EXPECT_TRUE(repeats.admit(QStringLiteral("k"), lineOf(c.firstBytes), 0).logged);
        EXPECT_EQ(repeats.admit(QStringLiteral("k"), lineOf(1), c.secondAtMs).logged, c.secondLogged);
        EXPECT_EQ(repeats.holdsBack(), !c.secondLogged);
    }
    // Characters count in UTF-8 bytes: a Hangul syllable is three, so 10922
    // of them and the line feed leave the budget one byte short.
    HostLineRepeats repeats;
    EXPECT_TRUE(
        repeats.admit(QStringLiteral("k"), QString(HostLineRepeats::bytesPerWindow / 3, QChar(0xD55C)), 0).logged);
    EXPECT_TRUE(repeats.admit(QStringLiteral("k"), QStringLiteral("x"), 0).logged);
    EXPECT_FALSE(repeats.admit(QStringLiteral("k"), QStringLiteral("x"), 0).logged);
}

TEST(HostLineRepeats, KindsBeyondTheLimitShareOneBudgetAndCountLinesStayPlain) {
    HostLineRepeats repeats;
    const QString line = lineOf(HostLineRepeats::bytesPerWindow);
    for (int i = 0; i < HostLineRepeats::maxKinds; ++i) {
        EXPECT_TRUE(repeats.admit(QStringLiteral("kind%1").arg(i), line, 0).logged);
    }
    // New kinds now fall to the plain lines' budget: the first spends it.
    EXPECT_TRUE(repeats.admit(QStringLiteral("new1"), line, 0).logged);
    EXPECT_FALSE(repeats.admit(QStringLiteral("new2"), line, 0).logged);
    EXPECT_FALSE(repeats.admit(QString(), line, 0).logged);
    EXPECT_EQ(repeats.takeCounts(), QStringList{QStringLiteral("Host output: 2 more lines not logged")});

    // A kind is shown escaped and cut; "%1" in it stays as it is.
    HostLineRepeats other;
    const QString kind = QStringLiteral("%1\u202E\n") + QString(100, QLatin1Char('k'));
    other.admit(kind, line, 0);
    other.admit(kind, line, 0);
    EXPECT_EQ(other.takeCounts(), QStringList{QStringLiteral("Host output: 1 more \"%1\\u202E\\u000A") +
                                              QString(60, QLatin1Char('k')) + QStringLiteral("\" lines not logged")});
}

TEST(HostLineRepeats, TheAppsLinesAboutAKindSpendItsBudgetAndAreCountedApart) {
    using Origin = HostLineRepeats::Origin;
    HostLineRepeats repeats;
    const QString half = lineOf(HostLineRepeats::bytesPerWindow / 2);
    // A host line and the app's line about it spend the kind's budget together.
    EXPECT_TRUE(repeats.admit(QStringLiteral("didadivu_x"), half, 0).logged);
    EXPECT_TRUE(repeats.admit(QStringLiteral("didadivu_x"), half, 0, Origin::app).logged);
    EXPECT_FALSE(repeats.admit(QStringLiteral("didadivu_x"), lineOf(1), 0).logged);
    EXPECT_FALSE(repeats.admit(QStringLiteral("didadivu_x"), lineOf(1), 0, Origin::app).logged);
    EXPECT_FALSE(repeats.admit(QStringLiteral("didadivu_x"), lineOf(1), 0, Origin::app).logged);
    // Another kind's budget is untouched.
    EXPECT_TRUE(repeats.admit(QStringLiteral("didadivu_y"), half, 0, Origin::app).logged);
    EXPECT_TRUE(repeats.holdsBack());

    const auto next = repeats.admit(QStringLiteral("didadivu_x"), lineOf(1), HostLineRepeats::windowMs, Origin::app);
    EXPECT_TRUE(next.logged);
    ASSERT_TRUE(next.countBefore);
    EXPECT_EQ(*next.countBefore,
              QStringLiteral("Host output: 1 more \"didadivu_x\" lines and 2 app lines about them not logged"));
    EXPECT_FALSE(repeats.holdsBack());

    // Only the app's lines held back, of a named kind and of the shared one.
    const QString full = lineOf(HostLineRepeats::bytesPerWindow);
    HostLineRepeats appOnly;
    for (const char* kind : {"didadivu_z", ""}) {
        EXPECT_TRUE(appOnly.admit(QString::fromLatin1(kind), full, 0).logged);
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(appOnly.admit(QString::fromLatin1(kind), full, 0, Origin::app).logged);
    }
    EXPECT_EQ(appOnly.takeCounts(),
              QStringList({QStringLiteral("Host output: 3 more app lines about host lines not logged"),
                           QStringLiteral("Host output: 3 more app lines about \"didadivu_z\" lines not logged")}));
    EXPECT_FALSE(appOnly.holdsBack());
}
