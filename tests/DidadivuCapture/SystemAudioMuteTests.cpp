/*
 * Runs mute, restore and repair against a fake audio routing and checks three things: which sink
 * is the default, where the streams play and whether the capture sink is loaded. The state
 * returned by mute names the sink that was the default, and the tests hand it to restore. Failures
 * are injected by putting an operation's name into the fake's failing set. The last test uses
 * PulseAudio server settings with a socket path that does not exist.
 */
#include <gtest/gtest.h>

#include "DidadivuCapture/SystemAudioMute.h"
#include "fakes/FakeAudioRouting.h"

namespace {

namespace Mute = DidadivuCapture::SystemAudioMute;
using DidadivuCapture::SystemAudioMuteState;

// Speakers (default) and headphones, one stream playing on each.
struct Machine {
    Fakes::FakeAudioRouting routing;
    std::uint32_t music = 0;
    std::uint32_t video = 0;

    Machine() {
        // The first sink added becomes the default; the tests rely on this without setting it, so
        // keep speakers first.
        routing.addSink("speakers");
        routing.addSink("headphones");
        music = routing.addStream("speakers");
        video = routing.addStream("headphones");
    }
    // Points into sinkList, so look it up again after a call that adds or removes sinks. Null
    // means no capture sink is loaded.
    const Platform::AudioSinkInfo* capture() const {
        for (const auto& sink : routing.sinkList) {
            if (sink.name == Mute::captureSinkName) return &sink;
        }
        return nullptr;
    }
};

TEST(SystemAudioMute, MuteRoutesEveryStreamToTheCaptureSinkAndRestoreBringsThemBack) {
    Machine m;
    const auto previous = Mute::mute(m.routing);
    ASSERT_EQ(previous, SystemAudioMuteState{"speakers"});
    ASSERT_NE(m.capture(), nullptr);
    // The old default is also noted on the capture sink itself, where a later run can find it if
    // this one never restores.
    EXPECT_EQ(m.capture()->properties.at(Mute::previousSinkProperty), "speakers");
    EXPECT_EQ(m.routing.defaultSink, Mute::captureSinkName);
    EXPECT_EQ(m.routing.sinkOfStream(m.music), Mute::captureSinkName);
    EXPECT_EQ(m.routing.sinkOfStream(m.video), Mute::captureSinkName);

    Mute::restore(m.routing, previous);
    EXPECT_EQ(m.capture(), nullptr);
    EXPECT_EQ(m.routing.defaultSink, "speakers");
    EXPECT_EQ(m.routing.sinkOfStream(m.music), "speakers");
    // This stream began on headphones. Restore moves streams to the restored default, not each to
    // the sink it had before.
    EXPECT_EQ(m.routing.sinkOfStream(m.video), "speakers");
}

TEST(SystemAudioMute, RestoreFallsBackWhenThePreviousSinkIsGone) {
    Machine m;
    const auto previous = Mute::mute(m.routing);
    m.routing.removeSink("speakers");
    Mute::restore(m.routing, previous);
    // The state still names speakers, so restore has to notice that this sink no longer exists.
    EXPECT_EQ(m.capture(), nullptr);
    EXPECT_EQ(m.routing.defaultSink, "headphones");
    EXPECT_EQ(m.routing.sinkOfStream(m.music), "headphones");

    // The user picked another default while muted: it is used when the
    // previous sink is gone.
    Machine n;
    n.routing.addSink("hdmi");
    const auto before = Mute::mute(n.routing);
    n.routing.defaultSink = "hdmi";
    n.routing.removeSink("speakers");
    Mute::restore(n.routing, before);
    // Headphones is still present too, so this shows that the current default wins over another
    // remaining sink.
    EXPECT_EQ(n.routing.defaultSink, "hdmi");
    EXPECT_EQ(n.routing.sinkOfStream(n.music), "hdmi");
}

TEST(SystemAudioMute, RestoreOfNothingChangesNothing) {
    Machine m;
    Mute::restore(m.routing, std::nullopt);
    EXPECT_TRUE(m.routing.changes.empty());
}

// When the previous state cannot be read or the capture sink cannot be set
// up, mute answers nothing and the output is left exactly as it was.
TEST(SystemAudioMute, FailuresLeaveTheOutputUntouched) {
    // Each name makes mute fail at a different step. With setDefaultSink the capture sink has to
    // exist first, so finding none afterwards means mute unloaded it again.
    for (const std::string failing : {"defaultSinkName", "sinks", "loadNullSink", "setDefaultSink"}) {
        Machine m;
        m.routing.failing.insert(failing);
        EXPECT_EQ(Mute::mute(m.routing), std::nullopt) << failing;
        EXPECT_EQ(m.capture(), nullptr) << failing;
        EXPECT_EQ(m.routing.defaultSink, "speakers") << failing;
        EXPECT_EQ(m.routing.sinkOfStream(m.music), "speakers") << failing;
        EXPECT_EQ(m.routing.sinkOfStream(m.video), "headphones") << failing;
    }
    // With no sinks there is no default to remember, and mute gives up before changing anything.
    Fakes::FakeAudioRouting empty;
    EXPECT_EQ(Mute::mute(empty), std::nullopt);
    EXPECT_TRUE(empty.changes.empty());
}

TEST(SystemAudioMute, AStreamThatCannotMoveDoesNotStopTheMuteOrItsRestore) {
    Machine m;
    m.routing.failing.insert("moveStream");
    const auto previous = Mute::mute(m.routing);
    ASSERT_EQ(previous, SystemAudioMuteState{"speakers"});
    // The stream stays audible on its old sink, yet mute still returns a state that restore can
    // use.
    EXPECT_EQ(m.routing.sinkOfStream(m.music), "speakers");
    m.routing.failing.clear();

    // A restore whose default change fails still unloads the capture sink.
    m.routing.failing.insert("setDefaultSink");
    Mute::restore(m.routing, previous);
    EXPECT_EQ(m.capture(), nullptr);
    // No particular sink is required here, only that the default no longer names the unloaded one.
    EXPECT_NE(m.routing.defaultSink, Mute::captureSinkName);
}

TEST(SystemAudioMute, ALeftoverCaptureSinkIsRepairedAtTheNextMute) {
    // The hint names headphones while the expected fallback is speakers, so the result tells which
    // source mute used.
    struct Case {
        const char* name;
        bool withHint;
        const char* expectedPrevious;
    };
    for (const auto& c :
         {Case{"with the sink it came from", true, "headphones"}, Case{"without a hint", false, "speakers"}}) {
        Machine m;
        // A run that ended without restoring: its sink is the default and
        // a stream still plays into it.
        const std::uint32_t leftover = 7;
        m.routing.addSink(Mute::captureSinkName, leftover);
        // The capture sink was added just above, so back() is that sink.
        if (c.withHint) m.routing.sinkList.back().properties[Mute::previousSinkProperty] = "headphones";
        m.routing.defaultSink = Mute::captureSinkName;
        const std::uint32_t stray = m.routing.addStream(Mute::captureSinkName);

        const auto previous = Mute::mute(m.routing);
        // The leftover is the default at this point, but it must not be returned as the previous
        // sink: restore would aim at a sink it unloads.
        ASSERT_EQ(previous, SystemAudioMuteState{c.expectedPrevious}) << c.name;
        int captureSinks = 0;
        for (const auto& sink : m.routing.sinkList) captureSinks += sink.name == Mute::captureSinkName;
        EXPECT_EQ(captureSinks, 1) << c.name;
        // A different owner module shows that the leftover was replaced by a newly loaded sink,
        // not reused.
        EXPECT_NE(m.capture()->ownerModule, leftover) << c.name;

        Mute::restore(m.routing, previous);
        EXPECT_EQ(m.capture(), nullptr) << c.name;
        EXPECT_EQ(m.routing.defaultSink, c.expectedPrevious) << c.name;
        EXPECT_EQ(m.routing.sinkOfStream(stray), c.expectedPrevious) << c.name;
    }
}

TEST(SystemAudioMute, ALeftoverCaptureSinkIsRepairedAtStartUpWithoutMuting) {
    Machine m;
    m.routing.addSink(Mute::captureSinkName, 7);
    m.routing.sinkList.back().properties[Mute::previousSinkProperty] = "headphones";
    m.routing.defaultSink = Mute::captureSinkName;
    const std::uint32_t stray = m.routing.addStream(Mute::captureSinkName);

    // No state is passed in: the sink to return to comes from the property on the leftover.
    Mute::repairLeftover(m.routing);
    EXPECT_EQ(m.capture(), nullptr);
    EXPECT_EQ(m.routing.defaultSink, "headphones");
    EXPECT_EQ(m.routing.sinkOfStream(stray), "headphones");

    // Nothing left over: nothing changes.
    Mute::repairLeftover(m.routing);
    EXPECT_EQ(m.capture(), nullptr);
    EXPECT_EQ(m.routing.defaultSink, "headphones");
}

TEST(SystemAudioMute, AnUnusualSinkNameIsNotWrittenIntoTheSinkProperties) {
    Fakes::FakeAudioRouting routing;
    routing.addSink("odd sink'name");
    const auto previous = Mute::mute(routing);
    ASSERT_EQ(previous, SystemAudioMuteState{"odd sink'name"});
    // The capture sink was loaded last, so back() is that sink. The name with a space and a quote
    // survives only in the returned state, which is enough for restore.
    EXPECT_TRUE(routing.sinkList.back().properties.empty());
    Mute::restore(routing, previous);
    EXPECT_EQ(routing.defaultSink, "odd sink'name");
}

TEST(SystemAudioMute, AnUnreachableServerGivesNothing) {
    Platform::PulseAudioServer server;
    server.server = "unix:/nonexistent/didadivu/pulse/native";
    // Bounds how long a connection attempt may hold up the test.
    server.timeout = std::chrono::milliseconds(500);
    EXPECT_EQ(Mute::mute(server), std::nullopt);
    Mute::restore(SystemAudioMuteState{"speakers"}, server);  // must not throw
}

}  // namespace
