// The clipboard push and the clipboard writes against the CLIPBOARD
// selection of the X server of scripts/test-services, with xclip as the
// other program.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "DidadivuClipboard/ClipboardPushSync.h"
#include "DidadivuClipboard/ClipboardWrite.h"
#include "Platform/X11Clipboard.h"
#include "Platform/X11Connection.h"
#include "Platform/XclipClipboard.h"

namespace DidadivuClipboard {
namespace {

using namespace std::chrono_literals;

// Always the server of scripts/test-services, never the desktop that
// $DISPLAY may name: these tests type, click and copy.
std::string testDisplayName() { return ":99"; }

class X11ClipboardIntegrationTest : public ::testing::Test {
protected:
    std::shared_ptr<Platform::X11Clipboard> clipboard;
    std::shared_ptr<Support::SerialQueue> queue =
        std::make_shared<Support::SerialQueue>("didadivu.transport.clipboard-push");
    std::shared_ptr<ClipboardPushSync> sync;
    std::mutex mutex;
    std::vector<std::string> pushed;
    std::vector<std::int64_t> truncations;
    std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("didadivu-clipboard-test-" + std::to_string(getpid()));

    void SetUp() override {
        if (!TestXclip::installed()) GTEST_SKIP() << "xclip is not installed";
        try {
            clipboard = std::make_shared<Platform::X11Clipboard>(testDisplayName());
        } catch (const Platform::X11ConnectionError& e) {
            GTEST_SKIP() << "no X server at " << testDisplayName()
                         << " (run scripts/test-services start): " << e.what();
        }
        std::filesystem::create_directories(scratch);
        sync = ClipboardPushSync::create(clipboard, queue, 0.25s,
                                         [this](const DidadivuProtocol::ControlMessage& m, ClipboardPushReason) {
                                             std::lock_guard lock(mutex);
                                             pushed.push_back(*m.clipboardText());
                                             EXPECT_EQ(*m.clipboardByteCount(), m.clipboardText()->size());
                                         });
        sync->onTruncation = [this](std::int64_t full) {
            std::lock_guard lock(mutex);
            truncations.push_back(full);
        };
        // Record the current state without polling on the timer: the test polls by hand.
        sync->start(false);
        sync->stop();
    }

    void TearDown() override {
        if (clipboard) clipboard->setText("");  // ends any xclip still serving
        queue->stop();
        std::error_code ec;
        std::filesystem::remove_all(scratch, ec);
    }

    // Another program copies `bytes` (as `type`); returns once the change is seen.
    void copyWithXclip(const std::string& bytes, const std::string& type = "UTF8_STRING") {
        TestXclip::copy(*clipboard, testDisplayName(), scratch, bytes, type);
    }

    std::string pasteWithXclip(const std::string& type = "UTF8_STRING") {
        return TestXclip::paste(testDisplayName(), type);
    }

    std::vector<std::string> takePushed() {
        std::lock_guard lock(mutex);
        return std::exchange(pushed, {});
    }
};

TEST_F(X11ClipboardIntegrationTest, TextCopiedElsewhereIsPushedOnce) {
    copyWithXclip("hello from xclip");
    EXPECT_TRUE(sync->pollOnce());
    EXPECT_FALSE(sync->pollOnce());
    copyWithXclip("hello from xclip");  // same text again: counter moves, text does not
    EXPECT_FALSE(sync->pollOnce());
    copyWithXclip("caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_TRUE(sync->pollOnce());
    EXPECT_EQ(takePushed(), (std::vector<std::string>{"hello from xclip", "caf\xC3\xA9 \xF0\x9F\x98\x80"}));
}

TEST_F(X11ClipboardIntegrationTest, ClientTextIsReadableElsewhereAndNotEchoed) {
    writeClipboardText(*clipboard, sync.get(), "from the client \xE2\x9C\x93");
    EXPECT_FALSE(sync->pollOnce());
    EXPECT_EQ(pasteWithXclip(), "from the client \xE2\x9C\x93");
    EXPECT_EQ(pasteWithXclip("STRING"), "from the client ?");
    const std::string targets = pasteWithXclip("TARGETS");
    for (const char* target : {"TARGETS", "UTF8_STRING", "STRING"}) EXPECT_NE(targets.find(target), std::string::npos);
    // Taking the selection back from us: our text is no longer what is read.
    copyWithXclip("z");
    EXPECT_EQ(clipboard->readText(), "z");
    EXPECT_TRUE(sync->pollOnce());
    EXPECT_EQ(takePushed(), std::vector<std::string>{"z"});
    // An empty text from the client clears to "".
    writeClipboardText(*clipboard, sync.get(), "");
    EXPECT_EQ(clipboard->readText(), "");
    EXPECT_EQ(pasteWithXclip(), "");
}

TEST_F(X11ClipboardIntegrationTest, OwnerWithoutTextGivesOneEmptyPush) {
    copyWithXclip("abc");
    EXPECT_TRUE(sync->pollOnce());
    copyWithXclip(std::string("\x89PNG\r\n\x1a\n", 8), "image/png");
    EXPECT_EQ(clipboard->readText(), std::nullopt);
    EXPECT_TRUE(sync->pollOnce());
    EXPECT_FALSE(sync->pollOnce());
    EXPECT_EQ(takePushed(), (std::vector<std::string>{"abc", ""}));
}

TEST_F(X11ClipboardIntegrationTest, LongTextsAreCutAtTheLimit) {
    copyWithXclip(std::string(65537, 'a'));
    EXPECT_TRUE(sync->pollOnce());
    copyWithXclip(std::string(65535, 'b') + "\xF0\x9F\x98\x80");
    EXPECT_TRUE(sync->pollOnce());
    const auto values = takePushed();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], std::string(65536, 'a'));
    EXPECT_EQ(values[1], std::string(65535, 'b'));
    EXPECT_EQ(truncations, (std::vector<std::int64_t>{65537, 65539}));
}

}  // namespace
}  // namespace DidadivuClipboard
