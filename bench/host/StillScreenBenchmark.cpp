// What a still screen costs the host's video pipeline on its own: the
// capture engine and the video streamer of a client session stream the X
// display (1920x1080 at 60 fps asked, libx264) into a port that only counts
// what would go to the client; no QUIC and no control poll loop. Prints, for
// each run on a still screen, this process's CPU (user + system, from
// getrusage) in seconds per second with the frames and keyframes sent, and
// the median of the runs; then the latency from a change painted after a
// still spell to its frame leaving the streamer (capture, conversion and
// encoding included), next to one frame interval: after spells of random
// length (0.6-1.1 s, --changes) and after spells of fixed lengths (--spells,
// seconds, each length --spell-changes times).
//
//   still-screen [--display NAME] [--seconds N] [--runs N] [--changes N]
//                [--all-displays] [--size WxH] [--spells S,S,...] [--spell-changes N]
//
// --all-displays streams every display composed into one image (what a
// client that chose "ALL" gets) instead of the main display; --size sets the
// stream's size (default 1920x1080). The fixed-length spells' changes are
// painted alternately in the left and the right half of the screen, so with
// two displays side by side both take turns.
//
// Needs an X display ($DISPLAY, else :99; scripts/test-services starts one)
// that nothing else draws on while it runs. STILL_DEBUG=1 prints each latency
// on standard error.

#include <sys/resource.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchStatistics.h"
#include "DidadivuDiagnostics/CLIVerboseState.h"
#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuDiagnostics/LineWriter.h"
#include "DidadivuHost/media/VideoStreamer.h"
#include "Support/FixedFormat.h"
#include "Support/SerialQueue.h"
#include "Support/Uuid.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using Support::formatFixed;

double selfCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the frames the streamer sends and notes when the latest one left.
class CountingPort final : public DidadivuHost::Media::VideoClientPort {
public:
    void sendControl(const DidadivuProtocol::ControlMessage&) override {}
    void setSelectedDisplayFrame(std::optional<Platform::DisplayFrame>) override {}
    void sendVideoFrame(const DidadivuProtocol::VideoStreamFrame& frame) override {
        std::lock_guard lock(mutex_);
        ++frames_;
        if ((frame.flags.rawValue() & DidadivuProtocol::DatagramFlags::keyframe.rawValue()) != 0) ++keyframes_;
        lastSentAt_ = SteadyClock::now();
        sentAt_[frame.frameID] = lastSentAt_;
        if (sentAt_.size() > 4096) sentAt_.erase(sentAt_.begin());
        sent_.notify_all();
    }
    // When the frame numbered by `frameID()` (once it names one) left; none
    // within `timeout`.
    std::optional<SteadyClock::time_point> sentAtOf(const std::function<std::uint64_t()>& frameID,
                                                    std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        std::optional<SteadyClock::time_point> result;
        sent_.wait_for(lock, timeout, [&] {
            const std::uint64_t id = frameID();
            auto it = id == 0 ? sentAt_.end() : sentAt_.find(id);
            if (it != sentAt_.end()) result = it->second;
            return result.has_value();
        });
        return result;
    }

    std::pair<long, long> counts() {
        std::lock_guard lock(mutex_);
        return {frames_, keyframes_};
    }
    // When the first frame after `since` left; none within `timeout`.
    std::optional<SteadyClock::time_point> firstSentAfter(SteadyClock::time_point since,
                                                          std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!sent_.wait_for(lock, timeout, [&] { return lastSentAt_ > since; })) return std::nullopt;
        return lastSentAt_;
    }

private:
    std::mutex mutex_;
    std::condition_variable sent_;
    long frames_ = 0;
    long keyframes_ = 0;
    SteadyClock::time_point lastSentAt_{};
    std::map<std::uint64_t, SteadyClock::time_point> sentAt_;
};

// When the stages of the latest frame happened: it reached the streamer
// from capture, its encode began, its encode ended. For STILL_DEBUG.
struct Stages {
    std::mutex mutex;
    SteadyClock::time_point captured{};
    SteadyClock::time_point encodeBegan{};
    SteadyClock::time_point encodeEnded{};
    bool forced = false;
    // The change being timed: the colour expected at a point of the
    // stream's frames, and the number of the first frame that showed it.
    int watchX = -1;
    int watchY = -1;
    std::uint32_t watchColour = 0;
    std::uint64_t watchFrameID = 0;

