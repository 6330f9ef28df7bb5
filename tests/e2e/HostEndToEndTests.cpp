/*
 * These tests start the real host as a child process on an X server and check it from outside. The
 * fixture opens the screen, starts the host on a free UDP port and connects a QUIC client; tests
 * then compare what the client receives, what the host prints as event lines and what the X and
 * sound servers show. Waiting is mostly polling against a deadline, since host, client and servers
 * run independently. Control messages are consumed as they are read, so the order of receive calls
 * matters. Teardown closes the client, then the host, then the screen.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "ControlMessages.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuProtocol/FileChunk.h"
#include "DidadivuTransportTestSupport/QuicLoopbackClient.h"
#include "HostProcess.h"
#include "Support/BigEndian.h"
#include "Support/Clock.h"

// X11 last: its macros (None, Status) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include "TestDisplay.h"

// The real DidadivuHost on the test X server (scripts/test-services), driven
// by the loopback QUIC client.

namespace {

using namespace std::chrono_literals;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageFields;
using DidadivuProtocol::ControlMessageType;
using T = ControlMessageType;
using E2E::displayAnswers;
using E2E::HostProcess;
using E2E::message;
using E2E::testDisplay;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Paints the root window, reads the pointer and adds RandR monitors; every
// monitor it added is removed again.
class TestScreen {
public:
    // Gives null when no X server answers, which the fixture turns into a skip instead of a
    // failure.
    static std::unique_ptr<TestScreen> open() {
        DisplayPtr display(XOpenDisplay(testDisplay().c_str()));
        if (!display) return nullptr;
        return std::unique_ptr<TestScreen>(new TestScreen(std::move(display)));
    }
    ~TestScreen() {
        // The X server outlives the test, so a monitor left here would show up in the monitor
        // lists of later tests.
        for (Atom name : monitors_) XRRDeleteMonitor(display_.get(), root_, name);
        XSync(display_.get(), False);
    }

    void paint(int x, int y, int width, int height, unsigned long rgb) {
        XGCValues values{};
        values.foreground = rgb;
        // Lets the fill cover child windows too; by default drawing on the root window is clipped
        // by them, and a test would not get a uniform colour.
        values.subwindow_mode = IncludeInferiors;
        GC gc = XCreateGC(display_.get(), root_, GCForeground | GCSubwindowMode, &values);
        XFillRectangle(display_.get(), root_, gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFreeGC(display_.get(), gc);
        // Returns once the server has carried out the drawing, so a capture started afterwards
        // sees the new colour.
        XSync(display_.get(), False);
    }

    std::pair<int, int> pointer() {
        Window rootReturn, child;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned mask = 0;
        // Xlib wants a place for every result, though just the position relative to the root
        // window is used.
        XQueryPointer(display_.get(), root_, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
        return {rootX, rootY};
    }

    // A monitor without outputs; its display identifier is its name atom.
    std::uint32_t addMonitor(const std::string& name, int x, int y, int width, int height) {
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display_.get(), 0);
        monitor->name = XInternAtom(display_.get(), name.c_str(), False);
        monitor->x = x;
        monitor->y = y;
        monitor->width = width;
        monitor->height = height;
        // The physical size is in millimetres; a quarter of the pixel size gives 240 for a width
        // of 960.
        monitor->mwidth = width / 4;
        monitor->mheight = height / 4;
        XRRSetMonitor(display_.get(), root_, monitor);
        // Read before the structure is freed. The atom serves both as the identifier the host
        // reports and as the handle the destructor deletes by.
        const Atom atom = monitor->name;
        XRRFreeMonitors(monitor);
        XSync(display_.get(), False);
        monitors_.push_back(atom);
        return static_cast<std::uint32_t>(atom);
    }

    // The display identifiers of the RandR monitors that exist now.
    std::vector<std::uint32_t> monitorIDs() {
        int count = 0;
        // True asks for active monitors. The identifiers keep the server's order, and tests
        // compare whole lists, so a changed order counts as a difference too.
        XRRMonitorInfo* monitors = XRRGetMonitors(display_.get(), root_, True, &count);
        std::vector<std::uint32_t> ids;
        for (int i = 0; i < count; ++i) ids.push_back(static_cast<std::uint32_t>(monitors[i].name));
        if (monitors != nullptr) XRRFreeMonitors(monitors);
        return ids;
    }

private:
    // root_ is derived from display_, so display_ has to stay declared first.
    explicit TestScreen(DisplayPtr display) : display_(std::move(display)), root_(DefaultRootWindow(display_.get())) {}
    DisplayPtr display_;
    Window root_;
    std::vector<Atom> monitors_;
};

// libavcodec's H.264 decoder: one access unit in, one picture out.
class H264Decoder {
public:
    H264Decoder() {
        // The decoder gets no stream parameters in advance. A first access unit can therefore be
        // decoded only if it carries them itself, which is what the tests demand of the first
        // frame.
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_.reset(avcodec_alloc_context3(codec));
        avcodec_open2(context_.get(), codec, nullptr);
    }
    bool decode(const std::vector<std::uint8_t>& accessUnit) {
        // The packet merely points at the caller's bytes. FFmpeg's field is not const, but the
        // decoder reads from it and does not write to it.
        packet_->data = const_cast<std::uint8_t*>(accessUnit.data());
        packet_->size = static_cast<int>(accessUnit.size());
        if (avcodec_send_packet(context_.get(), packet_.get()) < 0) return false;
        // False also covers a decoder that wants more input before it gives a picture, so a caller
        // in a loop can simply go on with the next frame.
        return avcodec_receive_frame(context_.get(), frame_.get()) == 0;
    }
    // Size and pixels describe the latest decoded picture, so they mean something only after
    // decode() has returned true.
    int width() const { return frame_->width; }
    int height() const { return frame_->height; }
    // Y, U and V of the picture at (x, y) (4:2:0).
    std::array<int, 3> yuv(int x, int y) const {
        // The colour planes have half the resolution in both directions: pixel (720, 405) reads
        // luma at row 405, column 720 and colour at row 202, column 360. Rows are linesize bytes
        // apart, which may be more than the width.
        return {frame_->data[0][y * frame_->linesize[0] + x], frame_->data[1][(y / 2) * frame_->linesize[1] + x / 2],
                frame_->data[2][(y / 2) * frame_->linesize[2] + x / 2]};
    }

private:
    // The FFmpeg free functions take the address of the pointer and set it to null; here that is
    // the deleter's own copy, which is why they cannot be used as deleters directly.
    struct ContextFree {
        void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    };
    struct FrameFree {
        void operator()(AVFrame* f) const { av_frame_free(&f); }
    };
    struct PacketFree {
        void operator()(AVPacket* p) const { av_packet_free(&p); }
    };
    std::unique_ptr<AVCodecContext, ContextFree> context_;
    std::unique_ptr<AVFrame, FrameFree> frame_{av_frame_alloc()};
    std::unique_ptr<AVPacket, PacketFree> packet_{av_packet_alloc()};
};

struct VideoFrame {
    std::uint64_t frameID = 0;
    // The tests take exactly 0xF as a keyframe and expect both bits of 0x6 on the frames that
    // follow.
    std::uint16_t flags = 0;
    Support::Uuid sessionID;
    std::vector<std::uint8_t> payload;
};

class HostEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here keeps the test body from running, but TearDown still runs and has to cope
        // with members that were not set.
        screen_ = TestScreen::open();
        if (!screen_) GTEST_SKIP() << "no X server on " << testDisplay() << " (run scripts/test-services start)";
    }

    void startHost(std::vector<std::string> extra = {}, std::map<std::string, std::string> environment = {}) {
        // A new port for each start keeps a host from colliding with one that has just ended.
        port_ = E2E::freeUdpPort();
        std::vector<std::string> arguments{"--listen", "--listen-port", std::to_string(port_)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        host_ = std::make_unique<HostProcess>(arguments, testDisplay(), environment);
        // Returns once the listener is up, so a client can connect right away. A failed ASSERT
        // leaves this helper only; the calling test goes on.
        ASSERT_TRUE(host_->waitForEvent("didadivu_real_msquic_listener_started")) << host_->transcript();
    }

    void connect() {
        client_ = std::make_unique<DidadivuTransport::QuicLoopbackClient>();
        client_->connect("127.0.0.1", port_, 5s);
        // Waiting for the host's own line makes sure that both ends know of the connection before
        // a test goes on.
        ASSERT_TRUE(host_->waitForEvent("didadivu_real_msquic_connection_accepted")) << host_->transcript();
    }

    std::vector<ControlMessage> receive(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::vector<ControlMessage> received;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
            // Each poll lasts up to 200 ms, so the call may run over its time-out by that much.
            // The result can be shorter than asked, and callers check its size before indexing.
            if (auto m = client_->receiveControl(200ms)) received.push_back(*m);
        }
        return received;
    }

    // Skips control messages until one of `type` arrives.
    std::optional<ControlMessage> receiveType(T type, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // Messages of other types are taken from the queue and lost. A test that needs two
            // types has to ask for them in the order in which the host sends them.
            auto m = client_->receiveControl(200ms);
            if (m && m->type() == type) return m;
        }
        return std::nullopt;
    }

    std::optional<std::int64_t> videoStream(std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // QUIC keeps the kind of a stream in the two low bits of its number; 3, 7 and 11 are
            // one-way streams opened by the server. The stream may not exist yet, so the list is
            // polled.
            for (std::int64_t id : client_->serverStreams()) {
                if ((id & 0x3) == 0x3) return id;  // the server's one-way stream
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    std::optional<VideoFrame> nextFrame(std::int64_t stream, std::chrono::milliseconds timeout = 3s) {
        // Looks at the length without taking it. If the frame is not complete in time, nothing has
        // been removed, and a later call starts again at the same frame boundary.
        const auto lengthBytes = client_->waitForBytes(stream, 4, timeout);
        if (lengthBytes.size() < 4) return std::nullopt;
        // The length is big-endian and does not count its own four bytes: 00 00 01 00 means 256,
        // so 260 bytes are taken from the stream.
        const std::uint32_t length = (std::uint32_t(lengthBytes[0]) << 24) | (std::uint32_t(lengthBytes[1]) << 16) |
                                     (std::uint32_t(lengthBytes[2]) << 8) | lengthBytes[3];
        const auto whole = client_->waitForBytes(stream, 4 + length, timeout);
        if (whole.size() < 4 + length) return std::nullopt;
        const auto bytes = client_->takeBytes(stream, 4 + length);
        // The reads below follow the header's layout; those whose results are dropped are still
        // needed to move the reader forward.
        Support::BigEndianReader reader(bytes);
        VideoFrame frame;
        reader.readUInt32();
        reader.readUInt16();  // version
        Support::Uuid::Bytes id{};
        for (auto& b : id) b = *reader.readUInt8();
        frame.sessionID = Support::Uuid(id);
        frame.frameID = *reader.readUInt64();
        reader.readUInt64();  // timestamp
        frame.flags = *reader.readUInt16();
        // The header takes 40 bytes: 4 for the length, 2 version, 16 session, 8 frame number, 8
        // timestamp and 2 flags.
        frame.payload.assign(bytes.begin() + 40, bytes.end());
        return frame;
    }

    void sendInputMove(const Support::Uuid& sessionID, double x, double y) {
        // The coordinates are fractions of the selected monitor, from 0 to 1, not pixels.
        client_->sendControl(message(T::inputEvent, {.sessionID = sessionID,
                                                     .timestampUs = Support::wallClockMicros(),
                                                     .eventType = DidadivuProtocol::InputEventType::mouseMove,
                                                     .x = x,
                                                     .y = y}));
    }

    bool pointerReaches(int x, int y, std::chrono::milliseconds timeout = 3s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto [px, py] = screen_->pointer();
            // One pixel either way is accepted, which leaves room for rounding when a fraction is
            // turned into a pixel.
            if (std::abs(px - x) <= 1 && std::abs(py - y) <= 1) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    void TearDown() override {
        // The client leaves first, then the host is ended, and the screen goes last because it
        // deletes monitors the host may still be capturing.
        if (client_) client_->close();
        client_.reset();
        host_.reset();
        screen_.reset();
    }

    std::unique_ptr<TestScreen> screen_;
    std::unique_ptr<HostProcess> host_;
    std::unique_ptr<DidadivuTransport::QuicLoopbackClient> client_;
    int port_ = 0;
};

// ---- the three ways out ----

TEST_F(HostEndToEndTest, InterruptStopsTheListenerCleanly) {
    startHost();
    host_->interrupt();
    // The result is empty while the host still runs, so a hang and a bad exit status fail at
    // different checks.
    const auto status = host_->waitForExit(10s);
    ASSERT_TRUE(status) << host_->transcript();
    EXPECT_EQ(*status, 0);
    const auto stopped = host_->waitForEvent("didadivu_real_msquic_listener_stopped", 1s);
    ASSERT_TRUE(stopped) << host_->transcript();
    EXPECT_EQ((*stopped)["exit_reason"], "sigint");
    EXPECT_EQ((*stopped)["datagrams_received"], "0");
    EXPECT_EQ((*stopped)["listen_port"], std::to_string(port_));
}

TEST_F(HostEndToEndTest, ServiceDiscoveryFailureSpeaksOfDiscoveryAlone) {
    // The bus address names a socket that does not exist, so registering the service must fail.
    // The host is expected to warn and to keep running until it is interrupted.
    startHost({}, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/didadivu-no-bus"}});
    const auto unavailable = host_->waitForEvent("didadivu_bonjour_unavailable", 10s);
    ASSERT_TRUE(unavailable) << host_->transcript();
    EXPECT_EQ((*unavailable)["level"], "warning");
    const std::string text = (*unavailable)["message"];
    EXPECT_TRUE(text.starts_with("DNSServiceRegister failed with status ")) << text;
    host_->interrupt();
    EXPECT_EQ(host_->waitForExit(10s), 0);
}

TEST_F(HostEndToEndTest, EndOfStandardInputStopsTheListener) {
    startHost();
    host_->closeStdin();
    const auto status = host_->waitForExit(10s);
    ASSERT_TRUE(status) << host_->transcript();
    EXPECT_EQ(*status, 0);
    const auto names = host_->eventNames();
    const auto closed = std::find(names.begin(), names.end(), "didadivu_stdin_closed");
    const auto stopped = std::find(names.begin(), names.end(), "didadivu_real_msquic_listener_stopped");
    ASSERT_NE(closed, names.end()) << host_->transcript();
    ASSERT_NE(stopped, names.end()) << host_->transcript();
    // Both iterators point into the same list of names, so the comparison says which line was
    // printed first.
    EXPECT_LT(closed, stopped);
    EXPECT_EQ((*host_->waitForEvent("didadivu_stdin_closed"))["action"], "shutting_down");
    // The end of input is reported with the same reason as an interrupt; what tells them apart is
    // the earlier didadivu_stdin_closed line.
    EXPECT_EQ((*host_->waitForEvent("didadivu_real_msquic_listener_stopped"))["exit_reason"], "sigint");
}

TEST_F(HostEndToEndTest, DurationEndsTheListenerWhileAClientStreams) {
    startHost({"--duration", "2", "--fingerprint-out"});
    // startHost has already waited for this line; it is looked up again for its fields.
    const auto started = host_->waitForEvent("didadivu_real_msquic_listener_started");
    EXPECT_EQ((*started)["duration"], "2");
    // A SHA-256 fingerprint as text: 32 bytes with two digits each and 31 colons make 95
    // characters.
    EXPECT_EQ((*started)["fingerprint"].get<std::string>().size(), 95u);
    connect();
    client_->sendControl(message(T::startVideo));
    const auto status = host_->waitForExit(10s);
    ASSERT_TRUE(status) << host_->transcript();
    EXPECT_EQ(*status, 0);
    const auto stopped = host_->waitForEvent("didadivu_real_msquic_listener_stopped", 1s);
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["exit_reason"], "duration_elapsed");
    // The start request is the single control message this client sends.
    EXPECT_EQ((*stopped)["control_received"], "1");
    EXPECT_NE((*stopped)["datagrams_sent"], "0") << host_->transcript();
}

// ---- the session ----

TEST_F(HostEndToEndTest, HelloIsAnsweredWithVideoAudioAndMonitorsEveryTime) {
    startHost();
    connect();
    const std::vector<T> expected{T::videoConfig, T::audioConfig, T::monitorList};
    // The second round shows that a repeated hello gets the full answer again and not just the
    // first one.
    for (int round = 0; round < 2; ++round) {
        client_->sendControl(message(T::hello, {.clientName = std::string("e2e")}));
        auto answers = receive(3);
        // The X clipboard may hold a text left by another program: its
        // value then comes right before the monitor list.
        if (answers.size() == 3 && answers[2].type() == T::clipboardValue) {
            // With a clipboard text the first three messages are video, audio and clipboard.
            // Dropping the third and reading one more brings in the monitor list.
            answers.erase(answers.begin() + 2);
            for (auto& m : receive(1)) answers.push_back(m);
        }
        std::vector<T> types;
        for (const auto& m : answers) types.push_back(m.type());
        EXPECT_EQ(types, expected) << "round " << round << "\n" << host_->transcript();
        // The comparison above does not stop the test, so the size is checked again before
        // indexing.
        if (answers.size() == 3) {
            EXPECT_EQ(answers[0].defaultWidth(), 1280);
            EXPECT_EQ(answers[0].defaultHeight(), 720);
            const auto& monitors = *answers[2].monitors();
            // At least one real monitor plus the entry for all of them, which comes last.
            ASSERT_GE(monitors.size(), 2u);
            EXPECT_EQ(monitors.back().id, "ALL");
        }
    }
}

TEST_F(HostEndToEndTest, StartVideoStreamsTheScreenAsDecodableFrames) {
    // Painted before the host starts, so that the very first captured frame is already red.
    screen_->paint(0, 0, 1920, 1080, 0xff0000);  // red everywhere
    startHost();
    connect();
    const Support::Uuid sessionID = Support::Uuid::random();
    // 1440x900 is fitted to the 16:9 screen: 1440x810.
    client_->sendControl(message(T::startVideo, {.sessionID = sessionID,
                                                 .defaultWidth = 1440,
                                                 .defaultHeight = 900,
                                                 .defaultFPS = 30,
                                                 .targetBitrateBps = 4'000'000}));
    // The stream is configured with the fitted size, and the answer has to repeat the session from
    // the request.
    const auto config = receiveType(T::videoConfig);
    ASSERT_TRUE(config) << host_->transcript();
    EXPECT_EQ(config->defaultWidth(), 1440);
    EXPECT_EQ(config->defaultHeight(), 810);
    EXPECT_EQ(config->sessionID(), sessionID);

    const auto stream = videoStream();
    ASSERT_TRUE(stream) << host_->transcript();
    H264Decoder decoder;
    auto first = nextFrame(*stream);
    ASSERT_TRUE(first) << host_->transcript();
    // The first frame must be a keyframe, since the new decoder has nothing earlier to build on.
    EXPECT_EQ(first->flags, 0xF);
    EXPECT_EQ(first->sessionID, sessionID);
    ASSERT_TRUE(decoder.decode(first->payload));
    EXPECT_EQ(decoder.width(), 1440);
    EXPECT_EQ(decoder.height(), 810);
    // The point is the centre of the 1440x810 picture. Red gives a high V value and blue a high U
    // value, so one colour channel is enough to tell them apart.
    EXPECT_GT(decoder.yuv(720, 405)[2], 200) << "red shows as a high V";

    // A change on the screen shows in the following frames.
    screen_->paint(0, 0, 1920, 1080, 0x0000ff);
    bool blue = false;
    // Frames captured before the repaint may still be queued and show red, so up to 150 are read,
    // about five seconds at 30 frames per second.
    for (int i = 0; i < 150 && !blue; ++i) {
        auto frame = nextFrame(*stream);
        ASSERT_TRUE(frame) << host_->transcript();
        EXPECT_EQ(frame->flags & 0x6, 0x6);
        // Each frame goes through the decoder, red or not, because later frames are coded as
        // changes to earlier ones.
        if (decoder.decode(frame->payload)) blue = decoder.yuv(720, 405)[1] > 200;
    }
    EXPECT_TRUE(blue);

    // A keyframe on request.
    client_->sendControl(message(T::requestKeyframe, {.sessionID = sessionID}));
    bool keyframe = false;
    // The request takes effect some frames later; 60 frames allow about two seconds.
    for (int i = 0; i < 60 && !keyframe; ++i) {
        auto frame = nextFrame(*stream);
        ASSERT_TRUE(frame);
        keyframe = frame->flags == 0xF;
        decoder.decode(frame->payload);
    }
    EXPECT_TRUE(keyframe);

    // STOP_VIDEO ends the frames.
    client_->sendControl(message(T::stopVideo, {.sessionID = sessionID}));
    // Lets frames already under way arrive; the loop then empties the stream until 200 ms pass
    // without a complete frame.
    std::this_thread::sleep_for(500ms);
    while (nextFrame(*stream, 200ms)) {
    }
    // Counts received bytes instead of frames, so even part of a frame would show. At 30 frames
    // per second the pause would hold about 21 frames.
    const auto before = client_->receivedByteCount(*stream);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(client_->receivedByteCount(*stream), before);

    // DISCONNECT ends the session.
    client_->sendControl(
        message(T::disconnect,
                {.sessionID = sessionID, .lockScreen = false, .sleepDisplay = false, .reason = std::string("done")}));
    const auto disconnected = host_->waitForEvent("didadivu_real_msquic_client_disconnected");
    ASSERT_TRUE(disconnected) << host_->transcript();
    EXPECT_EQ((*disconnected)["reason"], "done");
    EXPECT_EQ((*disconnected)["session_id"], sessionID.string());
}

TEST_F(HostEndToEndTest, InputLandsOnTheSelectedMonitor) {
    // A second monitor over the right half of the screen.
    const std::uint32_t right = screen_->addMonitor("DIDADIVU-E2E-RIGHT", 960, 0, 960, 540);
    // The monitor is added before the host starts, so it already belongs to the first list the
    // client gets.
    startHost();
    connect();
    const Support::Uuid sessionID = Support::Uuid::random();
    client_->sendControl(message(T::hello, {.sessionID = sessionID}));
    const auto list = receiveType(T::monitorList);
    ASSERT_TRUE(list) << host_->transcript();
    bool listed = false;
    for (const auto& monitor : *list->monitors()) listed |= monitor.id == std::to_string(right);
    EXPECT_TRUE(listed);

    // The main display first.
    sendInputMove(sessionID, 0.25, 0.75);
    // On the 1920x1080 screen 0.25 * 1920 = 480 and 0.75 * 1080 = 810.
    EXPECT_TRUE(pointerReaches(480, 810)) << screen_->pointer().first << "," << screen_->pointer().second;

    client_->sendControl(message(T::monitorSelect, {.monitorID = std::to_string(right)}));
    // The confirmation is awaited before the move is sent, so the move is meant for the new
    // monitor and not the old one.
    const auto selected = receiveType(T::monitorSelected);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->monitorID(), std::to_string(right));
    sendInputMove(sessionID, 0.5, 0.5);
    // The same kind of fraction now counts from the monitor's corner: 960 + 0.5 * 960 = 1440 and
    // 0.5 * 540 = 270.
    EXPECT_TRUE(pointerReaches(1440, 270));

    client_->sendControl(message(T::monitorSelect, {.monitorID = std::string("ALL")}));
    ASSERT_TRUE(receiveType(T::monitorSelected));
    sendInputMove(sessionID, 0.5, 0.5);
    // With all monitors selected the middle is that of the whole screen again.
    EXPECT_TRUE(pointerReaches(960, 540));

    client_->sendControl(message(T::monitorSelect, {.monitorID = std::string("12345")}));
    const auto error = receiveType(T::monitorError);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorMessage(), "display not found");
}

TEST_F(HostEndToEndTest, SelectingAllMonitorsStreamsTheWholeScreen) {
    screen_->addMonitor("DIDADIVU-E2E-RIGHT", 960, 0, 960, 540);
    startHost();
    connect();
    client_->sendControl(message(T::monitorSelect, {.monitorID = std::string("ALL")}));
    ASSERT_TRUE(receiveType(T::monitorSelected));
    client_->sendControl(message(T::startVideo));
    const auto config = receiveType(T::videoConfig);
    ASSERT_TRUE(config);
    const auto stream = videoStream();
    ASSERT_TRUE(stream) << host_->transcript();
    const auto first = nextFrame(*stream);
    ASSERT_TRUE(first) << host_->transcript();
    H264Decoder decoder;
    ASSERT_TRUE(decoder.decode(first->payload));
    // The size is compared with the announced one and not with fixed numbers: what matters is that
    // announcement and stream agree.
    EXPECT_EQ(decoder.width(), config->defaultWidth());
    EXPECT_EQ(decoder.height(), config->defaultHeight());
}

}  // namespace

// ---- files ----

namespace {

// A private folder under the temporary folder, removed at the end.
struct TempFolder {
    // The random part of the name keeps runs at the same time out of each other's folders.
    TempFolder() : path(E2E::fs::temp_directory_path() / ("didadivu-e2e-files-" + Support::Uuid::random().string())) {
        E2E::fs::create_directories(path);
    }
    ~TempFolder() {
        // The form with an error code does not throw, which matters in a destructor that may run
        // after a failed assertion.
        std::error_code ignored;
        E2E::fs::remove_all(path, ignored);
    }
    E2E::fs::path path;
};

}  // namespace

TEST_F(HostEndToEndTest, FileListingAndDownloadReachTheClientByteExact) {
    TempFolder folder;
    std::string bytes(300000, '\0');
    // The multiplication alone would repeat every 256 bytes. Adding i / 7 shifts the pattern, so a
    // chunk that is repeated or out of place by 256 bytes shows: byte 1 is 131, byte 7 is 918 &
    // 0xFF = 150.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    // The temporary stream closes at the end of the statement, so the file is completely written
    // before the host looks at it.
    std::ofstream(folder.path / "movie.bin", std::ios::binary) << bytes;
    std::ofstream(folder.path / "notes.txt") << "hi";
    E2E::fs::create_directory(folder.path / "Photos");

    startHost();
    connect();
    const auto listID = Support::Uuid::random();
    client_->sendControl(message(T::fileListRequest, {.requestID = listID, .directoryPath = folder.path.string()}));
    const auto listing = receiveType(T::fileListResponse);
    ASSERT_TRUE(listing) << host_->transcript();
    EXPECT_EQ(listing->requestID(), listID);
    std::vector<std::string> names;
    for (const auto& entry : *listing->fileEntries()) names.push_back(entry.name);
    // The folder comes first, then the files by name.
    EXPECT_EQ(names, (std::vector<std::string>{"Photos", "movie.bin", "notes.txt"}));

    const auto downloadID = Support::Uuid::random();
    client_->sendControl(
        message(T::fileDownloadRequest, {.requestID = downloadID, .filePath = (folder.path / "movie.bin").string()}));
    const auto begin = receiveType(T::fileDownloadBegin);
    ASSERT_TRUE(begin) << host_->transcript();
    EXPECT_EQ(begin->totalBytes(), bytes.size());
    const auto complete = receiveType(T::fileTransferComplete, 10s);
    ASSERT_TRUE(complete) << host_->transcript();

    // The file stream: the tag 0x02, then length-prefixed chunks.
    // The file stream is the server's stream that starts with the tag 0x02.
    std::optional<std::int64_t> stream;
    // The completion message travels on the control stream, which has no fixed order with the
    // file's own stream, so the data may still be on its way.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!stream && std::chrono::steady_clock::now() < until) {
        for (std::int64_t id : client_->serverStreams()) {
            // A look at the first byte takes nothing from the stream, so streams of another kind
            // stay untouched.
            const auto first = client_->waitForBytes(id, 1, 10ms);
            if (!first.empty() && first[0] == 0x02) stream = id;
        }
    }
    ASSERT_TRUE(stream) << ::testing::PrintToString(client_->serverStreams());
    // The tag stands once at the start of the stream; from here on there are just chunks.
    client_->takeBytes(*stream, 1);
    std::string received;
    bool ended = false;
    while (!ended) {
        const auto length = client_->waitForBytes(*stream, 4, 5s);
        ASSERT_GE(length.size(), 4u);
        // The length leaves out its own four bytes, while the chunk decoder is given the prefix as
        // well, so the whole frame is taken.
        const std::size_t frameSize = 4 + ((std::size_t(length[0]) << 24) | (std::size_t(length[1]) << 16) |
                                           (std::size_t(length[2]) << 8) | length[3]);
        ASSERT_GE(client_->waitForBytes(*stream, frameSize, 5s).size(), frameSize);
        const auto frame = client_->takeBytes(*stream, frameSize);
        const auto chunk = DidadivuProtocol::FileChunk::decode(frame);
        EXPECT_EQ(chunk.transferID, downloadID);
        // The offset must equal the number of bytes already received, which rules out gaps,
        // overlaps and reordering.
        EXPECT_EQ(chunk.offset, received.size());
        received.append(chunk.payload.begin(), chunk.payload.end());
        ended = chunk.flags.contains(DidadivuProtocol::FileChunkFlags::endOfFile);
    }
    EXPECT_EQ(received, bytes);

    // Writing is only allowed inside the home folder: an upload and a rename
    // into this folder are refused and change nothing.
    const std::string refusal = "홈 폴더 밖은 읽기 전용입니다: " + folder.path.string();
    client_->sendControl(message(T::fileUploadRequest, {.requestID = Support::Uuid::random(),
                                                        .directoryPath = folder.path.string(),
                                                        .fileName = std::string("new.txt"),
                                                        .totalBytes = 3u}));
    const auto uploadError = receiveType(T::fileTransferError);
    ASSERT_TRUE(uploadError) << host_->transcript();
    EXPECT_EQ(uploadError->errorMessage(), "READ_ONLY: " + refusal);
    client_->sendControl(
        message(T::fileOperationRequest, {.requestID = Support::Uuid::random(),
                                          .fileOperation = DidadivuProtocol::FileOperation::rename,
                                          .sourcePaths = std::vector<std::string>{(folder.path / "notes.txt").string()},
                                          .newName = std::string("renamed.txt")}));
    const auto renameResult = receiveType(T::fileOperationResult);
    ASSERT_TRUE(renameResult) << host_->transcript();
    EXPECT_EQ(renameResult->transferStatus(), "error");
    EXPECT_EQ(renameResult->errorMessage(), refusal + "/notes.txt");
    std::vector<std::string> left;
    for (const auto& entry : E2E::fs::directory_iterator(folder.path)) left.push_back(entry.path().filename().string());
    // A directory iterator has no fixed order. Sorting goes by character code, so the capital P of
    // Photos comes before the lower-case names.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Photos", "movie.bin", "notes.txt"}));
}

TEST_F(HostEndToEndTest, UploadRenameAndCopyWorkInsideTheHomeFolder) {
    startHost();
    connect();
    // The requests below write this folder as ~, so ~/Documents must come back as home/Documents.
    const E2E::fs::path home = host_->home();
    E2E::fs::create_directories(home / "Documents");
    E2E::fs::create_directories(home / "Desktop");

    // Upload: the request, the host's begin, then the bytes on a stream of the client's.
    const auto uploadID = Support::Uuid::random();
    const std::string bytes = "uploaded into the home folder";
    client_->sendControl(message(T::fileUploadRequest, {.requestID = uploadID,
                                                        .directoryPath = std::string("~/Documents"),
                                                        .fileName = std::string("report.txt"),
                                                        .totalBytes = bytes.size()}));
    const auto begin = receiveType(T::fileUploadBegin);
    ASSERT_TRUE(begin) << host_->transcript();
    EXPECT_EQ(begin->filePath(), (home / "Documents/report.txt").string());
    const auto stream = client_->openBidiStream();
    ASSERT_TRUE(stream);
    Support::Bytes upload{0x02};
    // One chunk carries the whole file: it starts at offset zero, its payload is as long as the
    // announced total, and it is marked as the end.
    const auto frame = DidadivuProtocol::FileChunk{.transferID = uploadID,
                                                   .totalLength = bytes.size(),
                                                   .flags = DidadivuProtocol::FileChunkFlags::endOfFile,
                                                   .payload = Support::Bytes(bytes.begin(), bytes.end())}
                           .encode();
    upload.insert(upload.end(), frame.begin(), frame.end());
    client_->send(*stream, std::move(upload), true);
    const auto complete = receiveType(T::fileTransferComplete);
    ASSERT_TRUE(complete) << host_->transcript();
    EXPECT_EQ(complete->transferStatus(), "ok");
    std::ifstream uploaded(home / "Documents/report.txt", std::ios::binary);
    // The empty braces make the end iterator, so the whole file is read.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(uploaded), {}), bytes);

    // Sends one file operation and waits for its result. A rename passes a new name and a copy
    // passes a destination; the unused one stays empty.
    auto operate = [&](DidadivuProtocol::FileOperation operation, std::vector<std::string> sources,
                       std::optional<std::string> destination, std::optional<std::string> name) {
        client_->sendControl(message(T::fileOperationRequest, {.requestID = Support::Uuid::random(),
                                                               .fileOperation = operation,
                                                               .sourcePaths = std::move(sources),
                                                               .destinationPath = std::move(destination),
                                                               .newName = std::move(name)}));
        return receiveType(T::fileOperationResult);
    };
    const auto renamed =
        operate(DidadivuProtocol::FileOperation::rename, {"~/Documents/report.txt"}, std::nullopt, "final.txt");
    ASSERT_TRUE(renamed) << host_->transcript();
    EXPECT_EQ(renamed->transferStatus(), "ok") << renamed->errorMessage().value_or("");
    EXPECT_TRUE(E2E::fs::exists(home / "Documents/final.txt"));
    EXPECT_FALSE(E2E::fs::exists(home / "Documents/report.txt"));

    const auto copied =
        operate(DidadivuProtocol::FileOperation::copy, {"~/Documents/final.txt"}, "~/Desktop", std::nullopt);
    ASSERT_TRUE(copied) << host_->transcript();
    EXPECT_EQ(copied->transferStatus(), "ok") << copied->errorMessage().value_or("");
    // The copy keeps its file name inside the destination folder, and the result names it by its
    // full path instead of the ~ form.
    EXPECT_EQ(copied->resultPaths(), (std::vector<std::string>{(home / "Desktop/final.txt").string()}));
    std::ifstream copy(home / "Desktop/final.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), bytes);

    // The host's own key and trusted devices stay out of reach.
    const E2E::fs::path key = host_->root() / "certs/host_key.bin";
    // Makes sure the refusal below is about a file that exists and not about a missing one.
    ASSERT_TRUE(E2E::fs::exists(key));
    client_->sendControl(
        message(T::fileDownloadRequest, {.requestID = Support::Uuid::random(), .filePath = key.string()}));
    const auto refused = receiveType(T::fileTransferError);
    ASSERT_TRUE(refused) << host_->transcript();
    EXPECT_EQ(refused->errorMessage(), "UNREADABLE: file is not readable: " + key.string());
    const E2E::fs::path data = home / "data/Didadivu";
    // The folder is created first so that its absence cannot be the reason for the refusal. It
    // lies below the home folder, yet the host must treat it as read-only.
    E2E::fs::create_directories(data);
    client_->sendControl(message(T::fileUploadRequest, {.requestID = Support::Uuid::random(),
                                                        .directoryPath = data.string(),
                                                        .fileName = std::string("trusted_devices.json"),
                                                        .totalBytes = 2u}));
    const auto readOnly = receiveType(T::fileTransferError);
    ASSERT_TRUE(readOnly) << host_->transcript();
    EXPECT_EQ(readOnly->errorMessage(), "READ_ONLY: 홈 폴더 밖은 읽기 전용입니다: " + data.string());
    EXPECT_FALSE(E2E::fs::exists(data / "trusted_devices.json"));
}

// ---- virtual displays ----

TEST_F(HostEndToEndTest, VirtualDisplaysFollowStandardInputAndEndWithTheHost) {
    // The list from before the host started is what the X server has to return to at the end.
    const auto before = screen_->monitorIDs();
    startHost();
    connect();
    client_->sendControl(message(T::hello, {.clientName = std::string("e2e")}));
    ASSERT_TRUE(receiveType(T::monitorList));

    // Commands are one JSON object to a line; the raw string holds no newline, so one is joined
    // on.
    host_->writeStdin(R"({"command":"setVirtualDisplays","count":2})"
                      "\n");
    // The start-up application (none) reports first; wait for the two.
    std::optional<nlohmann::json> changed;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!changed && std::chrono::steady_clock::now() < until) {
        // Scans all lines again on each pass, because the event also occurs with another count and
        // a search by name alone would stop at that one. The defaults keep lines without these
        // fields from throwing.
        for (const auto& line : host_->lines()) {
            if (line.value("event", "") == "didadivu_virtual_displays_changed" && line.value("count", "") == "2") {
                changed = line;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(changed) << host_->transcript() << host_->errorOutput();
    std::vector<std::uint32_t> virtualIDs;
    {
        // The identifiers come as one comma-separated text: "67,68" gives 67 and 68.
        std::stringstream text((*changed)["display_ids"].get<std::string>());
        std::string part;
        while (std::getline(text, part, ',')) virtualIDs.push_back(static_cast<std::uint32_t>(std::stoul(part)));
    }
    ASSERT_EQ(virtualIDs.size(), 2u) << changed->dump();
    const auto during = screen_->monitorIDs();
    for (std::uint32_t id : virtualIDs) EXPECT_NE(std::find(during.begin(), during.end(), id), during.end());

    // The client's monitor list holds the two virtual displays only.
    const auto list = receiveType(T::monitorList);
    ASSERT_TRUE(list) << host_->transcript();
    std::vector<std::string> listed;
    for (const auto& monitor : *list->monitors()) listed.push_back(monitor.id);
    // The order counts too: the client's list must follow the order in which the host reported the
    // displays.
    EXPECT_EQ(listed, (std::vector<std::string>{std::to_string(virtualIDs[0]), std::to_string(virtualIDs[1])}));
    const auto retargeted = host_->waitForEvent("didadivu_real_msquic_capture_retargeted", 5s);
    ASSERT_TRUE(retargeted);
    // Capture moves to the first of the new displays without the client selecting it.
    EXPECT_EQ((*retargeted)["display_id"], std::to_string(virtualIDs[0]));

    host_->interrupt();
    ASSERT_TRUE(host_->waitForExit(20s)) << host_->transcript();
    // Ghostpane removes its monitors once told to end.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<std::uint32_t> after = screen_->monitorIDs();
    while (after != before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        after = screen_->monitorIDs();
    }
    EXPECT_EQ(after, before);
}

// ---- audio ----

namespace {

// The PulseAudio server of scripts/test-services.
std::string pulseServer() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset and an empty variable are treated alike. With /run/user/1000 the result is
    // unix:/run/user/1000/pulse/native.
    return std::string("unix:") + (runtime && *runtime ? runtime : "/run/user/0") + "/pulse/native";
}

// Runs pactl against the test server; none when it fails.
std::optional<std::string> pactl(const std::string& arguments) {
    const std::string command = "PULSE_SERVER='" + pulseServer() + "' pactl " + arguments + " 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // A missing pactl ends here as well, since the shell then exits with a status other than zero.
    if (::pclose(pipe) != 0) return std::nullopt;
    return output;
}

bool captureSinkLoaded() {
    const auto sinks = pactl("list short sinks");
    // Also false when pactl itself fails, so the tests first make sure that the server answers
    // before they rely on a missing sink.
    return sinks && sinks->find("didadivu_capture") != std::string::npos;
}

// The condition is tried before the clock is looked at, so it runs at least once even with a
// time-out of zero.
template <typename Predicate>
bool within(std::chrono::milliseconds timeout, Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

}  // namespace

TEST_F(HostEndToEndTest, AudioRoutingIsRestoredOnEveryWayOut) {
    // Kept exactly as pactl prints it, newline included, and later compared with the same raw
    // output.
    const auto originalSink = pactl("get-default-sink");
    if (!originalSink)
        GTEST_SKIP() << "no PulseAudio server at " << pulseServer() << " (run scripts/test-services start)";
    ASSERT_FALSE(captureSinkLoaded()) << "a capture sink is left over from an earlier run";

    struct Case {
        const char* name;
        // The lambdas reach client_ and host_ through the fixture when they are called, so each
        // round acts on its own host and not on the one from the round before.
        std::function<void()> end;
    };
    const std::vector<Case> cases = {
        {"STOP_VIDEO", [this] { client_->sendControl(message(T::stopVideo)); }},
        {"DISCONNECT",
         [this] { client_->sendControl(message(T::disconnect, {.lockScreen = false, .sleepDisplay = false})); }},
        {"SIGINT", [this] { host_->interrupt(); }},
        {"end of input", [this] { host_->closeStdin(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startHost({}, {{"PULSE_SERVER", pulseServer()}});
        connect();
        client_->sendControl(message(T::startVideo, {.sessionID = Support::Uuid::random(), .audioEnabled = true}));
        const bool routed = within(10s, captureSinkLoaded);
        EXPECT_TRUE(routed) << host_->transcript();
        // Without a capture sink there is nothing to restore, and the check for its absence would
        // pass without meaning anything.
        if (routed) {
            c.end();
            EXPECT_TRUE(within(5s, [] { return !captureSinkLoaded(); })) << host_->transcript();
            EXPECT_EQ(pactl("get-default-sink"), originalSink);
        }
        // Ends the host the orderly way, so a failure leaves nothing behind.
        client_->close();
        client_.reset();
        host_->interrupt();
        host_->waitForExit(10s);
        host_.reset();
    }
}

TEST_F(HostEndToEndTest, TerminateWhileStreamingAudioWithAVirtualDisplayStopsCleanly) {
    const auto originalSink = pactl("get-default-sink");
    if (!originalSink)
        GTEST_SKIP() << "no PulseAudio server at " << pulseServer() << " (run scripts/test-services start)";
    ASSERT_FALSE(captureSinkLoaded()) << "a capture sink is left over from an earlier run";
    const auto before = screen_->monitorIDs();
    startHost({"--virtual-displays", "1"}, {{"PULSE_SERVER", pulseServer()}});
    // The virtual display has to exist before the shutdown, or its removal would not be tested.
    ASSERT_TRUE(host_->waitForEvent("didadivu_virtual_displays_changed", 30s)) << host_->transcript();
    connect();
    client_->sendControl(message(T::startVideo, {.sessionID = Support::Uuid::random(), .audioEnabled = true}));
    ASSERT_TRUE(within(10s, captureSinkLoaded)) << host_->transcript();
    // Shows that the display changed the list, which gives the comparison with `before` at the end
    // its meaning.
    ASSERT_NE(screen_->monitorIDs(), before);

    host_->terminate();
    const auto status = host_->waitForExit(20s);
    ASSERT_TRUE(status) << host_->transcript();
    EXPECT_EQ(*status, 0);
    const auto stopped = host_->waitForEvent("didadivu_real_msquic_listener_stopped", 1s);
    ASSERT_TRUE(stopped) << host_->transcript();
    // Termination is reported under the same reason as an interrupt.
    EXPECT_EQ((*stopped)["exit_reason"], "sigint");
    EXPECT_EQ((*stopped)["listen_port"], std::to_string(port_));
    EXPECT_EQ((*stopped)["datagrams_received"], "0");
    EXPECT_TRUE(stopped->contains("control_received"));
    EXPECT_TRUE(stopped->contains("datagrams_sent"));

    // Checked without waiting: the sound routing must be restored by the time the host has exited,
    // whereas the monitors get some seconds longer.
    EXPECT_FALSE(captureSinkLoaded());
    EXPECT_EQ(pactl("get-default-sink"), originalSink);
    EXPECT_TRUE(within(10s, [&] { return screen_->monitorIDs() == before; }));
    // Ghostpane's state folder goes with it.
    for (const auto& entry : E2E::fs::directory_iterator(host_->root()))
        EXPECT_EQ(entry.path().filename().string().rfind("didadivu-vd-", 0), std::string::npos) << entry.path();
}

TEST_F(HostEndToEndTest, StartUpVirtualDisplaysEndWithTheEndOfInput) {
    const auto before = screen_->monitorIDs();
    startHost({"--virtual-displays", "1"});
    const auto changed = host_->waitForEvent("didadivu_virtual_displays_changed", 30s);
    ASSERT_TRUE(changed) << host_->transcript() << host_->errorOutput();
    EXPECT_EQ((*changed)["count"], "1");
    // With a single display the list holds one number and no comma, so it can be converted as a
    // whole.
    const std::uint32_t id = static_cast<std::uint32_t>(std::stoul((*changed)["display_ids"].get<std::string>()));
    const auto during = screen_->monitorIDs();
    EXPECT_NE(std::find(during.begin(), during.end(), id), during.end());

    host_->closeStdin();
    ASSERT_TRUE(host_->waitForExit(20s)) << host_->transcript();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The monitors may go a little after the host has exited, so the list is read again until it
    // matches or ten seconds have passed.
    std::vector<std::uint32_t> after = screen_->monitorIDs();
    while (after != before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        after = screen_->monitorIDs();
    }
    EXPECT_EQ(after, before);
}

// ---- the application's setVideoConfig ----

TEST_F(HostEndToEndTest, SetVideoConfigOnStandardInputReachesTheClient) {
    startHost();
    connect();
    client_->sendControl(message(T::hello, {.clientName = std::string("e2e")}));
    // Reading up to the monitor list also uses up the video configuration sent in answer to the
    // hello, so the next one can only come from a command.
    ASSERT_TRUE(receiveType(T::monitorList));

    host_->writeStdin(
        R"({"command":"setVideoConfig","codec":"h264","width":0,"height":720,"fps":30,"bitrateBps":4000000})"
        "\n");
    // A width of zero must be refused. Had the host passed it on to the client anyway, that
    // message would be read first below and the check for 960 would fail.
    ASSERT_TRUE(host_->waitForEvent("didadivu_video_config_change_failed", 5s)) << host_->transcript();

    host_->writeStdin(
        R"({"command":"setVideoConfig","codec":"h264","width":960,"height":540,"fps":24,"bitrateBps":3000000})"
        "\n");
    const auto config = receiveType(T::videoConfig);
    ASSERT_TRUE(config) << host_->transcript();
    EXPECT_EQ(config->defaultWidth(), 960);
    EXPECT_EQ(config->defaultHeight(), 540);
    EXPECT_EQ(config->defaultFPS(), 24);
    const auto changed = host_->waitForEvent("didadivu_video_config_changed", 5s);
    ASSERT_TRUE(changed) << host_->transcript();
    // This event carries its width as a JSON number, unlike the counts compared as text elsewhere.
    EXPECT_EQ((*changed)["width"], 960);
}

// ---- a replacing connection ----

namespace {

// A claimed fingerprint for a client without a certificate: nothing checks it
// against one, the user is asked.
const std::string unpresentedFingerprint = [] {
    std::string text;
    // Builds 32 pairs joined by colons, 95 characters, the same shape as a real SHA-256
    // fingerprint.
    for (int i = 0; i < 32; ++i) text += i == 0 ? "AB" : ":AB";
    return text;
}();

// Pairs the current client through the user's approval on standard input;
// returns the result line.
std::optional<nlohmann::json> pairByApproval(HostProcess& host, DidadivuTransport::QuicLoopbackClient& client,
                                             const std::string& name) {
    // Taken before the request goes out, so that pairing a second client does not match the events
    // of the first.
    const std::size_t from = host.lines().size();
    client.sendControl(message(
        T::pairingRequest,
        {.deviceName = name, .deviceID = Support::Uuid::random(), .publicKeyFingerprint = unpresentedFingerprint}));
    const auto request = host.waitForEvent("didadivu_pairing_request", 10s, from);
    if (!request) return std::nullopt;
    // The approval has to name the request, so the identifier is copied from the event into the
    // command.
    host.writeStdin("{\"command\":\"pairingRespond\",\"requestId\":\"" + (*request)["requestId"].get<std::string>() +
                    "\",\"approve\":true}\n");
    return host.waitForEvent("didadivu_pairing_result", 10s, from);
}

// Copies `text` to the test display's CLIPBOARD with xclip (serving it for a
// few seconds in the background); false without xclip.
// The capture sinks loaded on the test sound server now (other runs may
// have left some behind).
std::size_t captureSinkCount() {
    const auto sinks = pactl("list short sinks");
    std::size_t count = 0;
    // Counts how often the name occurs in the list. Without an answer from pactl the search starts
    // at npos, so the loop does not run and the missing text is not touched.
    for (std::size_t at = sinks ? sinks->find("didadivu_capture") : std::string::npos; at != std::string::npos;
         at = sinks->find("didadivu_capture", at + 1))
        ++count;
    return count;
}

bool copyOnTheHost(const std::string& text) {
    // Without xclip the result is false but no failure is recorded, so the caller can leave out
    // its clipboard checks.
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) return false;
    const auto file = E2E::fs::temp_directory_path() / ("didadivu-clip-" + Support::Uuid::random().string());
    std::ofstream(file, std::ios::binary) << text;
    // With -quiet xclip stays in the foreground of its shell, so the time limit applies to it and
    // it cannot serve the selection for longer than 20 seconds.
    const std::string command = "DISPLAY='" + testDisplay() + "' timeout 20 xclip -quiet -selection clipboard -i '" +
                                file.string() + "' >/dev/null 2>&1 &";
    (void)std::system(command.c_str());
    // Once another program pastes the text, xclip has read the file and owns the selection.
    const std::string paste = "DISPLAY='" + testDisplay() + "' timeout 5 xclip -o -selection clipboard 2>/dev/null";
    const auto pasted = [&paste] {
        std::string output;
        if (std::FILE* pipe = ::popen(paste.c_str(), "r")) {
            char buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
            ::pclose(pipe);
        }
        return output;
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool owned = false;
    // Whoever held the clipboard before may still answer at first, so the pasted text is compared
    // until it is the new one.
    while (!(owned = pasted() == text) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // Removed after the wait, because xclip has to read the file before it can offer the text.
    E2E::fs::remove(file);
    EXPECT_TRUE(owned) << "xclip did not take the selection";
    return owned;
}

}  // namespace

TEST_F(HostEndToEndTest, AReplacingUnpairedConnectionSeesNothingOfTheEarlierSession) {
    const bool audio = pactl("get-default-sink").has_value();
    // Compared as a count and not against zero, because sinks of other runs may be loaded on the
    // same server.
    const std::size_t sinksBefore = audio ? captureSinkCount() : 0;
    std::map<std::string, std::string> environment;
    if (audio) environment["PULSE_SERVER"] = pulseServer();
    startHost({"--require-pairing-approval"}, environment);

    // A is admitted, streams video (and audio) and has put text on the clipboard.
    connect();
    ASSERT_TRUE(pairByApproval(*host_, *client_, "A")) << host_->transcript();
    ASSERT_TRUE(receiveType(T::pairingResponse)) << host_->transcript();
    // The byte count has to match the text: "secret of A" is 11 bytes long.
    client_->sendControl(message(T::clipboardSet, {.requestID = Support::Uuid::random(),
                                                   .clipboardText = std::string("secret of A"),
                                                   .clipboardByteCount = std::uint32_t{11}}));
    ASSERT_TRUE(host_->waitForEvent("didadivu_real_msquic_clipboard_set")) << host_->transcript();
    client_->sendControl(message(
        T::startVideo,
        {.sessionID = Support::Uuid::random(), .audioEnabled = audio, .lockScreen = false, .sleepDisplay = false}));
    const auto streamA = videoStream();
    ASSERT_TRUE(streamA) << host_->transcript();
    // A frame must really arrive, so that A's session is known to be streaming when B replaces it.
    ASSERT_TRUE(nextFrame(*streamA)) << host_->transcript();
    if (audio) {
        ASSERT_TRUE(client_->receiveDatagram(10s)) << host_->transcript();
        ASSERT_GT(captureSinkCount(), sinksBefore);
    }
    // Moving the client keeps A's connection open while client_ becomes free for B. The connection
    // must end because the host replaces it, not because A went away.
    auto clientA = std::move(client_);

    // B connects without a certificate and says hello.
    const std::size_t beforeB = host_->lines().size();
    client_ = std::make_unique<DidadivuTransport::QuicLoopbackClient>();
    client_->connect("127.0.0.1", port_, 5s);
    const auto ended = host_->waitForEvent("didadivu_quic_shutdown", 10s, beforeB);
    ASSERT_TRUE(ended) << host_->transcript();
    EXPECT_EQ((*ended)["reason"], "replaced");
    ASSERT_TRUE(host_->waitForEvent("didadivu_real_msquic_connection_accepted", 10s, beforeB)) << host_->transcript();
    const auto names = host_->eventNames();
    // The line count is used as a position in the list of names, which holds as long as both have
    // one entry for each line. It skips the accept event of A.
    const auto end = std::find(names.begin() + beforeB, names.end(), "didadivu_quic_shutdown");
    const auto begin = std::find(names.begin() + beforeB, names.end(), "didadivu_real_msquic_connection_accepted");
    EXPECT_LT(end, begin) << "one session ends before the next begins";
    EXPECT_TRUE(clientA->waitForClose(5s));

    // A text copied on the host now would reach B if A's push still ran.
    const bool copied = copyOnTheHost("copied while B waits");
    client_->sendControl(message(T::hello, {.sessionID = Support::Uuid::random(), .clientName = std::string("B")}));
    // Everything B receives until the host has answered its HELLO, and for 2 s at least: a push of
    // A's would have come within that time.
    std::vector<T> received;
    const auto start = std::chrono::steady_clock::now();
    const auto answered = [&received] {
        return std::find(received.begin(), received.end(), T::monitorList) != received.end();
    };
    // Runs for two seconds in any case, so a late push has time to arrive, and then up to 30
    // seconds in all until the monitor list is there.
    while (std::chrono::steady_clock::now() < start + 2s ||
           (!answered() && std::chrono::steady_clock::now() < start + 30s)) {
        if (auto m = client_->receiveControl(100ms)) received.push_back(m->type());
    }
    EXPECT_EQ(std::count(received.begin(), received.end(), T::clipboardValue), 0) << host_->transcript();
    EXPECT_NE(std::find(received.begin(), received.end(), T::monitorList), received.end());
    EXPECT_FALSE(client_->receiveDatagram(200ms)) << "no audio of A";
    for (std::int64_t id : client_->serverStreams()) {
        // A video stream may already be open for B; what counts is that no byte has arrived on it
        // before B was admitted.
        if ((id & 0x3) == 0x3) {
            EXPECT_EQ(client_->receivedByteCount(id), 0u) << "no video of A";
        }
    }

    // Admitted and asking, B gets its own stream (and the clipboard push).
    const auto result = pairByApproval(*host_, *client_, "B");
    ASSERT_TRUE(result) << host_->transcript();
    EXPECT_EQ((*result)["approved"], true);
    EXPECT_TRUE(result->contains("requestId"));
    EXPECT_FALSE(result->contains("fingerprint")) << "B presented no certificate";
    ASSERT_TRUE(receiveType(T::pairingResponse)) << host_->transcript();
    // The push can only be expected if the text really got onto the clipboard.
    if (copied) {
        const auto pushed = receiveType(T::clipboardValue);
        ASSERT_TRUE(pushed) << host_->transcript();
        EXPECT_EQ(pushed->clipboardText(), "copied while B waits");
    }
    // B never asked for audio: A's routing was put back when A's session ended.
    if (audio) {
        EXPECT_TRUE(within(5s, [&] { return captureSinkCount() == sinksBefore; })) << host_->transcript();
    }
    client_->sendControl(
        message(T::startVideo, {.sessionID = Support::Uuid::random(), .lockScreen = false, .sleepDisplay = false}));
    const auto streamB = videoStream();
    ASSERT_TRUE(streamB) << host_->transcript();
    const auto first = nextFrame(*streamB);
    ASSERT_TRUE(first) << host_->transcript();
    // B's stream has to begin with a keyframe of its own, since B has none of the frames sent to
    // A.
    EXPECT_EQ(first->flags, 0xF);

    client_->sendControl(message(T::disconnect, {.lockScreen = false, .sleepDisplay = false}));
    // Lets the disconnect message leave before TearDown closes the connection.
    std::this_thread::sleep_for(200ms);
}

// ---- the codec told is the codec sent ----

TEST_F(HostEndToEndTest, HevcWithoutAHardwareEncoderIsReportedAsTheH264ItStreams) {
    // With a render device the host might really encode HEVC, and the fallback this test is about
    // would not take place.
    if (E2E::fs::exists("/dev/dri/renderD128")) GTEST_SKIP() << "a VA-API device may encode HEVC here";
    startHost();
    connect();
    const Support::Uuid sessionID = Support::Uuid::random();
    client_->sendControl(message(T::startVideo, {.sessionID = sessionID,
                                                 .defaultWidth = 1280,
                                                 .defaultHeight = 720,
                                                 .defaultFPS = 30,
                                                 .targetBitrateBps = 4'000'000,
                                                 .codec = std::string("hevc")}));
    const auto config = receiveType(T::videoConfig);
    ASSERT_TRUE(config) << host_->transcript();
    EXPECT_EQ(config->codec(), "h264");
    const auto stream = videoStream();
    ASSERT_TRUE(stream) << host_->transcript();
    const auto first = nextFrame(*stream);
    ASSERT_TRUE(first) << host_->transcript();
    H264Decoder decoder;
    // Feeding the frame to an H.264 decoder checks the bytes themselves and not just the name the
    // host gives them.
    EXPECT_TRUE(decoder.decode(first->payload)) << "the stream is H.264";
    const auto stats = host_->waitForEvent("didadivu_stats", 5s);
    ASSERT_TRUE(stats) << host_->transcript();
    EXPECT_EQ((*stats)["quality"]["codec"], "h264");

    // The same request is now made on standard input during the stream; the mark keeps earlier
    // events out of the search.
    const std::size_t from = host_->lines().size();
    host_->writeStdin(
        R"({"command":"setVideoConfig","codec":"hevc","width":960,"height":540,"fps":24,"bitrateBps":3000000})"
        "\n");
    const auto changed = host_->waitForEvent("didadivu_video_config_changed", 5s, from);
    ASSERT_TRUE(changed) << host_->transcript();
    EXPECT_EQ((*changed)["codec"], "h264");
    // The configuration from the start of the stream was read above, so this one belongs to the
    // change.
    const auto told = receiveType(T::videoConfig);
    ASSERT_TRUE(told) << host_->transcript();
    EXPECT_EQ(told->codec(), "h264");

    client_->sendControl(message(T::disconnect, {.lockScreen = false, .sleepDisplay = false}));
    std::this_thread::sleep_for(200ms);
}

// ---- a lost X server ----

namespace {

// An Xvfb of this test's own on display :131, ended by the test.
class DisposableXvfb {
public:
    DisposableXvfb() {
        pid_ = ::fork();
        // The child either becomes Xvfb or leaves through _exit, so it cannot return into the test
        // program and run the remaining tests a second time.
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execlp("Xvfb", "Xvfb", name, "-screen", "0", "1280x720x24", "+extension", "RANDR", "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The server is ready when a connection succeeds. If that does not happen within ten
        // seconds, ready_ stays false and the test is skipped.
        while (std::chrono::steady_clock::now() < deadline) {
            if (Display* display = XOpenDisplay(name)) {
                XCloseDisplay(display);
                ready_ = true;
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    ~DisposableXvfb() { kill(); }
    void kill() {
        // Covers a second call, from the destructor after the test has already killed the server,
        // and a failed fork. A pid of -1 must not reach ::kill, where it addresses every process
        // that may be signalled.
        if (pid_ <= 0) return;
        // A server that crashes: it leaves its lock and socket behind, which
        // go too so the display number stays free.
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // The process has been waited for, so its number may be given to another one and must not
        // be used again.
        pid_ = -1;
        ::unlink("/tmp/.X131-lock");
        ::unlink("/tmp/.X11-unix/X131");
    }
    bool ready() const { return ready_; }
    // The lock and socket paths removed in kill() contain the same number and have to change
    // together with it.
    static constexpr const char* name = ":131";

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace

TEST(HostDisplayLossEndToEnd, AKilledXServerIsReportedAndTheHostServesOnAndStopsCleanly) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
    DisposableXvfb server;
    if (!server.ready()) GTEST_SKIP() << "Xvfb did not start on " << DisposableXvfb::name;
    const int port = E2E::freeUdpPort();
    HostProcess host({"--listen", "--listen-port", std::to_string(port)}, DisposableXvfb::name);
    ASSERT_TRUE(host.waitForEvent("didadivu_real_msquic_listener_started")) << host.transcript();
    DidadivuTransport::QuicLoopbackClient client;
    client.connect("127.0.0.1", port, 5s);
    ASSERT_TRUE(host.waitForEvent("didadivu_real_msquic_connection_accepted")) << host.transcript();
    client.sendControl(message(T::startVideo, {.sessionID = Support::Uuid::random()}));
    // The screen streams: bytes arrive on the server's one-way video stream.
    const auto streaming = [&] {
        // A stream that is merely open is not enough; bytes on it show that the screen is being
        // captured when the server is killed.
        for (std::int64_t id : client.serverStreams())
            if ((id & 0x3) == 0x3 && client.receivedByteCount(id) > 0) return true;
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!streaming() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    // Evaluated afresh, since the loop above also ends when its time is up.
    ASSERT_TRUE(streaming()) << host.transcript() << host.errorOutput();

    // The server goes away without closing its connections in an orderly way, in the middle of a
    // running capture.
    server.kill();
    const auto lost = host.waitForEvent("didadivu_display_server_lost", 10s);
    ASSERT_TRUE(lost) << host.transcript() << host.errorOutput();
    EXPECT_EQ((*lost)["display"], DisposableXvfb::name);
    EXPECT_EQ((*lost)["level"], "warning");

    // The host lives on and serves files.
    std::this_thread::sleep_for(500ms);
    const auto listID = Support::Uuid::random();
    client.sendControl(message(T::fileListRequest, {.requestID = listID, .directoryPath = std::string("~")}));
    std::optional<ControlMessage> listing;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!listing && std::chrono::steady_clock::now() < deadline) {
        auto m = client.receiveControl(200ms);
        // The request identifier is compared as well, so just the answer to this request counts as
        // a sign of life.
        if (m && m->type() == T::fileListResponse && m->requestID() == listID) listing = m;
    }
    ASSERT_TRUE(listing) << host.transcript() << host.errorOutput();
    // With no time to wait this simply asks whether the host has exited; an empty result means it
    // is still running.
    EXPECT_FALSE(host.waitForExit(0ms)) << "the host ended with its X server";

    host.interrupt();
    const auto status = host.waitForExit(20s);
    ASSERT_TRUE(status) << host.transcript() << host.errorOutput();
    EXPECT_EQ(*status, 0);
    const auto stopped = host.waitForEvent("didadivu_real_msquic_listener_stopped", 1s);
    ASSERT_TRUE(stopped) << host.transcript();
    EXPECT_EQ((*stopped)["exit_reason"], "sigint");
    // Every line on standard output stayed an event line.
    for (const auto& line : host.lines()) EXPECT_NE(line.value("event", ""), "<not json>") << line.dump();
    // Each comparison adds 0 or 1, and the total must be exactly one: the loss is reported, but
    // not again and again.
    std::size_t reports = 0;
    for (const auto& line : host.lines()) reports += line.value("event", "") == "didadivu_display_server_lost";
    EXPECT_EQ(reports, 1u);
}
