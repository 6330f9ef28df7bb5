#include <gtest/gtest.h>

#include "Platform/NetworkInterfaceList.h"

namespace {

TEST(NetworkInterfaceList, ListsThisMachine) {
    const auto interfaces = Platform::listNetworkInterfaces();
    bool loopback = false;
    for (const auto& entry : interfaces) {
        EXPECT_FALSE(entry.address.empty());
        if (entry.loopback && entry.address == "127.0.0.1") loopback = true;
    }
    EXPECT_TRUE(loopback);
}

}  // namespace
