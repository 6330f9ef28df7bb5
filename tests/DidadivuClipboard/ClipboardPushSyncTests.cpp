/*
 * Checks how clipboard text is cut to a byte limit and how clipboard changes become pushed control
 * messages. The fixture joins a fake clipboard, a serial queue and a manual clock to the sync
 * object, whose callbacks record pushes and truncations under one mutex. Tests either call
 * pollOnce directly or advance the clock and wait for the queue to do the polling.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DidadivuClipboard/ClipboardPushSync.h"
#include "DidadivuClipboard/ClipboardTextLimits.h"
#include "DidadivuClipboard/ClipboardWrite.h"
#include "fakes/FakeTextClipboard.h"
#include "fakes/ManualClock.h"

namespace DidadivuClipboard {
namespace {

using namespace std::chrono_literals;

const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes

TEST(ClipboardTextLimitsTest, CutsAtTheLastCodePointBoundaryWithinTheLimit) {
    // The limit is 65536 bytes, not characters, and a text of exactly that size is not truncated.
    // For example, 65535 letters and a 4-byte emoji make 65539 bytes; a cut at 65536 would split
    // the emoji, so it is dropped whole and 65535 bytes remain. With 65534 letters and two 2-byte
    // characters, the first one ends exactly at 65536 and is kept.
    struct Case {
        std::string text;
        std::size_t keptBytes;
        bool truncated;
    };
    const std::vector<Case> cases{
        {"", 0, false},
        {std::string(65536, 'a'), 65536, false},
        {std::string(65537, 'a'), 65536, true},
        {std::string(65535, 'a') + emoji, 65535, true},
        {std::string(65532, 'a') + emoji, 65536, false},
        {std::string(65533, 'a') + emoji + "b", 65533, true},
        {std::string(65534, 'a') + "\xC3\xA9\xC3\xA9", 65536, true},
        {std::string(65535, 'a') + "\xC3\xA9", 65535, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        auto [cut, truncated] = ClipboardTextLimits::truncatingToLimit(c.text);
        EXPECT_EQ(cut.size(), c.keptBytes);
        EXPECT_EQ(truncated, c.truncated);
        // Equal sizes are not enough: the result must be an unchanged prefix of the input.
        EXPECT_EQ(cut, c.text.substr(0, c.keptBytes));
    }
}

// Holds copies of the message fields, so tests can inspect them after the push callback has
// returned.
struct Pushed {
    std::string text;
    std::uint32_t byteCount;
    Support::Uuid requestID;
    ClipboardPushReason reason;
};

class ClipboardPushSyncTest : public ::testing::Test {
protected:
    // Shared by the queue and the sync, so advancing it is what makes the poll timer due.
    std::shared_ptr<Fakes::ManualClock> clock = std::make_shared<Fakes::ManualClock>();
    std::shared_ptr<Support::SerialQueue> queue =
        std::make_shared<Support::SerialQueue>("didadivu.transport.clipboard-push", clock);
    std::shared_ptr<Fakes::FakeTextClipboard> clipboard = std::make_shared<Fakes::FakeTextClipboard>("abc");
    std::mutex mutex;
    std::vector<Pushed> pushed;
    std::vector<std::int64_t> truncations;
    // Declared last because members are initialized in declaration order: makeSync uses the clock,
    // queue and clipboard, and its callbacks use the mutex and both vectors.
    std::shared_ptr<ClipboardPushSync> sync = makeSync();

    std::shared_ptr<ClipboardPushSync> makeSync() {
        auto s = ClipboardPushSync::create(
            clipboard, queue, 0.25s,
            [this](const DidadivuProtocol::ControlMessage& m, ClipboardPushReason r) {
                // On failure this returns from the callback, so another message type is neither
                // dereferenced below nor recorded.
                ASSERT_EQ(m.type(), DidadivuProtocol::ControlMessageType::clipboardValue);
                std::lock_guard lock(mutex);
                pushed.push_back(Pushed{*m.clipboardText(), *m.clipboardByteCount(), *m.requestID(), r});
            },
            clock);
        s->onTruncation = [this](std::int64_t full) {
            std::lock_guard lock(mutex);
            truncations.push_back(full);
        };
        return s;
    }

    void TearDown() override {
        // The sync stops before its queue, while the vectors its callbacks write to still exist.
        // This needs a non-null sync.
        sync->stop();
        queue->stop();
    }

    std::vector<std::string> texts() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const Pushed& p : pushed) out.push_back(p.text);
        return out;
    }
    std::size_t pushCount() {
        std::lock_guard lock(mutex);
        return pushed.size();
    }
};

TEST_F(ClipboardPushSyncTest, InitialValueIsPushedOncePerStart) {
    sync->start(true);
    // A second start without a stop in between does not push again.
    sync->start(true);
    ASSERT_EQ(texts(), std::vector<std::string>{"abc"});
    EXPECT_EQ(pushed[0].reason, ClipboardPushReason::initial);
    EXPECT_EQ(pushed[0].byteCount, 3u);
    sync->stop();
    sync->start(true);
    // Stopping allows the initial push again, even though the text is the same as before.
    EXPECT_EQ(texts(), (std::vector<std::string>{"abc", "abc"}));
    EXPECT_EQ(rawValue(ClipboardPushReason::initial), "initial");
    EXPECT_EQ(rawValue(ClipboardPushReason::pasteboardChanged), "pasteboard_changed");
}

TEST_F(ClipboardPushSyncTest, EmptyOrNonTextClipboardPushesNothingAtStart) {
    // Covers both a clipboard holding empty text and one holding no text at all.
    for (std::optional<std::string> content : {std::optional<std::string>(""), std::optional<std::string>()}) {
        auto other = std::make_shared<Fakes::FakeTextClipboard>(content);
        std::size_t calls = 0;
        auto s = ClipboardPushSync::create(
            other, queue, 0.25s, [&](const DidadivuProtocol::ControlMessage&, ClipboardPushReason) { ++calls; }, clock);
        s->start(true);
        s->stop();
        EXPECT_EQ(calls, 0u);
    }
}

TEST_F(ClipboardPushSyncTest, PushesOnlyWhenCounterAndTextBothChange) {
    // Starting with false takes "abc" as already known without pushing it, so the first poll finds
    // nothing new.
    sync->start(false);
    EXPECT_FALSE(sync->pollOnce());  // nothing moved
    clipboard->copy("x");
    EXPECT_TRUE(sync->pollOnce());
    clipboard->copy("x");  // counter moves, text does not
    EXPECT_FALSE(sync->pollOnce());
    // The owner's own write is not pushed back; the user's next copy is.
    writeClipboardText(*clipboard, sync.get(), "y");
    // The fake logs the clear and the set made by writeClipboardText, but not the copy calls that
    // stand for the user.
    EXPECT_EQ(clipboard->operations(), (std::vector<std::string>{"clear", "set y"}));
    EXPECT_FALSE(sync->pollOnce());
    clipboard->copy("z");
    EXPECT_TRUE(sync->pollOnce());
    // Text replaced by an image reads as "": one empty push.
    clipboard->copyImage();
    EXPECT_TRUE(sync->pollOnce());
    clipboard->copyImage();
    // The second image again reads as "", equal to the last known text, so nothing is pushed.
    EXPECT_FALSE(sync->pollOnce());
    EXPECT_EQ(texts(), (std::vector<std::string>{"x", "z", ""}));
    EXPECT_EQ(pushed.back().byteCount, 0u);
    EXPECT_EQ(pushed.back().reason, ClipboardPushReason::pasteboardChanged);
    std::set<Support::Uuid> ids;
    for (const Pushed& p : pushed) ids.insert(p.requestID);
    // A repeated request ID would collapse in the set and make it smaller than the list of pushes.
    EXPECT_EQ(ids.size(), pushed.size());
}

// Reading the text asks the clipboard's owner: a poll that finds the
// counter where it was reads nothing more.
TEST_F(ClipboardPushSyncTest, TheTextIsReadOnlyWhenTheCounterMoved) {
    sync->start(false);
    // Taken after start, so a read made while starting is not counted.
    const int reads = clipboard->reads();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(sync->pollOnce());
    EXPECT_EQ(clipboard->reads(), reads);
    clipboard->copy("x");
    EXPECT_TRUE(sync->pollOnce());
    EXPECT_FALSE(sync->pollOnce());
    // One copy followed by two polls costs a single read.
    EXPECT_EQ(clipboard->reads(), reads + 1);
}

TEST_F(ClipboardPushSyncTest, LongTextsAreCutAndReported) {
    sync->start(false);
    clipboard->copy(std::string(65537, 'a'));
    EXPECT_TRUE(sync->pollOnce());
    clipboard->copy(std::string(65535, 'b') + emoji);
    EXPECT_TRUE(sync->pollOnce());
    ASSERT_EQ(pushCount(), 2u);
    EXPECT_EQ(pushed[0].text, std::string(65536, 'a'));
    EXPECT_EQ(pushed[0].byteCount, 65536u);
    EXPECT_EQ(pushed[1].text, std::string(65535, 'b'));
    EXPECT_EQ(pushed[1].byteCount, 65535u);
    // The callback gets the full size before the cut: 65535 letters plus the 4-byte emoji give
    // 65539, although only 65535 bytes were pushed.
    EXPECT_EQ(truncations, (std::vector<std::int64_t>{65537, 65539}));
}

TEST_F(ClipboardPushSyncTest, TimerPollsEveryIntervalUntilStopped) {
    // The poll runs on the queue, not in this thread, so the count is checked in real time for up
    // to 400 × 5 ms, about 2 s. A missing push then fails the comparison instead of hanging.
    const auto waitForPushes = [this](std::size_t n) {
        for (int i = 0; i < 400 && pushCount() < n; ++i) std::this_thread::sleep_for(5ms);
        return pushCount();
    };
    sync->start(false);
    clipboard->copy("one");
    clock->advance(200ms);
    // An empty synchronous job returns only after the work queued before it has finished.
    queue->sync([] {});
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(pushCount(), 0u);
    // 200 ms + 50 ms reaches the 250 ms interval, so the first poll becomes due only now.
    clock->advance(50ms);
    EXPECT_EQ(waitForPushes(1), 1u);
    clipboard->copy("two");
    clock->advance(250ms);
    EXPECT_EQ(waitForPushes(2), 2u);
    EXPECT_EQ(pushed[1].reason, ClipboardPushReason::pasteboardChanged);

    sync->stop();
    const int reads = clipboard->reads();
    clipboard->copy("three");
    // Four intervals pass, so a timer that survived stop would show up as an extra read or push.
    clock->advance(1s);
    std::this_thread::sleep_for(50ms);
    queue->sync([] {});
    EXPECT_EQ(clipboard->reads(), reads);
    EXPECT_EQ(pushCount(), 2u);
}

TEST_F(ClipboardPushSyncTest, ReleasedSyncStopsPolling) {
    sync->start(false);
    std::weak_ptr<ClipboardPushSync> weak = sync;
    sync.reset();
    // Expiring at once shows that neither the queue nor the timer keeps a strong reference to the
    // sync.
    EXPECT_TRUE(weak.expired());
    const int reads = clipboard->reads();
    clipboard->copy("after release");
    clock->advance(1s);
    std::this_thread::sleep_for(50ms);
    queue->sync([] {});
    EXPECT_EQ(clipboard->reads(), reads);
    // TearDown calls stop through this pointer, so it must not stay null.
    sync = makeSync();
}

}  // namespace
}  // namespace DidadivuClipboard
