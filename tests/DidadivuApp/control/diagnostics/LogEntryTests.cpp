/*
 * Checks that the log levels convert to their raw text and back, and that the test binary runs on
 * Qt's offscreen platform.
 */
#include "DidadivuApp/control/diagnostics/LogEntry.h"

#include <gtest/gtest.h>
#include <QApplication>

using DidadivuApp::Diagnostics::LogLevel;

TEST(AppTestMain, RunsOnTheOffscreenPlatform) {
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
}

TEST(LogLevel, RawValuesRoundTripAndNothingElseParses) {
    for (auto level : {LogLevel::info, LogLevel::warning, LogLevel::error, LogLevel::debug, LogLevel::success}) {
        EXPECT_EQ(DidadivuApp::Diagnostics::logLevelFromRawValue(DidadivuApp::Diagnostics::rawValue(level)), level);
    }
    EXPECT_EQ(DidadivuApp::Diagnostics::rawValue(LogLevel::warning), QStringLiteral("WARN"));
    EXPECT_EQ(DidadivuApp::Diagnostics::rawValue(LogLevel::success), QStringLiteral("OK"));
    // Parsing is exact: lower case, the long form of WARN, empty text and a leading space each
    // give no level.
    for (const char* other : {"info", "WARNING", "", " OK"}) {
        EXPECT_FALSE(DidadivuApp::Diagnostics::logLevelFromRawValue(QString::fromLatin1(other)).has_value()) << other;
    }
}
