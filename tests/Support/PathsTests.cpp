#include <gtest/gtest.h>

#include <cstdlib>

#include "Support/Paths.h"

TEST(Paths, XdgFoldersFollowTheEnvironment) {
    setenv("HOME", "/home/tester", 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_STATE_HOME");
    unsetenv("TMPDIR");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Support::configDirectory(), "/home/tester/.config/Didadivu");
    EXPECT_EQ(Support::applicationSupportDirectory(), "/home/tester/.local/share/Didadivu");
    EXPECT_EQ(Support::logsDirectory(), "/home/tester/.local/state/Didadivu");
    EXPECT_EQ(Support::temporaryDirectory(), "/tmp");
    setenv("XDG_DATA_HOME", "/data", 1);
    setenv("XDG_STATE_HOME", "relative/ignored", 1);
    setenv("TMPDIR", "/scratch", 1);
    setenv("XDG_CONFIG_HOME", "/config", 1);
    EXPECT_EQ(Support::configDirectory(), "/config/Didadivu");
    EXPECT_EQ(Support::applicationSupportDirectory(), "/data/Didadivu");
    EXPECT_EQ(Support::logsDirectory(), "/home/tester/.local/state/Didadivu");
    EXPECT_EQ(Support::temporaryDirectory(), "/scratch");
}
