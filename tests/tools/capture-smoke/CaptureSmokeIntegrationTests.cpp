#include <gtest/gtest.h>

#include <cstdlib>

#include "DidadivuCapture/X11ScreenSource.h"
#include "Platform/RandrDisplaySource.h"
#include "capture-smoke/CaptureSmokeRunner.h"

namespace {

TEST(CaptureSmokeOnXvfb, CapturesEncodesAndCutsDatagrams) {
    const char* env = std::getenv("DISPLAY");
    const std::string display = env && *env ? env : ":99";
    // The run ends once the frame limit is reached; the long duration only
    // bounds a run whose frames never come.
    CaptureSmoke::CaptureSmokeRunner runner(60, 1);
    try {
        runner.displaySource = std::make_shared<Platform::RandrDisplaySource>(display);
        runner.imageSource = std::make_shared<DidadivuCapture::X11ScreenSource>(display);
    } catch (const Platform::X11ConnectionError& error) {
        GTEST_SKIP() << error.what() << " (start the X server with scripts/test-services start)";
    }
    const auto result = runner.run();
    ASSERT_EQ(result.result, "captured") << result.jsonText();
    EXPECT_EQ(result.frameCount, 1);
    EXPECT_GE(result.datagramCount, result.frameCount);
    EXPECT_GT(result.encodedBytes, 0);
}

}  // namespace
