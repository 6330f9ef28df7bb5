/*
 * Checks the arithmetic that fits a requested video size to the displays, and the monitor list
 * offered to a client. The functions are called directly with made-up displays, so the expected
 * sizes can be worked out by hand. Fitting keeps one side of the request and shrinks the other,
 * expanding keeps a pixel budget, and the list combines display IDs with a snapshot and the
 * current selection.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DidadivuMedia/AdaptiveQualityLevel.h"

#include "DidadivuHost/media/MonitorList.h"
#include "DidadivuHost/media/VideoConfigFitting.h"
#include "fakes/FakeDisplaySource.h"

namespace {

using DidadivuHost::Media::DisplaySnapshot;
using DidadivuMedia::VideoEncoderConfig;
namespace Fitting = DidadivuHost::Media::VideoConfigFitting;

VideoEncoderConfig sized(std::int32_t width, std::int32_t height, std::int64_t bitrate = 8'000'000) {
    VideoEncoderConfig config;
    config.width = width;
    config.height = height;
    config.framesPerSecond = 60;
    config.targetBitrateBps = bitrate;
    return config;
}

// One side stays and the other follows the display's ratio: 1440x900 is 1.6, so 1080 x 1.6 gives a
// width of 1728. The portrait case gives 607.5, which ends as the even 608. Frame rate and bitrate
// are left alone.
TEST(VideoConfigFitting, FitsToTheDisplayAspectRatio) {
    struct Case {
        Platform::DisplayRect display;
        std::int32_t width, height;
    } cases[] = {
        {{0, 0, 1440, 900}, 1728, 1080},  // narrower display: width shrinks
        {{0, 0, 2560, 1080}, 1920, 810},  // wider display: height shrinks
        {{0, 0, 1600, 900}, 1920, 1080},  // ratio within 0.01: unchanged
        {{0, 0, 0, 900}, 1920, 1080},     // empty rectangle: unchanged
        {{0, 0, 1080, 1920}, 608, 1080},  // portrait, made even
    };
    for (const auto& c : cases) {
        const auto fitted = Fitting::fittedTo(sized(1920, 1080), c.display);
        EXPECT_EQ(fitted.width, c.width) << c.display.width << "x" << c.display.height;
        EXPECT_EQ(fitted.height, c.height) << c.display.width << "x" << c.display.height;
        EXPECT_EQ(fitted.framesPerSecond, 60);
        EXPECT_EQ(fitted.targetBitrateBps, 8'000'000);
    }
}

TEST(VideoConfigFitting, ExpandsOverAllDisplaysWithAPixelBudgetPerDisplay) {
    // Two displays allow 2 x 1920 x 1080 pixels, exactly the 3840x1080 of the whole area. That is
    // twice the pixels of the request, so the bitrate doubles as well.
    const auto twoSideBySide = Fitting::expanded(sized(1920, 1080, 4'000'000), {0, 0, 3840, 1080}, 2);
    EXPECT_EQ(twoSideBySide.width, 3840);
    EXPECT_EQ(twoSideBySide.height, 1080);
    EXPECT_EQ(twoSideBySide.targetBitrateBps, 8'000'000);

    // The budget of 2073600 pixels is spread over the ratio 1512:982, about 1786.8 by 1160.5, and
    // both sides are cut down to even numbers. The size may exceed the display's own.
    const auto single = Fitting::expanded(sized(1920, 1080, 4'000'000), {0, 0, 1512, 982}, 1);
    EXPECT_EQ(single.width, 1786);
    EXPECT_EQ(single.height, 1160);
    EXPECT_EQ(single.targetBitrateBps, 4'000'000);  // factor below 1: never scaled down

    // With no display there is no ratio to follow, so the request comes back unchanged.
    const auto none = Fitting::expanded(sized(1920, 1080), {}, 0);
    EXPECT_EQ(none, sized(1920, 1080));
}

// The cap comes first and the fit works on its result: the capped height of 540 times the ratio
// 1.6 gives 864. The frame rate and bitrate set by the cap pass through the fit.
TEST(VideoConfigFitting, LowQualityCapThenFitToASixteenByTenDisplay) {
    const auto capped = DidadivuMedia::encoderConfig(DidadivuMedia::AdaptiveQualityLevel::low, sized(1920, 1080));
    const auto fitted = Fitting::fittedTo(capped, {0, 0, 1680, 1050});
    EXPECT_EQ(fitted.width, 864);
    EXPECT_EQ(fitted.height, 540);
    EXPECT_EQ(fitted.framesPerSecond, 30);
    EXPECT_EQ(fitted.targetBitrateBps, 2'000'000);
}

TEST(VideoConfigFitting, ScaledBitrateOnlyGrows) {
    EXPECT_EQ(Fitting::scaledBitrate(1000, 2.5), 2500);
    EXPECT_EQ(Fitting::scaledBitrate(1000, 0.5), 1000);
    // A factor that is not finite is ignored, so a division by zero further up cannot produce a
    // meaningless bitrate.
    EXPECT_EQ(Fitting::scaledBitrate(1000, std::numeric_limits<double>::infinity()), 1000);
    EXPECT_EQ(Fitting::scaledBitrate(1000, std::nan("")), 1000);
    EXPECT_EQ(Fitting::scaledBitrate(3, 1.5), 5);  // 4.5 rounds away from zero
}

// The limits themselves are accepted: 2 to 7680 wide, up to 4320 high, 1 to 120 frames per second.
// The last argument must be at least 1.
TEST(VideoConfigFitting, AcceptedRequestRanges) {
    EXPECT_TRUE(Fitting::isAcceptedRequest(7680, 4320, 120, 1));
    EXPECT_TRUE(Fitting::isAcceptedRequest(2, 2, 1, 1));
    EXPECT_FALSE(Fitting::isAcceptedRequest(7681, 1080, 30, 1));
    EXPECT_FALSE(Fitting::isAcceptedRequest(1920, 4321, 30, 1));
    EXPECT_FALSE(Fitting::isAcceptedRequest(1, 1080, 30, 1));
    EXPECT_FALSE(Fitting::isAcceptedRequest(1920, 1080, 121, 1));
    EXPECT_FALSE(Fitting::isAcceptedRequest(1920, 1080, 0, 1));
    EXPECT_FALSE(Fitting::isAcceptedRequest(1920, 1080, 30, 0));
}

DidadivuHost::Media::DisplaySnapshot twoDisplays() {
    DisplaySnapshot snapshot;
    // The displays stand side by side without a gap: 7 covers x from 0 to 1920 and 9 goes on from
    // there to 3200.
    snapshot.displays = {Fakes::fakeDisplay(7, {0, 0, 1920, 1080}, true), Fakes::fakeDisplay(9, {1920, 0, 1280, 1024})};
    snapshot.mainDisplayID = 7;
    return snapshot;
}

TEST(MonitorList, PhysicalDisplaysEndWithTheAllMonitorsEntry) {
    DidadivuHost::Media::MonitorList::Selection selection{DidadivuCapture::ScreenCaptureDisplaySelection::single(9), 9};
    const auto list = DidadivuHost::Media::MonitorList::build({7, 9, 11}, false, twoDisplays(), selection, 1280, 720);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].id, "7");
    EXPECT_EQ(list[0].name, "FAKE-7");
    EXPECT_TRUE(list[0].primary);
    EXPECT_FALSE(list[0].selected);
    EXPECT_EQ(list[1].name, "FAKE-9");
    EXPECT_EQ(list[1].x, 1920);
    EXPECT_TRUE(list[1].selected);
    // A display the platform does not list: named by number, fallback size.
    EXPECT_EQ(list[2].name, "Display 11");
    EXPECT_EQ(list[2].width, 1280u);
    EXPECT_EQ(list[2].height, 720u);
    EXPECT_EQ(list[2].scale, 1.0);
    // The rectangle around both known displays: 1920 + 1280 wide and as high as the taller one,
    // 1080. Display 11 has no known position and adds nothing.
    const auto& all = list[3];
    EXPECT_EQ(all.id, "ALL");
    EXPECT_EQ(all.name, "All monitors");
    EXPECT_EQ(all.width, 3200u);
    EXPECT_EQ(all.height, 1080u);
    EXPECT_FALSE(all.primary);
    EXPECT_FALSE(all.selected);
}

TEST(MonitorList, VirtualDisplaysAreNamedByPositionWithoutAllEntry) {
    DidadivuHost::Media::MonitorList::Selection selection{DidadivuCapture::ScreenCaptureDisplaySelection::all(),
                                                          std::nullopt};
    // The IDs come in reverse order to show that the number in the name is the place in the list,
    // not the ID. Selecting all displays marks none of them.
    const auto list = DidadivuHost::Media::MonitorList::build({9, 7}, true, twoDisplays(), selection, 1280, 720);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Didadivu Virtual Display 0");
    EXPECT_EQ(list[1].name, "Didadivu Virtual Display 1");
    EXPECT_FALSE(list[0].selected);
    EXPECT_FALSE(list[1].selected);
}

TEST(MonitorList, NoActiveDisplayStillGivesAValidAllEntry) {
    const auto list =
        DidadivuHost::Media::MonitorList::build({}, false, DidadivuHost::Media::DisplaySnapshot{}, {}, 1280, 720);
    ASSERT_EQ(list.size(), 1u);
    // Even with no display to measure, the size must not be zero.
    EXPECT_GE(list[0].width, 1u);
    EXPECT_GE(list[0].height, 1u);
}

// One leading sign and leading zeros are allowed, spaces and other characters are not. The value
// must fit 32 unsigned bits, so 4294967295 is the last one accepted; a minus sign passes only with
// zero.
TEST(MonitorList, ParsesDisplayIdentifiers) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"5", 5},           {"+5", 5},
        {"0005", 5},        {"4294967295", 4294967295u},
        {"4294967296", {}}, {"5 ", {}},
        {" 5", {}},         {"abc", {}},
        {"", {}},           {"+", {}},
        {"-5", {}},         {"-0", 0},
        {"+-5", {}},        {"99999999999999999999", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(DidadivuHost::Media::MonitorList::parseDisplayID(c.text), c.value) << c.text;
}

}  // namespace
