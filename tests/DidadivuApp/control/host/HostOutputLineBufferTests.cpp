// Splitting one output channel of the host into lines.
#include <gtest/gtest.h>

#include "DidadivuApp/control/host/HostOutputLineBuffer.h"

using DidadivuApp::Host::HostOutputLineBuffer;

TEST(HostOutputLineBuffer, SplitsJoinsTrimsAndDrops) {
    HostOutputLineBuffer buffer;
    EXPECT_TRUE(buffer.append("{\"a\":").lines.isEmpty());
    EXPECT_EQ(buffer.append("1}\n  two  \n\n \t\r\nthr").lines, (QStringList{"{\"a\":1}", "two"}));
    EXPECT_EQ(buffer.append("ee\n\xff\xfe\n\xc3\xa9t\xc3\xa9\n").lines,
              (QStringList{"three", QString::fromUtf8("\xc3\xa9t\xc3\xa9")}));
    EXPECT_EQ(buffer.append("tail").lines, QStringList());
    EXPECT_EQ(buffer.finish().lines, QStringList{"tail"});
    EXPECT_TRUE(buffer.finish().lines.isEmpty());
}

TEST(HostOutputLineBuffer, LinesOverTheBoundAreDroppedWhateverTheChunks) {
    HostOutputLineBuffer buffer(8);
    // Exactly the bound is kept; one byte more is dropped, once.
    EXPECT_EQ(buffer.append("12345678\n").lines, QStringList{"12345678"});
    auto result = buffer.append("123456789\nok\n");
    EXPECT_EQ(result.lines, QStringList{"ok"});
    EXPECT_EQ(result.oversizeLinesDropped, 1);
    // A long line in pieces: dropped when it passes the bound, its rest skipped.
    EXPECT_EQ(buffer.append("12345").oversizeLinesDropped, 0);
    result = buffer.append("6789");
    EXPECT_EQ(result.oversizeLinesDropped, 1);
    result = buffer.append("more bytes of the same line");
    EXPECT_EQ(result.oversizeLinesDropped, 0);
    EXPECT_TRUE(result.lines.isEmpty());
    result = buffer.append("end\nnext\n");
    EXPECT_EQ(result.lines, QStringList{"next"});
    EXPECT_EQ(result.oversizeLinesDropped, 0);
}
