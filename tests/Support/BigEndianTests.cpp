/*
 * Checks the byte order of the writer and the way the reader handles input that is too short.
 */
#include <gtest/gtest.h>

#include "Support/BigEndian.h"

using namespace Support;

TEST(BigEndian, WriterPutsMostSignificantByteFirst) {
    BigEndianWriter w;
    w.writeUInt8(0x01);
    w.writeUInt16(0x0203);
    w.writeUInt32(0x04050607);
    w.writeUInt64(0x08090A0B0C0D0E0FULL);
    Bytes expected;
    // The four writes hold 1 + 2 + 4 + 8 = 15 bytes, numbered in the order they must appear.
    for (int i = 1; i <= 15; ++i) expected.push_back(static_cast<std::uint8_t>(i));
    EXPECT_EQ(w.bytes(), expected);
}

TEST(BigEndian, ReaderRoundTripsAndShortReadKeepsOffset) {
    BigEndianWriter w;
    w.writeUInt16(0xBEEF);
    w.writeUInt32(0xDEADBEEF);
    w.writeUInt8(0x7F);
    const Bytes bytes = w.take();
    BigEndianReader r(bytes);
    EXPECT_EQ(r.readUInt16(), 0xBEEF);
    EXPECT_EQ(r.readUInt32(), 0xDEADBEEFu);
    EXPECT_EQ(r.offset(), 6u);
    // One byte is left after 2 + 4, so these three reads ask for too much and must not consume it.
    EXPECT_FALSE(r.readUInt16());
    EXPECT_FALSE(r.readUInt64());
    EXPECT_FALSE(r.readBytes(2));
    EXPECT_EQ(r.offset(), 6u);
    EXPECT_EQ(r.readUInt8(), 0x7F);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_TRUE(r.readBytes(0));
}