    void watch(int x, int y, std::uint32_t rgb) {
        std::lock_guard lock(mutex);
        watchX = x;
        watchY = y;
        watchColour = rgb;
        watchFrameID = 0;
    }
    void look(std::uint64_t frameID, const DidadivuMedia::BgraFrameView& view) {
        std::lock_guard lock(mutex);
        if (watchFrameID != 0 || watchX < 0 || watchX >= view.width || watchY < 0 || watchY >= view.height) return;
        const std::uint8_t* p = view.data + static_cast<std::ptrdiff_t>(watchY) * view.stride + watchX * 4;
        if (((std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0]) == watchColour) watchFrameID = frameID;
    }
    std::uint64_t watchedFrame() {
        std::lock_guard lock(mutex);
        return watchFrameID;
    }

    void note(SteadyClock::time_point Stages::*stage) {
        std::lock_guard lock(mutex);
        this->*stage = SteadyClock::now();
    }
};

class TimedCapture final : public DidadivuHost::Media::ScreenCaptureRun {
public:
    TimedCapture(std::unique_ptr<DidadivuHost::Media::ScreenCaptureRun> inner, std::shared_ptr<Stages> stages)
        : inner_(std::move(inner)), stages_(std::move(stages)) {}
    void setOnFrame(FrameHandler handler) override {
        if (!handler) return inner_->setOnFrame(nullptr);
        inner_->setOnFrame([handler, stages = stages_](const DidadivuCapture::CapturedScreenFrame& frame) {
            stages->note(&Stages::captured);
            handler(frame);
        });
    }
    void start() override { inner_->start(); }
    void stop() noexcept override { inner_->stop(); }
    void refresh() noexcept override { inner_->refresh(); }
    bool deliversOnlyChanges() const override { return inner_->deliversOnlyChanges(); }

private:
    std::unique_ptr<DidadivuHost::Media::ScreenCaptureRun> inner_;
    std::shared_ptr<Stages> stages_;
};

class TimedEncoder final : public DidadivuMedia::H264Encoder {
public:
    TimedEncoder(std::shared_ptr<DidadivuMedia::H264Encoder> inner, std::shared_ptr<Stages> stages)
        : inner_(std::move(inner)), stages_(std::move(stages)) {}
    const DidadivuMedia::VideoEncoderConfig& config() const override { return inner_->config(); }
    DidadivuMedia::EncodedAccessUnit encode(std::uint64_t frameID, std::uint64_t timestampUs,
                                            const DidadivuMedia::BgraFrameView& pixelBuffer,
                                            bool forceKeyframe) override {
        stages_->note(&Stages::encodeBegan);
        stages_->look(frameID, pixelBuffer);
        auto unit = inner_->encode(frameID, timestampUs, pixelBuffer, forceKeyframe);
        stages_->note(&Stages::encodeEnded);
        std::lock_guard lock(stages_->mutex);
        stages_->forced = forceKeyframe;
        return unit;
    }
    std::vector<DidadivuMedia::EncodedAccessUnit> finish() override { return inner_->finish(); }

private:
    std::shared_ptr<DidadivuMedia::H264Encoder> inner_;
    std::shared_ptr<Stages> stages_;
};

// The platform's media with every stage timed.
DidadivuHost::Media::SessionMedia timedMedia(const std::shared_ptr<Stages>& stages) {
    auto media = DidadivuHost::Media::SessionMedia::platform();
    media.makeScreenCapture = [make = media.makeScreenCapture,
                               stages](const DidadivuCapture::ScreenCaptureEngineConfiguration& configuration)
        -> std::unique_ptr<DidadivuHost::Media::ScreenCaptureRun> {
        return std::make_unique<TimedCapture>(make(configuration), stages);
    };
    media.makeVideoEncoder = [make = media.makeVideoEncoder, stages](const DidadivuMedia::VideoEncoderConfig& config)
        -> std::shared_ptr<DidadivuMedia::H264Encoder> { return std::make_shared<TimedEncoder>(make(config), stages); };
    return media;
}

std::string stagesSince(Stages& stages, SteadyClock::time_point changedAt) {
    std::lock_guard lock(stages.mutex);
    auto ms = [&](SteadyClock::time_point t) {
        return formatFixed(std::chrono::duration<double, std::milli>(t - changedAt).count(), 1);
    };
    return "captured +" + ms(stages.captured) + ", encode +" + ms(stages.encodeBegan) + " .. +" +
           ms(stages.encodeEnded) + (stages.forced ? " (keyframe forced)" : "");
}

