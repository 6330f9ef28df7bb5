// The X11 CLIPBOARD service against the X server of scripts/test-services,
// with xclip as the other program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/X11Clipboard.h"
#include "Platform/X11Connection.h"
#include "Platform/XclipClipboard.h"

namespace {

// Always the server of scripts/test-services, never the desktop that
// $DISPLAY may name.
const std::string testDisplay = ":99";

class X11ClipboardTest : public ::testing::Test {
protected:
    std::shared_ptr<Platform::X11Clipboard> clipboard;
    std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("didadivu-x11-clipboard-test-" + std::to_string(getpid()));

    void SetUp() override {
        if (!TestXclip::installed()) GTEST_SKIP() << "xclip is not installed";
        try {
            clipboard = std::make_shared<Platform::X11Clipboard>(testDisplay);
        } catch (const Platform::X11ConnectionError& e) {
            GTEST_SKIP() << "no X server at " << testDisplay << " (run scripts/test-services start): " << e.what();
        }
        std::filesystem::create_directories(scratch);
    }

    void TearDown() override {
        if (clipboard) clipboard->setText("");  // ends any xclip still serving
        std::error_code ec;
        std::filesystem::remove_all(scratch, ec);
    }
};

TEST_F(X11ClipboardTest, Latin1OnlyOwnerIsReadAsUtf8) {
    TestXclip::copy(*clipboard, testDisplay, scratch, "caf\xE9", "STRING");
    EXPECT_EQ(clipboard->readText(), "caf\xC3\xA9");
}

TEST_F(X11ClipboardTest, MegabyteTextsCrossBothWays) {
    std::string big;
    while (big.size() < (1u << 20)) big += "line \xC3\xA9\xE2\x82\xAC " + std::to_string(big.size()) + "\n";
    clipboard->setText(big);
    EXPECT_EQ(TestXclip::paste(testDisplay), big);
    std::string other = big;
    std::reverse(other.begin(), other.end());
    std::string valid;  // reversed multi-byte sequences are broken: use ASCII instead
    for (char c : other) valid.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '#');
    TestXclip::copy(*clipboard, testDisplay, scratch, valid);
    EXPECT_EQ(clipboard->readText(), valid);
}

}  // namespace
