/*
 * Checks that the name of a device decides whether its input counts as injected: the XTEST pointer
 * and keyboard do, while the core pointer, an ordinary keyboard and an empty name do not.
 */
#include <gtest/gtest.h>

#include "Platform/RawInputEventSource.h"

namespace Platform {
namespace {

TEST(RawInputEventSource, XTestDevicesAreTheInjectedOnes) {
    EXPECT_TRUE(isInjectedInputDeviceName("Virtual core XTEST pointer"));
    EXPECT_TRUE(isInjectedInputDeviceName("Virtual core XTEST keyboard"));
    EXPECT_FALSE(isInjectedInputDeviceName("Virtual core pointer"));
    EXPECT_FALSE(isInjectedInputDeviceName("AT Translated Set 2 keyboard"));
    EXPECT_FALSE(isInjectedInputDeviceName(""));
}

}  // namespace
}  // namespace Platform
