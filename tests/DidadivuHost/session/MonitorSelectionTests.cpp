/*
 * Drives a session over fakes through monitor selection: control messages go in through handle(),
 * and the tests then read what the fake transport recorded and how often the fake media started a
 * capture. The display source, the input frame sent to the transport, the capture's display
 * selection and the video size have to move together, which is what the checks compare. Recorded
 * messages accumulate, so a step whose answers are read by index is preceded by clearControl()
 * unless nothing was sent before.
 */
#include "SessionTestSupport.h"

namespace {

using namespace HostTests;
using T = ControlMessageType;
using DidadivuCapture::ScreenCaptureDisplaySelection;
using Platform::DisplayFrame;

class MonitorSelectionTest : public SessionFixture {
protected:
    void SetUp() override {
        // The displays are in place before the base SetUp runs, so what it sets up finds both of
        // them. Display 200 starts at x 1920, exactly where display 100 ends.
        displays->setDisplays(
            {Fakes::fakeDisplay(100, {0, 0, 1920, 1080}, true), Fakes::fakeDisplay(200, {1920, 0, 1280, 1024})});
        SessionFixture::SetUp();
    }
};

TEST_F(MonitorSelectionTest, SelectingAllWhileStreamingRestartsCaptureOverEveryDisplay) {
    handle(message(T::startVideo));
    transport.clearControl();
    handle(message(T::monitorSelect, {.monitorID = std::string("ALL")}));

    // The order matters: the confirmation comes first, then the new video configuration, then the
    // list, and the index checks below rely on it.
    const std::vector<T> expected{T::monitorSelected, T::videoConfig, T::monitorList};
    EXPECT_EQ(transport.controlTypes(), expected);
    const auto sent = transport.control();
    EXPECT_EQ(sent[0].monitorID(), "ALL");
    EXPECT_TRUE(sent[2].monitors()->back().selected);
    // The input frame is the box around both displays: 1920 + 1280 = 3200 wide and the larger of
    // 1080 and 1024 high.
    EXPECT_EQ(transport.inputFrames().back(), (DisplayFrame{0, 0, 3200, 1080}));
    auto capture = media.latest();
    EXPECT_EQ(capture->configuration().displaySelection, ScreenCaptureDisplaySelection::all());
    EXPECT_EQ(media.runningNow(), 1);
    EXPECT_LE(media.mostRunningAtOnce(), 1);
    // The effective size grows over both displays (3200x1080 from 1280x720 x 2).
    EXPECT_GT(session->videoConfig().effective().width, 1280);
}

TEST_F(MonitorSelectionTest, SelectingOneDisplayMovesInputAndFitsTheVideo) {
    handle(message(T::monitorSelect, {.monitorID = std::string("+200")}));
    EXPECT_EQ(transport.control()[0].monitorID(), "+200");
    EXPECT_EQ(transport.inputFrames().back(), (DisplayFrame{1920, 0, 1280, 1024}));
    const auto config = session->videoConfig().effective();
    EXPECT_EQ(config.width, 900);  // 1280x720 fitted to 5:4
    EXPECT_EQ(config.height, 720);
    EXPECT_EQ(media.capturesMade(), 0u);  // nothing was streaming
}

TEST_F(MonitorSelectionTest, UnknownMonitorsGetAnErrorAndChangeNothing) {
    // A number without a display, a word, a trailing space after an existing id, and 2^32, which
    // would turn into 0 if it were cut to 32 bits. The id must come back exactly as it was sent.
    for (const char* text : {"300", "abc", "200 ", "4294967296"}) {
        transport.clearControl();
        handle(message(T::monitorSelect, {.monitorID = std::string(text)}));
        const auto sent = transport.control();
        ASSERT_EQ(sent.size(), 1u) << text;
        EXPECT_EQ(sent[0].type(), T::monitorError);
        EXPECT_EQ(sent[0].monitorID(), text);
        EXPECT_EQ(sent[0].errorMessage(), "display not found");
    }
    EXPECT_TRUE(transport.inputFrames().empty());
}

TEST_F(MonitorSelectionTest, TheFirstListChoosesTheMainDisplayAsDefault) {
    session->monitors().sendMonitorList();
    const auto first = transport.control().back();
    ASSERT_EQ(first.monitors()->size(), 3u);
    // The first list is built before the default is chosen, so its main entry is still unmarked;
    // the second list shows the choice.
    EXPECT_FALSE((*first.monitors())[0].selected);
    EXPECT_EQ(transport.inputFrames().back(), (DisplayFrame{0, 0, 1920, 1080}));
    session->monitors().sendMonitorList();
    EXPECT_TRUE((*transport.control().back().monitors())[0].selected);
}

TEST_F(MonitorSelectionTest, VirtualDisplaysTakeOverTheHostsChoice) {
    handle(message(T::startVideo));
    const int startsBefore = media.startsSoFar();
    displays->setDisplays({Fakes::fakeDisplay(100, {0, 0, 1920, 1080}, true),
                           Fakes::fakeDisplay(5, {1920, 0, 1600, 900}), Fakes::fakeDisplay(6, {3520, 0, 1600, 900})});
    // Both fakes are brought up to date before the session is told of the change, since it looks
    // the displays up again.
    setVirtualDisplays({5, 6});
    transport.clearControl();
    session->monitors().handleVirtualDisplaysChanged({5, 6});
    session->waitUntilIdle();

    EXPECT_EQ(media.startsSoFar(), startsBefore + 1);
    EXPECT_EQ(media.latest()->configuration().displaySelection, ScreenCaptureDisplaySelection::single(5));
    const auto sent = transport.control();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].monitorID(), "5");
    ASSERT_EQ(sent[1].monitors()->size(), 2u);
    EXPECT_EQ((*sent[1].monitors())[0].name, "Didadivu Virtual Display 0");
    EXPECT_EQ(lines.named("didadivu_real_msquic_capture_retargeted").back()["display_id"], "5");

    // The client picks 6: it survives a change while 6 exists...
    handle(message(T::monitorSelect, {.monitorID = std::string("6")}));
    transport.clearControl();
    // The selected display still exists, so the client gets no message at all.
    session->monitors().handleVirtualDisplaysChanged({5, 6});
    EXPECT_TRUE(transport.control().empty());
    // ...and when it goes away the selection moves to the first one left.
    displays->setDisplays(
        {Fakes::fakeDisplay(100, {0, 0, 1920, 1080}, true), Fakes::fakeDisplay(5, {1920, 0, 1600, 900})});
    setVirtualDisplays({5});
    session->monitors().handleVirtualDisplaysChanged({5});
    session->waitUntilIdle();
    EXPECT_EQ(transport.control().front().monitorID(), "5");

    // None left: back to the main display.
    displays->setDisplays({Fakes::fakeDisplay(100, {0, 0, 1920, 1080}, true)});
    setVirtualDisplays({});
    session->monitors().handleVirtualDisplaysChanged({});
    session->waitUntilIdle();
    EXPECT_EQ(lines.named("didadivu_real_msquic_capture_retargeted").back()["display_id"], "100");
    EXPECT_LE(media.mostRunningAtOnce(), 1);
}

TEST_F(MonitorSelectionTest, PrivacyUnavailableTellsTheClient) {
    session->monitors().reportPrivacyUnavailable(2, "no space");
    const auto sent = transport.control();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type(), T::error);
    // The error is marked as not fatal. The detail goes in brackets at the end of the text for the
    // client, while the log line keeps it in a field of its own.
    EXPECT_EQ(sent[0].fatal(), false);
    EXPECT_EQ(sent[0].message(), "화면 가리기를 켜지 못했습니다. Mac 화면이 그대로 보이는 상태입니다. (no space)");
    const auto line = lines.named("didadivu_privacy_mode_unavailable").back();
    EXPECT_EQ(line["requested"], "2");
    EXPECT_EQ(line["message"], "no space");
}

}  // namespace
