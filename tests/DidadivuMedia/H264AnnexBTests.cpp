/*
 * Runs the H264AnnexB parser over small hand-made byte streams and checks the unit types, the
 * order test for parameter sets and the exact extent of each unit. Malformed and empty input must
 * give short or empty results, not errors.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DidadivuMedia/H264AnnexB.h"

using namespace DidadivuMedia;
using Bytes = std::vector<std::uint8_t>;

TEST(MediaAnnexB, NalUnitTypesAndParameterSetsBeforeIdr) {
    struct Case {
        const char* name;
        Bytes data;
        std::vector<std::uint8_t> types;
        bool parameterSetsBeforeIdr;
    };
    // Types are the low five bits of the byte after a start code, so 0x67, 0x68, 0x65 and 0x41
    // read as 7, 8, 5 and 1. The last column needs both 7 and 8 ahead of a 5.
    const Case cases[] = {
        {"sps pps idr", {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0, 0, 1, 0x65, 0xCC}, {7, 8, 5}, true},
        {"no pps", {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x65, 0xCC}, {7, 5}, false},
        {"no idr", {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB}, {7, 8}, false},
        {"idr before pps", {0, 0, 1, 0x67, 0, 0, 1, 0x65, 0x11, 0, 0, 1, 0x68}, {7, 5, 8}, false},
        {"empty units skipped", {0, 0, 0, 1, 0, 0, 0, 1, 0x41, 0x9A, 0, 0, 1}, {1}, false},
        {"bytes before first start code ignored", {0x65, 0x01, 0, 0, 1, 0x41}, {1}, false},
        {"too short", {0, 0}, {}, false},
        {"empty", {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(H264AnnexB::nalUnitTypes(c.data), c.types);
        EXPECT_EQ(H264AnnexB::hasParameterSetsBeforeIDR(c.data), c.parameterSetsBeforeIdr);
    }
}

TEST(MediaAnnexB, NalUnitsSpanTheBytesBetweenStartCodes) {
    // The zero after 0x68 belongs to the four-byte start code that follows, so the second unit is
    // one byte long.
    const Bytes data{0, 0, 0, 1, 0x67, 0xAA, 0xBB, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x65, 0x01, 0x02};
    const auto units = H264AnnexB::nalUnits(data);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{0x67, 0xAA, 0xBB}));
    EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0x68}));
    EXPECT_EQ(Bytes(units[2].begin(), units[2].end()), (Bytes{0x65, 0x01, 0x02}));
}