// Paints rectangles on the root window of the display.
class Painter {
public:
    explicit Painter(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (display_) gc_ = XCreateGC(display_, DefaultRootWindow(display_), 0, nullptr);
    }
    ~Painter() {
        if (!display_) return;
        XFreeGC(display_, gc_);
        XCloseDisplay(display_);
    }
    bool isOpen() const { return display_ != nullptr; }
    int width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
    int height() const { return DisplayHeight(display_, DefaultScreen(display_)); }
    // Returns once the server has drawn it.
    void fill(int x, int y, int w, int h, unsigned long rgb) {
        XSetForeground(display_, gc_, rgb);
        XFillRectangle(display_, DefaultRootWindow(display_), gc_, x, y, static_cast<unsigned>(w),
                       static_cast<unsigned>(h));
        XSync(display_, False);
    }

private:
    Display* display_;
    GC gc_{};
};

}  // namespace

int main(int argc, char** argv) {
    std::string display;
    int seconds = 10;
    int runs = 3;
    int changes = 20;
    bool allDisplays = false;
    int width = 1920;
    int height = 1080;
    std::vector<int> spells;
    int spellChanges = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--display" && i + 1 < argc) {
            display = argv[++i];
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--changes" && i + 1 < argc) {
            changes = std::max(0, std::atoi(argv[++i]));
        } else if (arg == "--all-displays") {
            allDisplays = true;
        } else if (arg == "--size" && i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2) {
            ++i;
            width = std::max(16, width);
            height = std::max(16, height);
        } else if (arg == "--spells" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');) {
                spells.push_back(std::max(1, std::atoi(item.c_str())));
            }
        } else if (arg == "--spell-changes" && i + 1 < argc) {
            spellChanges = std::max(1, std::atoi(argv[++i]));
        } else {
            std::cerr << "usage: still-screen [--display NAME] [--seconds N] [--runs N] [--changes N] "
                         "[--all-displays] [--size WxH] [--spells S,S,...] [--spell-changes N]\n";
            return 2;
        }
    }
    if (display.empty()) {
        const char* env = std::getenv("DISPLAY");
        display = env && *env ? env : ":99";
    }
    Painter painter(display);
    if (!painter.isOpen()) {
        std::cout << "skipped: no X display at " << display << " (run scripts/test-services start)\n";
        return 0;
    }
    // The capture engine reads $DISPLAY.
    ::setenv("DISPLAY", display.c_str(), 1);
    painter.fill(0, 0, painter.width(), painter.height(), 0x204060);

    DidadivuMedia::VideoEncoderConfig config = DidadivuMedia::VideoEncoderConfig::defaultConfig();
    config.width = width;
    config.height = height;
    config.framesPerSecond = 60;
    config.targetBitrateBps = 12'000'000;

    std::FILE* sink = std::fopen("/dev/null", "w");
    DidadivuDiagnostics::LineWriter writer(sink);
    DidadivuDiagnostics::CLIVerboseState verbose(false);
    DidadivuDiagnostics::EventLinePrinter printer(writer, &verbose);
    CountingPort port;
    auto stages = std::make_shared<Stages>();
    auto clock = Support::SystemClock::shared();
    Support::SerialQueue controlQueue("bench.still-screen.control", clock);
    DidadivuHost::Media::VideoStreamer streamer(DidadivuHost::Media::VideoStreamer::Dependencies{
        .client = port,
        .verboseState = verbose,
        .printer = printer,
        .media = timedMedia(stages),
        .clock = clock,
        .controlQueue = controlQueue,
        .hooks = {
            .effectiveVideoConfig = [config] { return config; },
            .displaySelection =
                [allDisplays] {
                    return allDisplays ? DidadivuCapture::ScreenCaptureDisplaySelection::all()
                                       : DidadivuCapture::ScreenCaptureDisplaySelection::main();
                },
            .audioRequested = [] { return false; },
            .startAudio = [](const Support::Uuid&) {},
            .stopAudio = [] {},
            .countSentFrame = [](std::int64_t) { return std::int64_t{0}; },
        },
    });
    controlQueue.sync([&] { streamer.start(Support::Uuid::random(), [] { return true; }); });
    if (!streamer.isStreaming() || !port.firstSentAfter(SteadyClock::time_point{}, 5000ms)) {
        std::cout << "the video streamer did not start on display " << display << "\n";
        controlQueue.sync([&] { streamer.stopAndWait(); });
        return 1;
    }
    std::this_thread::sleep_for(1s);  // the first frame's work is done

    std::cout << "== still screen streamed at " << width << "x" << height << ", 60 fps asked, "
              << (allDisplays ? "every display chosen" : "main display")
              << ", capture + video streamer (libx264), display " << display << " (" << painter.width() << "x"
              << painter.height() << ")\n";
    std::vector<double> cpu;
    for (int run = 1; run <= runs; ++run) {
        const auto [framesBefore, keysBefore] = port.counts();
        const double cpuBefore = selfCpuSeconds();
        const auto began = SteadyClock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double elapsed = std::chrono::duration<double>(SteadyClock::now() - began).count();
        const double perSecond = (selfCpuSeconds() - cpuBefore) / elapsed;
        const auto [frames, keys] = port.counts();
        cpu.push_back(perSecond);
        std::cout << "run " << run << ": " << seconds << " s, CPU " << formatFixed(perSecond, 4) << " s/s, "
                  << frames - framesBefore << " frames sent (" << keys - keysBefore << " keyframes)\n";
    }
    std::cout << "median CPU of " << runs << " runs: " << formatFixed(Bench::percentile(cpu, 0.5), 4) << " s/s ("
              << formatFixed(100.0 * Bench::percentile(cpu, 0.5), 2) << " % of a core)\n";

    if (changes > 0) {
        // A change after each still spell; the spells vary so that changes
        // fall anywhere between two capture slots.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> spell(600, 1100);
        std::vector<double> latencies;
        int lost = 0;
        for (int i = 0; i < changes; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(spell(random)));
            const auto changedAt = SteadyClock::now();
            painter.fill(100 + (i % 10) * 40, 100, 32, 32, (i % 2) ? 0xffffff : 0xff0000);
            const auto sent = port.firstSentAfter(changedAt, 1000ms);
            if (!sent) {
                ++lost;
                continue;
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(*sent - changedAt).count());
            if (std::getenv("STILL_DEBUG")) std::cerr << latencies.back() << "\n";
        }
        std::cout << "first change after a still spell -> frame sent: " << latencies.size() << " of " << changes
                  << (lost ? " (some never sent!)" : "");
        if (!latencies.empty()) {
            std::cout << ", median " << formatFixed(Bench::percentile(latencies, 0.5), 1) << " ms, p95 "
                      << formatFixed(Bench::percentile(latencies, 0.95), 1) << " ms, max "
                      << formatFixed(*std::max_element(latencies.begin(), latencies.end()), 1)
                      << " ms (one frame interval: 16.7 ms)";
        }
        std::cout << "\n";
    }
    // Fixed still spells, each length several times; the change lands
    // anywhere between two capture slots.
    for (const int spell : spells) {
        std::vector<double> latencies;
        int lost = 0;
        for (int i = 0; i < spellChanges; ++i) {
            const auto offset = std::chrono::microseconds(1000 + 4321 * i % 16667);
            std::this_thread::sleep_for(std::chrono::seconds(spell) + offset);
            const bool right = i % 2 == 1;
            const int x = (right ? painter.width() * 3 / 4 : painter.width() / 4) + (i % 5) * 40;
            const int y = painter.height() / 3;
            const std::uint32_t colour = 0x100000u * static_cast<std::uint32_t>(i % 15 + 1) + 0x8040;
            // The frame that shows the change is timed (a keyframe of the
            // still picture may leave just before it).
            stages->watch((x + 16) * width / painter.width(), (y + 16) * height / painter.height(), colour);
            const auto changedAt = SteadyClock::now();
            painter.fill(x, y, 32, 32, colour);
            const auto sent = port.sentAtOf([&] { return stages->watchedFrame(); }, 2000ms);
            if (!sent) {
                ++lost;
                continue;
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(*sent - changedAt).count());
            if (std::getenv("STILL_DEBUG")) {
                std::cerr << spell << " s spell: sent +" << formatFixed(latencies.back(), 1) << " ms; "
                          << stagesSince(*stages, changedAt) << "\n";
            }
        }
        std::cout << "first change after " << spell << " s of stillness -> frame sent: " << latencies.size() << " of "
                  << spellChanges << (lost ? " (some never sent!)" : "");
        if (!latencies.empty()) {
            std::cout << ", median " << formatFixed(Bench::percentile(latencies, 0.5), 1) << " ms, max "
                      << formatFixed(*std::max_element(latencies.begin(), latencies.end()), 1)
                      << " ms (two frame intervals: 33.3 ms)";
        }
        std::cout << "\n";
    }
    controlQueue.sync([&] { streamer.stopAndWait(); });
    streamer.shutDown();
    controlQueue.stop();
    std::fclose(sink);
    std::cout << "CPU figures come from a shared machine (other builds run in parallel): treat them as rough.\n";
    return 0;
}
