/*
 * Checks the capture smoke tool without a real screen: fake display and image sources feed the
 * runner, while the packetizer, the result's JSON and the fixture text are tested on their own
 * with fixed input. The runner tests go through fakeRunner(), which joins both fakes to a runner,
 * and check the result that run() returns. The fixture tests compare the text with literal lines
 * and then decode the datagram back from its hex form.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DidadivuCapture/DidadivuCaptureModule.h"
#include "capture-smoke/CaptureSmokeFixture.h"
#include "capture-smoke/CaptureSmokePacketizer.h"
#include "capture-smoke/CaptureSmokeResult.h"
#include "capture-smoke/CaptureSmokeRunner.h"
#include "fakes/FakeDisplaySource.h"
#include "fakes/FakeScreenImageSource.h"

namespace {

using CaptureSmoke::CaptureSmokeFixture;
using CaptureSmoke::CaptureSmokePacketizer;
using CaptureSmoke::CaptureSmokeResult;
using CaptureSmoke::CaptureSmokeRunner;
using DidadivuProtocol::DatagramFlags;

// Builds a runner whose display and image source are both fakes. The screens the tests pass in are
// 320 by 200, like the display listed here; with none, the function makes one with two halves of
// different colours.
CaptureSmokeRunner fakeRunner(std::int64_t duration, std::int64_t limit,
                              std::shared_ptr<Fakes::FakeScreenImageSource> screen = nullptr) {
    if (!screen) {
        screen = std::make_shared<Fakes::FakeScreenImageSource>(320, 200);
        screen->fill({0, 0, 160, 200}, 0x2080c0);
        screen->fill({160, 0, 160, 200}, 0xc08020);
    }
    CaptureSmokeRunner runner(duration, limit);
    runner.displaySource = std::make_shared<Fakes::FakeDisplaySource>(
        std::vector<Platform::DisplayInfo>{Fakes::fakeDisplay(5, {0, 0, 320, 200})});
    runner.imageSource = std::move(screen);
    return runner;
}

TEST(CaptureSmokeRunner, RaisesBoundsAndKeepsAtMostTheFrameLimit) {
    // Out-of-range arguments are raised, not refused: -3 seconds becomes 0 and a limit of 0
    // becomes 1.
    const CaptureSmokeRunner raised(-3, 0);
    EXPECT_EQ(raised.durationSeconds, 0);
    EXPECT_EQ(raised.frameLimit, 1);
    EXPECT_EQ(DidadivuCapture::DidadivuCaptureModule::smokeFlag, "--capture-smoke");

    const auto quick = fakeRunner(-3, 0).run();
    // With no time to wait, it depends on timing whether the first frame arrives, so both outcomes
    // pass; the limit of 1 still holds.
    EXPECT_TRUE(quick.result == "no_frames" || quick.result == "captured") << quick.jsonText();
    EXPECT_LE(quick.frameCount, 1);
}

TEST(CaptureSmokeRunner, CapturesEncodesAndCountsDatagrams) {
    // The run ends as soon as the limit is reached; the long duration only
    // bounds a run whose frames never come. Capture delivers only what
    // changed: the screen changes at every read.
    auto screen = std::make_shared<Fakes::FakeScreenImageSource>(320, 200);
    screen->fill({0, 0, 160, 200}, 0x2080c0);
    screen->setChangesAtEveryRead(true);
    const auto result = fakeRunner(60, 4, screen).run();
    ASSERT_EQ(result.result, "captured") << result.jsonText();
    EXPECT_EQ(result.frameCount, 4);
    EXPECT_GE(result.datagramCount, 4);
    EXPECT_GT(result.encodedBytes, 0);
    // Holds because no datagram carries more than 1200 bytes of payload: four datagrams account
    // for at most 4800 encoded bytes.
    EXPECT_LE(result.encodedBytes, result.datagramCount * 1200);
    EXPECT_FALSE(result.errorCode.has_value());
    EXPECT_EQ(result.jsonText().find("error_code"), std::string::npos);
}

TEST(CaptureSmokeRunner, ReportsPermissionAndCaptureFailures) {
    auto unreadable = std::make_shared<Fakes::FakeScreenImageSource>(320, 200);
    unreadable->setReadable(false);
    // Compares whole results, so the three counts must be zero as well as the error code right.
    EXPECT_EQ(fakeRunner(0, 1, unreadable).run(), CaptureSmokeResult::permissionDenied());

    auto blank = std::make_shared<Fakes::FakeScreenImageSource>(320, 200);
    // Both ways of getting an image are off. The fake display is still listed, yet the run reports
    // noDisplayAvailable.
    blank->setStreamsAvailable(false);
    blank->setSnapshotsWork(false);
    EXPECT_EQ(fakeRunner(0, 1, blank).run(), CaptureSmokeResult::failed("noDisplayAvailable"));
}

TEST(CaptureSmokePacketizer, CutsAnAccessUnitIntoPiecesOfAtMost1200Bytes) {
    CaptureSmokePacketizer packetizer;
    DidadivuMedia::EncodedAccessUnit unit;
    unit.frameID = 7;
    unit.timestampUs = 123456;
    unit.data.resize(3000);
    // The value wraps at 256, so the pieces begin with 0, 176 and 96, and a swapped piece would
    // spoil the joined bytes.
    for (std::size_t i = 0; i < unit.data.size(); ++i) unit.data[i] = static_cast<std::uint8_t>(i);

    struct Case {
        bool idr, config;
        DatagramFlags common;
    };
    for (const auto& c : {Case{false, false, DatagramFlags{}},
                          Case{true, true, DatagramFlags{DatagramFlags::keyframe, DatagramFlags::config}}}) {
        unit.isIDR = c.idr;
        unit.includesConfiguration = c.config;
        const auto datagrams = packetizer.datagrams(unit);
        ASSERT_EQ(datagrams.size(), 3u);
        const std::size_t sizes[] = {1200, 1200, 600};
        Support::Bytes joined;
        for (std::size_t j = 0; j < 3; ++j) {
            const auto& h = datagrams[j].header();
            EXPECT_EQ(datagrams[j].payload().size(), sizes[j]);
            EXPECT_EQ(h.chunkIndex(), j);
            EXPECT_EQ(h.chunkCount(), 3);
            EXPECT_EQ(h.frameID(), 7u);
            EXPECT_EQ(h.timestampUs(), 123456u);
            EXPECT_EQ(h.streamID(), 1);
            EXPECT_EQ(h.sessionID(), packetizer.sessionID);
            // Flags that describe the whole frame repeat on each piece, while frameStart and
            // frameEnd mark only the first and the last.
            DatagramFlags expected = c.common;
            if (j == 0) expected.insert(DatagramFlags::frameStart);
            if (j == 2) expected.insert(DatagramFlags::frameEnd);
            EXPECT_EQ(h.flags(), expected) << "piece " << j;
            joined.insert(joined.end(), datagrams[j].payload().begin(), datagrams[j].payload().end());
        }
        EXPECT_EQ(joined, unit.data);
    }
    // An exact multiple must not leave an empty datagram behind: 1200 bytes make one piece, which
    // is first and last at once.
    unit.data.resize(1200);
    const auto single = packetizer.datagrams(unit);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_TRUE(single[0].header().flags().contains(DatagramFlags::frameStart));
    EXPECT_TRUE(single[0].header().flags().contains(DatagramFlags::frameEnd));
}

TEST(CaptureSmokeResult, EncodesSortedKeysAndDecodesBack) {
    struct Case {
        CaptureSmokeResult result;
        std::string json;
    };
    const Case cases[] = {
        {CaptureSmokeResult::captured(3, 9, 5000),
         R"({"datagram_count":9,"encoded_bytes":5000,"frame_count":3,"result":"captured"})"},
        {CaptureSmokeResult::permissionDenied(),
         R"({"datagram_count":0,"encoded_bytes":0,"error_code":"SCREEN_RECORDING_PERMISSION_DENIED","frame_count":0,"result":"permission_denied"})"},
        {CaptureSmokeResult::failed("bad \"thing\"/x"),
         R"({"datagram_count":0,"encoded_bytes":0,"error_code":"bad \"thing\"/x","frame_count":0,"result":"failed"})"},
        {CaptureSmokeResult::noFrames(),
         R"({"datagram_count":0,"encoded_bytes":0,"frame_count":0,"result":"no_frames"})"},
        {CaptureSmokeResult::timedOut(),
         R"({"datagram_count":0,"encoded_bytes":0,"frame_count":0,"result":"timed_out"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.jsonText(), c.json);
        // An optional equals a plain value only when it holds one, so a failed parse fails here
        // too.
        EXPECT_EQ(CaptureSmokeResult::fromJson(c.json), c.result);
    }
    // An array, missing counts, a count given as text and a numeric error_code must each be
    // refused rather than filled with defaults.
    for (const char* bad : {"", "[]", "{\"result\":\"captured\"}",
                            R"({"datagram_count":"9","encoded_bytes":0,"frame_count":0,"result":"x"})",
                            R"({"datagram_count":0,"encoded_bytes":0,"error_code":5,"frame_count":0,"result":"x"})"}) {
        EXPECT_FALSE(CaptureSmokeResult::fromJson(bad).has_value()) << bad;
    }
}

TEST(CaptureSmokeFixture, TextRendersTheFrameAndItsDatagram) {
    const std::string text = CaptureSmokeFixture::text();
    std::istringstream lines(text);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 6u);
    // getline gives six lines with or without a final newline, so that newline is checked apart.
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(got[0], "session_id=00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(got[1], "frame_id=1");
    EXPECT_EQ(got[2], "timestamp_us=1000");
    EXPECT_EQ(got[3], "flags=15");
    EXPECT_EQ(got[4],
              "annex_b_hex=00000001674200"
              "1fe5"
              "0000000168ce3c80"
              "0000000165888421");
    const std::string prefix = "datagram_hex=";
    ASSERT_EQ(got[5].rfind(prefix, 0), 0u);
    const std::string hex = got[5].substr(prefix.size());
    // 44 header bytes and 25 payload bytes make 69, which is 138 hex digits.
    ASSERT_EQ(hex.size(), 2 * (44 + CaptureSmokeFixture::annexBIDR.size()));
    Support::Bytes bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(DidadivuProtocol::VideoDatagram::decode(bytes), CaptureSmokeFixture::datagram());
    EXPECT_TRUE(hex.ends_with(got[4].substr(std::string("annex_b_hex=").size())));
}

TEST(CaptureSmokeFixture, WriteCreatesTheFoldersAndReplacesTheFile) {
    // The process ID keeps test processes that run at the same time out of each other's folder.
    const auto root = std::filesystem::temp_directory_path() / ("didadivu-smoke-" + std::to_string(::getpid()));
    const auto path = root / "a" / "b" / "fixture.txt";
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the old content is in the file
    // before write() replaces it.
    std::ofstream(path) << "old";
    CaptureSmokeFixture::write(path);
    std::ifstream in(path);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, CaptureSmokeFixture::text());
    std::filesystem::remove_all(root);
    // With the whole tree gone, write() has to create both a and b itself.
    CaptureSmokeFixture::write(path);
    EXPECT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove_all(root);
}

}  // namespace
