#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DidadivuHost/session/SessionTransport.h"
#include "DidadivuTransport/TransportError.h"

// The adapter between the QUIC transport and the session: a video frame the
// transport refuses as congested reaches the video side in its own terms,
// with the transport's text; every other failure passes unchanged.

namespace {

using DidadivuHost::Media::VideoSendCongested;
using DidadivuTransport::TransportError;

// The operations of the transport, with a video send that fails on demand.
struct ScriptedTransport {
    std::function<void()> videoFailure;
    int framesSent = 0;

    void sendControl(const DidadivuProtocol::ControlMessage&) {}
    void sendVideoFrame(const DidadivuProtocol::VideoStreamFrame&) {
        if (videoFailure) videoFailure();
        ++framesSent;
    }
    void sendAudioDatagram(const DidadivuProtocol::AudioDatagram&) {}
    void setSelectedDisplayFrame(std::optional<Platform::DisplayFrame>) {}
    void resetInputState() {}
};

TEST(SessionTransportAdapter, ACongestedVideoSendIsReportedAsCongestionWithTheTransportsText) {
    ScriptedTransport transport;
    DidadivuHost::Session::SessionTransportAdapter<ScriptedTransport> adapter(transport);
    const DidadivuProtocol::VideoStreamFrame frame;

    adapter.sendVideoFrame(frame);
    EXPECT_EQ(transport.framesSent, 1);

    transport.videoFailure = [] { throw TransportError::congested("video"); };
    try {
        adapter.sendVideoFrame(frame);
        FAIL() << "the congested send did not throw";
    } catch (const VideoSendCongested& error) {
        EXPECT_EQ(std::string(error.what()), std::string(TransportError::congested("video").what()));
    }

    transport.videoFailure = [] { throw TransportError::msquicUnavailable("stream reset"); };
    try {
        adapter.sendVideoFrame(frame);
        FAIL() << "the failed send did not throw";
    } catch (const TransportError& error) {
        EXPECT_EQ(error, TransportError::msquicUnavailable("stream reset"));
    }
    EXPECT_EQ(transport.framesSent, 1);
}

}  // namespace
