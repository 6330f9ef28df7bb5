/*
 * Feeds Annex-B packets to AccessUnitAssembler and compares the result with a layout written out
 * by hand: four-byte start codes, then parameter sets ahead of the other units, with a delimiter
 * before them. join() builds input with mixed start code lengths and annexB() builds the expected
 * output. An assembler remembers parameter sets between calls, so where a test reuses one, the
 * order of its calls is part of the test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DidadivuMedia/AccessUnitAssembler.h"
#include "DidadivuMedia/DidadivuMediaError.h"

using namespace DidadivuMedia;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The low five bits of the first byte give the H.264 unit type: 0x67 & 0x1F is 7 (SPS), and the
// others give 8, 6, 5, 1 and 9.
const Bytes sps{0x67, 0x42, 0xC0, 0x1F};
const Bytes pps{0x68, 0xCE, 0x3C, 0x80};
const Bytes sei{0x06, 0x05, 0x10};
const Bytes idr{0x65, 0x88, 0x84};
const Bytes pSlice{0x41, 0x9A, 0x02};
const Bytes aud{0x09, 0xF0};

// Joins units behind start codes of the given lengths (3 or 4).
Bytes join(std::initializer_list<std::pair<int, Bytes>> units) {
    Bytes out;
    for (const auto& [codeLength, unit] : units) {
        // The long start code is the short one with a zero in front.
        if (codeLength == 4) out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

Bytes annexB(std::initializer_list<Bytes> units) {
    Bytes out;
    for (const auto& unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

}  // namespace

TEST(MediaAccessUnit, RewritesStartCodesAndPutsParameterSetsFirst) {
    struct Case {
        const char* name;
        Bytes packet;
        bool keyFlag;
        Bytes expected;
        bool isIDR;
    };
    const Case cases[] = {
        {"encoder keyframe with short start codes", join({{4, sps}, {3, pps}, {3, sei}, {3, idr}}), true,
         annexB({sps, pps, sei, idr}), true},
        {"sei before the parameter sets", join({{3, sei}, {3, sps}, {3, pps}, {3, idr}}), true,
         annexB({sps, pps, sei, idr}), true},
        {"idr unit without key flag", join({{3, sps}, {3, pps}, {3, idr}}), false, annexB({sps, pps, idr}), true},
        {"delimiter stays first", join({{4, aud}, {4, sps}, {4, pps}, {4, idr}}), true, annexB({aud, sps, pps, idr}),
         true},
        {"trailing zero bytes dropped", join({{3, sps}, {3, pps}, {3, Bytes{0x65, 0x88, 0, 0}}}), true,
         annexB({sps, pps, Bytes{0x65, 0x88}}), true},
        {"predicted frame passes through", join({{3, pSlice}}), false, annexB({pSlice}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh assembler for each row keeps parameter sets remembered from one row from filling
        // in for another.
        AccessUnitAssembler assembler(VideoCodec::h264);
        const auto unit = assembler.assemble(c.packet, c.keyFlag, 7, 1234);
        EXPECT_EQ(unit.data, c.expected);
        EXPECT_EQ(unit.isIDR, c.isIDR);
        // The two flags can share one expected value because each IDR row carries its own SPS and
        // PPS.
        EXPECT_EQ(unit.includesConfiguration, c.isIDR);
        EXPECT_EQ(unit.frameID, 7u);
        EXPECT_EQ(unit.timestampUs, 1234u);
        EXPECT_EQ(unit.codec, VideoCodec::h264);
    }
}

TEST(MediaAccessUnit, KeyframeWithoutParameterSetsGetsTheLastOnes) {
    AccessUnitAssembler assembler(VideoCodec::h264);
    EXPECT_THROW(
        {
            try {
                // Nothing is remembered yet, so this keyframe has no parameter sets to borrow. The
                // inner catch checks which error it is, then rethrows so that EXPECT_THROW still
                // sees it.
                assembler.assemble(join({{4, idr}}), true, 1, 0);
            } catch (const DidadivuMediaError& e) {
                EXPECT_EQ(e, DidadivuMediaError::sampleDataUnavailable(0));
                throw;
            }
        },
        DidadivuMediaError);
    assembler.assemble(join({{4, sps}, {4, pps}, {4, idr}}), true, 2, 0);
    const auto later = assembler.assemble(join({{4, idr}}), true, 3, 0);
    EXPECT_EQ(later.data, annexB({sps, pps, idr}));
    EXPECT_TRUE(later.includesConfiguration);
}

TEST(MediaAccessUnit, HevcUnitTypes) {
    // HEVC keeps the type in bits 1 to 6 of the first byte: 0x40 >> 1 is 32 (VPS), then 33, 34, 19
    // (IDR), 21 (CRA) and 1 (trailing).
    const Bytes vps{0x40, 0x01, 0x0C}, hsps{0x42, 0x01, 0x01}, hpps{0x44, 0x01, 0xC1};
    const Bytes idrWRadl{0x26, 0x01, 0xAF}, cra{0x2A, 0x01, 0xAD}, trail{0x02, 0x01, 0xD0};
    AccessUnitAssembler assembler(VideoCodec::hevc);
    auto key = assembler.assemble(join({{3, hsps}, {3, vps}, {3, hpps}, {3, idrWRadl}}), false, 1, 0);
    EXPECT_EQ(key.data, annexB({vps, hsps, hpps, idrWRadl}));
    EXPECT_TRUE(key.isIDR);
    EXPECT_EQ(key.codec, VideoCodec::hevc);
    // A CRA unit counts as IDR even with the key flag off.
    EXPECT_TRUE(assembler.assemble(join({{3, cra}}), false, 2, 0).isIDR);
    EXPECT_FALSE(assembler.assemble(join({{3, trail}}), false, 3, 0).isIDR);
}

TEST(MediaAccessUnit, EmptyPacketIsAnError) {
    AccessUnitAssembler assembler(VideoCodec::h264);
    // The last packet has two start codes with nothing but zeros after them, so no unit remains
    // once zeros are dropped.
    for (const Bytes& packet : {Bytes{}, Bytes{0, 0, 0, 1}, Bytes{0, 0, 1, 0, 0, 0, 1, 0, 0}}) {
        try {
            assembler.assemble(packet, false, 1, 0);
            ADD_FAILURE() << "no error";
        } catch (const DidadivuMediaError& e) {
            EXPECT_EQ(e, DidadivuMediaError::emptyAccessUnit());
        }
    }
}
