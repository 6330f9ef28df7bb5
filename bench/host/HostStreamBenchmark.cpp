// Streams the X screen through the real DidadivuHost to the loopback QUIC
// client on this machine and prints, per run, what arrives: delivered
// frames, frames missing against the requested rate and why each was
// missing (dropped at the encode gate, not sent because the connection was
// congested, or never captured), the host's CPU seconds per second and per
// frame, and the latency from a change on the screen to the client holding
// the frame that shows it. Each run's screen is then recorded by ffmpeg's
// x11grab with libx264 (the user's alternative) for its figures.
//
// Runs: 1920x1080 at 60 fps of changing content; the same screen standing
// still (the client keeps streaming); still but for a blinking cursor and a
// ticking clock (what small changes cost); 3840x2160 at 30 fps of changing
// content on a display at least that large (--display-4k, or $DISPLAY when
// it is large enough; otherwise the run is skipped).
//
//   host [--seconds N] [--repeat N] [--no-ffmpeg] [--run changing|still|blink|4k]... [--display-4k :N]
//        [--host-binary PATH] [--host-verbose] [--all-displays]
//
// --repeat runs each run N times and ends with the median of the host's CPU.
// Still runs also list the host's threads (CPU and wake-ups, from
// /proc/PID/task) and, after the measured window, how long a change after a
// still spell takes to reach the client.
//
// --all-displays has the client choose every display (MONITOR_SELECT "ALL")
// once the stream runs.
// --host-binary streams through another build of DidadivuHost (to compare);
// --host-verbose runs it with --verbose (its last lines are shown when a run
// fails).
//
// Needs an X display ($DISPLAY, else :99; scripts/test-services starts one).
// For the 4K run start a private one, e.g. Xvfb :125 -screen 0 3840x2160x24.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "BenchStatistics.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuTransportTestSupport/QuicLoopbackClient.h"
#include "Support/FixedFormat.h"
#include "Support/Uuid.h"

#include <X11/Xlib.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The marker: a square whose grey level steps through `markerLevels` values
// every `markerPeriod`; the client reads it back from the decoded frames.
constexpr int markerSize = 160;
// With eight levels at 100 ms, a grey comes round again after 800 ms. Delays can be told apart
// only below that, since a later frame would be matched with a newer painting of the same level.
constexpr int markerLevels = 8;
constexpr auto markerPeriod = 100ms;

// Gives greys from 20 to 230. Scaled to video range they still lie about 26 apart, which leaves
// nearestLevel() room for coding errors.
int markerGrey(int level) { return 20 + 30 * level; }

// An empty DISPLAY counts as unset, so both cases fall back to :99.
std::string defaultDisplayName() {
    const char* env = std::getenv("DISPLAY");
    return env && *env ? env : ":99";
}

// One run of the benchmark: what is streamed, from which display.
struct RunSetup {
    std::string title;
    std::string display;
    int width = 1920;
    int height = 1080;
    // Serves three ends: the rate asked of the host, ffmpeg's grab rate and, doubled, the
    // animator's tick rate.
    int fps = 60;
    bool changing = true;
    // Not changing, but a text cursor blinks (2 Hz) and a clock ticks (1 Hz).
    bool blinking = false;
    // Bits per second, sent to the host as the target bitrate when the video is started.
    std::int64_t bitrate = 12'000'000;
    // The client chooses every display (MONITOR_SELECT "ALL") once the
    // stream runs.
    bool allDisplays = false;
};

// The size of the display's screen, or none when it does not open.
std::optional<std::pair<int, int>> screenSize(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return std::nullopt;
    const std::pair<int, int> size{DisplayWidth(x, DefaultScreen(x)), DisplayHeight(x, DefaultScreen(x))};
    XCloseDisplay(x);
    return size;
}

// Port 0 in the zeroed address makes bind pick an unused port, which getsockname then reads back.
// The socket is closed again so that the host can bind the port itself.
int freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// CPU seconds (user + system) a process has used so far.
double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The process name stands in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last ')' on.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // Skips the ')' and the space after it, which makes the first word read field 3 of the line,
    // the process state. That is why the count below starts at 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::strtod(field.c_str(), nullptr);
        if (index == 15) {
            stime = std::strtod(field.c_str(), nullptr);
            break;
        }
    }
    // Fields 14 and 15 are in clock ticks: with 100 ticks per second, 150 user and 50 system ticks
    // make 2.0 seconds.
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Per thread of a process: CPU ticks (user + system) and voluntary context
// switches, i.e. how often the thread went to sleep and was woken again.
struct ThreadSample {
    std::string name;
    long ticks = 0;
    long wakeups = 0;
};

// Maps thread ids to their running totals since the thread started, so a single sample says
// little; threadActivity() takes the difference of two. When the process is gone the directory
// does not open and the map is empty.
std::map<int, ThreadSample> sampleThreads(pid_t pid) {
    std::map<int, ThreadSample> threads;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const int tid = std::atoi(entry.path().filename().c_str());
        ThreadSample sample;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto open = text.find('(');
        const auto close = text.rfind(')');
        // A thread may end between the listing and the read; its stat text is then empty and it is
        // left out.
        if (open == std::string::npos || close == std::string::npos) continue;
        sample.name = text.substr(open + 1, close - open - 1);
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        for (int index = 3; fields >> field; ++index) {
            // Both fields are added up as whole ticks; the conversion to milliseconds waits until
            // the difference is taken.
            if (index == 14 || index == 15) sample.ticks += std::atol(field.c_str());
            if (index == 15) break;
        }
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            // Matching at position 0 keeps out the line for nonvoluntary switches, which contains
            // the same words. 24 is the length of the prefix, and atol skips the blank before the
            // number.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sample.wakeups = std::atol(line.c_str() + 24);
        }
        threads[tid] = sample;
    }
    return threads;
}

// What each thread did between two samples, busiest first.
struct ThreadActivity {
    int tid = 0;
    std::string name;
    double cpuMs = 0;
    long wakeups = 0;
};

// Subtracts the totals in `before` from those in `after`, thread by thread. A thread that ended in
// between is missing from the result, so its share of the work is not shown.
std::vector<ThreadActivity> threadActivity(const std::map<int, ThreadSample>& before,
                                           const std::map<int, ThreadSample>& after) {
    const double tickMs = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::vector<ThreadActivity> activity;
    for (const auto& [tid, sample] : after) {
        const auto old = before.find(tid);
        // A thread started after the first sample has no old entry and counts from zero.
        const long ticks = sample.ticks - (old != before.end() ? old->second.ticks : 0);
        const long wakeups = sample.wakeups - (old != before.end() ? old->second.wakeups : 0);
        activity.push_back({tid, sample.name, static_cast<double>(ticks) * tickMs, wakeups});
    }
    // Wake-ups decide the order and CPU time only breaks ties: a thread with 50 wake-ups and 10 ms
    // comes before one with 20 wake-ups and 90 ms. printRun() relies on this when it shows the
    // first ten.
    std::sort(activity.begin(), activity.end(), [](const auto& a, const auto& b) {
        return a.wakeups != b.wakeups ? a.wakeups > b.wakeups : a.cpuMs > b.cpuMs;
    });
    return activity;
}

// Changes the screen: a bar sweeping across the lower part at twice the
// frame rate (so every capture slot sees a change), and the marker square
// stepping through its grey levels. A still animator paints the screen once
// and then leaves it alone.
class ScreenAnimator {
public:
    explicit ScreenAnimator(const RunSetup& setup) : setup_(setup) {}

    // Opens the display on the calling thread, so that a failure can be reported before a thread
    // exists. From then on run() draws through this connection. An animator is good for one start,
    // because nothing sets running_ back to true after stop().
    bool start() {
        display_ = XOpenDisplay(setup_.display.c_str());
        if (display_ == nullptr) return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }
    // The order matters: the flag ends the loop in run(), the join waits until it has left, and
    // only then is the connection it draws through closed. A second call does nothing, so main()
    // may stop the animator before the destructor does.
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (display_ != nullptr) XCloseDisplay(display_);
        display_ = nullptr;
    }
    ~ScreenAnimator() { stop(); }

    // When the marker last took `level` at or before `time`.
    std::optional<Clock::time_point> markerPaintedAt(int level, Clock::time_point time) const {
        // run() appends to the history from its own thread while runHost() looks things up here.
        std::lock_guard lock(mutex_);
        std::optional<Clock::time_point> found;
        for (const auto& [at, painted] : history_) {
            // Entries are in time order, so nothing after this one can match. Going on to the last
            // match before `time` picks the latest painting of a level: with level 3 painted at
            // 300 ms and 1100 ms, a frame held at 1150 ms belongs to the one at 1100 ms.
            if (at > time) break;
            if (painted == level) found = at;
        }
        return found;
    }

private:
    void fill(GC gc, unsigned long rgb, int x, int y, int width, int height) {
        XSetForeground(display_, gc, rgb);
        XFillRectangle(display_, DefaultRootWindow(display_), gc, x, y, static_cast<unsigned>(width),
                       static_cast<unsigned>(height));
    }

    // Body of the animator thread, with three ways to go. A still screen is painted once and the
    // thread ends; a blinking one loops over two small rectangles; a changing one repaints the
    // lower area on each tick and the marker every 100 ms. The loops end when stop() clears
    // running_.
    void run() {
        XGCValues values{};
        // Lets drawing on the root window go over its child windows too; otherwise a window on the
        // display would hide the animation.
        values.subwindow_mode = IncludeInferiors;
        GC gc = XCreateGC(display_, DefaultRootWindow(display_), GCSubwindowMode, &values);
        const int width = setup_.width;
        const int height = setup_.height;
        fill(gc, 0x202020, 0, 0, width, height);
        if (!setup_.changing) {
            // A desktop with something on it, then nothing moves.
            fill(gc, 0x305080, 0, height - 40, width, 40);
            fill(gc, 0xe0e0e0, width / 4, height / 4, width / 2, height / 2);
            // Xlib buffers requests, so without a sync the drawing might not reach the server
            // before the thread ends.
            XSync(display_, False);
            // Without blinking the condition fails at once, and the thread ends after the single
            // painting.
            for (int tick = 0; setup_.blinking && running_; ++tick) {
                // The cursor: 2x18 pixels, on and off every 250 ms; the
                // clock: 80x20 pixels, new every second.
                fill(gc, tick % 2 == 0 ? 0x101010 : 0xe0e0e0, width / 4 + 40, height / 4 + 40, 2, 18);
                // Four ticks of 250 ms make the one-second clock. The colour moves by one step a
                // second and starts over after 50 seconds.
                if (tick % 4 == 0) {
                    fill(gc, 0x305080 + static_cast<unsigned long>((tick / 4) % 50), width - 100, height - 30, 80, 20);
                }
                XSync(display_, False);
                // 25 waits of 10 ms make the 250 ms tick; the short slices let stop() return
                // quickly.
                for (int wait = 0; wait < 25 && running_; ++wait) std::this_thread::sleep_for(10ms);
            }
            XFreeGC(display_, gc);
            return;
        }
        // Half a frame long: 8333 microseconds at 60 fps, 16666 at 30 fps.
        const auto tickLength = std::chrono::microseconds(1'000'000 / (2 * setup_.fps));
        const auto begin = Clock::now();
        auto nextMarker = begin;
        int level = 0;
        for (int tick = 0; running_; ++tick) {
            // The step grows with the screen, so a sweep takes the same number of ticks at both
            // sizes: 12 pixels a tick at 1920 wide, 24 at 3840. The remainder sends the bar back
            // to the left edge.
            const int x = (tick * 12 * width / 1920) % width;
            // Begins at y = 300, below the 160-pixel marker, so the sweep does not paint over the
            // square that the client reads.
            fill(gc, 0x203040 + static_cast<unsigned long>((tick * 7) % 200), 0, 300, width, height - 300);
            fill(gc, 0xd0a020, x, 300, 240, height - 300);
            const auto now = Clock::now();
            if (now >= nextMarker) {
                // Steps before painting, so the first marker shows level 1. nextMarker starts at
                // `begin`, which makes the first tick paint it.
                level = (level + 1) % markerLevels;
                const unsigned long grey = static_cast<unsigned long>(markerGrey(level));
                // The same value in red, green and blue gives a neutral grey, whose luma depends
                // on the level alone.
                fill(gc, (grey << 16) | (grey << 8) | grey, 0, 0, markerSize, markerSize);
                // Waits until the server has carried out the drawing. The time noted below is thus
                // taken when the marker is on the screen, not when it was asked for.
                XSync(display_, False);
                std::lock_guard lock(mutex_);
                history_.emplace_back(Clock::now(), level);
                // Adding to the planned time, not to `now`, keeps the markers on a 100 ms grid
                // although ticks fall a little beside it.
                nextMarker += markerPeriod;
            } else {
                XSync(display_, False);
            }
            // Sleeps until a time counted from `begin`, so the time spent drawing does not add up.
            // A late tick goes on without sleeping until the schedule is caught up.
            std::this_thread::sleep_until(begin + (tick + 1) * tickLength);
        }
        XFreeGC(display_, gc);
    }

    const RunSetup setup_;
    Display* display_ = nullptr;
    // Atomic because stop() clears it on one thread while run() polls it on another.
    std::atomic<bool> running_{true};
    std::thread thread_;
    mutable std::mutex mutex_;
    // Painting time and level, oldest first; guarded by mutex_.
    std::deque<std::pair<Clock::time_point, int>> history_;
};

// Turns the client's H.264 access units back into pictures to read one pixel from each. It keeps
// the state of the stream between calls, so the units must be passed in the order received and
// without gaps; later pictures are predicted from earlier ones.
class H264Decoder {
public:
    H264Decoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(codec);
        avcodec_open2(context_, codec, nullptr);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~H264Decoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    // The luma at (x, y) of the decoded picture, or none.
    // The luma at (x, y) of the decoded picture (of a screen `width` x
    // `height`), or none.
    std::optional<int> decodeLuma(const std::vector<std::uint8_t>& accessUnit, int x, int y, int width, int height) {
        // The packet borrows the caller's bytes for this call. The cast is needed because the
        // field is not const; decoding does not write to the input.
        packet_->data = const_cast<std::uint8_t*>(accessUnit.data());
        packet_->size = static_cast<int>(accessUnit.size());
        if (avcodec_send_packet(context_, packet_) < 0) return std::nullopt;
        // Takes at most one picture per unit. The decoder may also want more input first, which
        // ends up here as none, just like an error.
        if (avcodec_receive_frame(context_, frame_) < 0) return std::nullopt;
        // The picture may be smaller or larger than the screen, so the point is scaled. With a
        // 1920-wide screen streamed at 1280, x = 80 is read at 80 * 1280 / 1920 = 53.
        const int sx = x * frame_->width / width;
        const int sy = y * frame_->height / height;
        // Plane 0 holds the luma. Rows are linesize bytes apart, which can be more than the
        // picture's width.
        return frame_->data[0][sy * frame_->linesize[0] + sx];
    }

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

// The marker level whose grey is nearest to the decoded luma (BT.601 limited range).
int nearestLevel(int luma) {
    int best = 0;
    int bestDistance = 1 << 30;
    for (int level = 0; level < markerLevels; ++level) {
        // For level 3 the grey is 110 and the expected luma 16 + 110 * 219 / 255 = 110. A decoded
        // 112 is 2 away from it, but 24 away from level 4 at 136, so level 3 wins.
        const int expected = 16 + markerGrey(level) * 219 / 255;
        const int distance = std::abs(expected - luma);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = level;
        }
    }
    return best;
}

struct HostRun {
    // Stays -1 when the host could not be started, which is what runHost() tests.
    pid_t pid = -1;
    int stdoutFd = -1;
    // Write end of the host's stdin. It is held open, unused, until the host has exited; closing
    // it earlier would give the host an end of file there.
    int stdinFd = -1;
    // Private directory of this one host, removed by runHost() at the end.
    fs::path root;
};

// This and hostVerbose are set from the command line before the first host starts.
std::string hostBinary = DIDADIVU_HOST_BINARY;
bool hostVerbose = false;

// Starts the host with a home, a state directory and a certificate directory of its own, so a run
// neither reads nor changes the user's. Its stdout comes back through a pipe for HostLines, its
// stdin is the other pipe and its stderr is thrown away.
HostRun startHost(int port, const std::string& display) {
    HostRun run;
    run.root = fs::temp_directory_path() / ("didadivu-bench-" + Support::Uuid::random().string());
    fs::create_directories(run.root / "home");
    std::vector<std::string> args{hostBinary, "--listen", "--listen-port", std::to_string(port)};
    if (hostVerbose) args.emplace_back("--verbose");
    // This list is the whole environment of the host; variables of the benchmark's own environment
    // are not passed on. One that the host needs must be added here.
    std::vector<std::string> env{"PATH=/usr/bin:/bin",
                                 "HOME=" + (run.root / "home").string(),
                                 "XDG_DATA_HOME=" + (run.root / "home").string(),
                                 "XDG_STATE_HOME=" + (run.root / "home").string(),
                                 "DIDADIVU_CERT_DIR=" + (run.root / "certs").string(),
                                 "DISPLAY=" + display};
    // Both lists point into the strings of `args` and `env`, so those vectors must not change from
    // here to the spawn.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipes are close-on-exec, so the host keeps only the copies made on its stdout and stdin.
    // Because of that, its exit closes the last write end and HostLines::read() sees the end of
    // the output.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Takes a path and does not search PATH, unlike the ffmpeg start below. The pid is put back to
    // -1 because its value is not defined after a failed spawn.
    if (posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) run.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    run.stdoutFd = out[0];
    run.stdinFd = in[1];
    return run;
}

// Collects the host's event lines: the listener start, frames dropped at
// the encode gate, frames not sent because the connection was congested and
// frames that failed otherwise.
struct HostLines {
    std::mutex mutex;
    // The counters and this flag are atomic because the reader thread sets them while runHost()
    // looks at them without the mutex.
    std::atomic<bool> listening{false};
    std::atomic<long> droppedFrames{0};
    std::atomic<long> congestedFrames{0};
    std::atomic<long> failedFrames{0};
    std::deque<std::string> lastLines;  // under `mutex`

    std::string tail() {
        std::lock_guard lock(mutex);
        std::string text;
        for (const auto& line : lastLines) text += "    " + line + "\n";
        return text;
    }

    // Runs on a thread of its own until the host closes its stdout. It has to keep reading for the
    // whole run: once the pipe is full, the host would block on its next line of output.
    void read(int fd) {
        std::string pending;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            pending.append(buffer, static_cast<std::size_t>(n));
            // A read can end in the middle of a line, so the rest waits in `pending` for the next
            // one. "ab\ncd" yields the line "ab" and keeps "cd"; the erase is the loop's step and
            // thus runs after the line has been handled.
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                const std::string line = pending.substr(0, end);
                {
                    std::lock_guard lock(mutex);
                    lastLines.push_back(line);
                    // Keeps the last 12 lines, enough for tail() to show how a failed run ended.
                    if (lastLines.size() > 12) lastLines.pop_front();
                }
                // The quotes are part of the search, so an event whose name merely contains this
                // one is not taken for it.
                if (line.find("\"didadivu_real_msquic_listener_started\"") != std::string::npos) listening = true;
                if (line.find("\"didadivu_real_msquic_frame_dropped\"") != std::string::npos) ++droppedFrames;
                if (line.find("\"didadivu_real_msquic_video_frame_send_failed\"") != std::string::npos) {
                    // Matches "congested" as well as "congestion" anywhere in the line; other send
                    // failures count as failed.
                    if (line.find("congest") != std::string::npos) {
                        ++congestedFrames;
                    } else {
                        ++failedFrames;
                    }
                }
            }
        }
    }
};

struct FfmpegResult {
    bool ran = false;
    std::string problem;
    long frames = 0;
    long dropped = 0;     // frames ffmpeg's own frame-rate logic dropped
    long duplicated = 0;  // frames it repeated to hold the rate
    double cpuPerSecond = 0;
};

// Records the same screen for `seconds` seconds and blocks until ffmpeg is done. The encoded video
// goes to the null output, while the figures arrive as key=value lines on stdout because of
// "-progress pipe:1". CPU time comes from the kernel when the child is collected.
FfmpegResult runFfmpeg(const RunSetup& setup, int seconds) {
    FfmpegResult result;
    const std::string size = std::to_string(setup.width) + "x" + std::to_string(setup.height);
    std::vector<std::string> args{"ffmpeg",
                                  "-nostdin",
                                  "-hide_banner",
                                  "-loglevel",
                                  "error",
                                  "-progress",
                                  "pipe:1",
                                  "-f",
                                  "x11grab",
                                  "-framerate",
                                  std::to_string(setup.fps),
                                  "-video_size",
                                  size,
                                  "-i",
                                  setup.display,
                                  "-t",
                                  std::to_string(seconds),
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "ultrafast",
                                  "-tune",
                                  "zerolatency",
                                  "-pix_fmt",
                                  "yuv420p",
                                  "-f",
                                  "null",
                                  "-"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        result.problem = "ffmpeg not found";
        return result;
    }
    // The output is read to its end before the wait; ffmpeg could otherwise block on a full pipe
    // while this process waits for it to exit.
    std::string progress;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        progress.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.problem = "ffmpeg failed";
        return result;
    }
    // ffmpeg repeats its report with running totals, so the last value of a key is the final one.
    // A key that does not occur gives 0.
    auto last = [&](const std::string& key) {
        long value = 0;
        for (std::size_t at = 0; (at = progress.find("\n" + key + "=", at)) != std::string::npos;
             at += key.size() + 2) {
            // `at` is the newline before the key, so the number starts after that newline, the key
            // and the '=': for "frame" that is 7 characters on.
            value = std::strtol(progress.c_str() + at + key.size() + 2, nullptr, 10);
        }
        return value;
    };
    // Lets a key on the very first line match too, since last() looks for a newline before it.
    // This must happen before the first call of last(), which sees the changed text through its
    // reference.
    progress.insert(0, "\n");
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.ran = true;
    result.frames = last("frame");
    result.dropped = last("drop_frames");
    result.duplicated = last("dup_frames");
    // Divided by the requested length, not the time ffmpeg really took, so the work of starting up
    // is spread over it too.
    result.cpuPerSecond = cpu / seconds;
    return result;
}

using Bench::percentile;

struct HostResult {
    bool ran = false;
    std::string problem;
    long frames = 0;
    long keyframes = 0;
    // This and the next two are increases over the measured window, not totals since the host
    // started.
    long gateDrops = 0;
    long congested = 0;
    long failed = 0;
    double cpuPerSecond = 0;
    // Milliseconds from the painting of a marker to the client holding a frame that shows it, one
    // entry per change seen.
    std::vector<double> latencies;
    bool startRepeated = false;
    // Still runs: each thread's share of the measured window, and how long
    // a change after a still spell took to reach the client.
    std::vector<ThreadActivity> threads;
    std::vector<double> changeLatencies;
    // Changes that did not show within two seconds. They are missing from changeLatencies, so the
    // two must be read together.
    int changesMissed = 0;
};

// After the measured still window: paints the marker square a new grey,
// then waits for the first frame the client decodes that shows it, five
// times with a second of stillness before each. The client keeps taking
// (and decoding) every frame meanwhile.
void probeChangesAfterStillSpells(const RunSetup& setup, DidadivuTransport::QuicLoopbackClient& client,
                                  std::int64_t stream, H264Decoder& decoder, HostResult& result) {
    // Uses a connection of its own, as the animator's belongs to its thread.
    Display* x = XOpenDisplay(setup.display.c_str());
    if (x == nullptr) return;
    XGCValues values{};
    values.subwindow_mode = IncludeInferiors;
    GC gc = XCreateGC(x, DefaultRootWindow(x), GCSubwindowMode, &values);
    // The area the stream shows: every display (the whole screen here), or
    // the one at the origin.
    const int shownWidth = setup.allDisplays ? DisplayWidth(x, DefaultScreen(x)) : setup.width;
    const int shownHeight = setup.allDisplays ? DisplayHeight(x, DefaultScreen(x)) : setup.height;
    // Takes one frame if one arrives before `until`; its marker level.
    const auto takeFrame = [&](Clock::time_point until) -> std::optional<int> {
        // A frame on the stream is a 4-byte big-endian length, which does not count itself, then
        // that many bytes. A head of 00 00 01 F4 means 500, so 504 bytes are taken; the first 40
        // are header and the other 464 go to the decoder.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left <= 0ms) return std::nullopt;
        const auto head = client.waitForBytes(stream, 4, left);
        if (head.size() < 4) return std::nullopt;
        const std::uint32_t length =
            (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) | (std::uint32_t(head[2]) << 8) | head[3];
        // Nothing has been taken so far, so after a timeout the next call starts again at the same
        // length.
        if (client.waitForBytes(stream, 4 + length, 1s).size() < 4 + length) return std::nullopt;
        auto bytes = client.takeBytes(stream, 4 + length);
        if (bytes.size() < 40) return std::nullopt;
        const std::vector<std::uint8_t> payload(bytes.begin() + 40, bytes.end());
        const auto luma = decoder.decodeLuma(payload, markerSize / 2, markerSize / 2, shownWidth, shownHeight);
        // Tells a frame that gave no picture from no frame. -1 equals no level, so the search
        // below simply goes on.
        if (!luma) return -1;
        return nearestLevel(*luma);
    };
    for (int change = 0; change < 5; ++change) {
        // Frames are drained during the still second as well. A backlog would otherwise be counted
        // as delay, and the decoder would lack the pictures that later ones refer to.
        const auto spellEnd = Clock::now() + 1s;
        while (Clock::now() < spellEnd) takeFrame(spellEnd);
        // The five changes use levels 1 to 5, so neighbours differ. Level 0 is left out because
        // the dark screen without a marker already reads as 0.
        const int level = 1 + change % (markerLevels - 1);
        const unsigned long grey = static_cast<unsigned long>(markerGrey(level));
        XSetForeground(x, gc, (grey << 16) | (grey << 8) | grey);
        XFillRectangle(x, DefaultRootWindow(x), gc, 0, 0, markerSize, markerSize);
        XSync(x, False);
        // Taken after the sync, when the square is on the screen; the X server's drawing time is
        // not part of the delay.
        const auto paintedAt = Clock::now();
        const auto giveUp = paintedAt + 2s;
        bool seen = false;
        while (!seen && Clock::now() < giveUp) {
            const auto shown = takeFrame(giveUp);
            if (shown && *shown == level) {
                seen = true;
                // Read after takeFrame() has decoded the picture, so decoding is included here.
                // The latencies in runHost() stop before the decoding.
                result.changeLatencies.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - paintedAt).count());
            }
        }
        if (!seen) ++result.changesMissed;
    }
    XFreeGC(x, gc);
    XCloseDisplay(x);
}

// Carries out one complete host run: start the host, connect, ask for video, find the stream, let
// it settle, measure, then shut down. An error after the start throws out of the try block, but
// the shutdown below runs either way. The animator must already be running on the same display.
HostResult runHost(const RunSetup& setup, int seconds, const ScreenAnimator& animator) {
    HostResult result;
    const int port = freeUdpPort();
    HostRun host = startHost(port, setup.display);
    if (host.pid <= 0) {
        result.problem = "cannot start " + hostBinary;
        return result;
    }
    HostLines lines;
    std::thread reader([&] { lines.read(host.stdoutFd); });
    // Waits up to 5 seconds for the listener. If it does not show up, the connect below is still
    // tried, and its failure becomes the reported problem.
    for (int i = 0; i < 500 && !lines.listening; ++i) std::this_thread::sleep_for(10ms);

    DidadivuTransport::QuicLoopbackClient client;
    try {
        client.connect("127.0.0.1", port, 5s);
        DidadivuProtocol::ControlMessageFields start;
        start.type = DidadivuProtocol::ControlMessageType::startVideo;
        start.sessionID = Support::Uuid::random();
        start.defaultWidth = setup.width;
        start.defaultHeight = setup.height;
        start.defaultFPS = setup.fps;
        start.targetBitrateBps = setup.bitrate;
        client.sendControl(DidadivuProtocol::ControlMessage(start));

        std::optional<std::int64_t> stream;
        for (int i = 0; i < 500 && !stream; ++i) {
            // In QUIC the two low bits of a stream id give its kind: 3 is a one-way stream opened
            // by the server, so ids 3, 7 and 11 match. Should there be several, the last one
            // listed is used.
            for (auto id : client.serverStreams()) {
                if ((id & 0x3) == 0x3) stream = id;
            }
            if (!stream) std::this_thread::sleep_for(10ms);
            // A START_VIDEO that arrives together with the connection is now
            // and then dropped by the host as belonging to an older
            // connection: ask once more after two seconds, and say so.
            if (!stream && i == 200) {
                result.startRepeated = true;
                client.sendControl(DidadivuProtocol::ControlMessage(start));
            }
        }
        if (!stream) throw std::runtime_error("no video stream arrived");
        if (setup.allDisplays) {
            DidadivuProtocol::ControlMessageFields select;
            select.type = DidadivuProtocol::ControlMessageType::monitorSelect;
            select.monitorID = std::string(DidadivuProtocol::ControlMessage::allMonitorsID);
            client.sendControl(DidadivuProtocol::ControlMessage(select));
        }

        // Half a second to settle (the first keyframe, the encoder's start),
        // then the measured window.
        H264Decoder decoder;
        // Also marks the start of the measured window: it is empty while the stream settles and is
        // filled once.
        std::optional<double> cpuBefore;
        std::map<int, ThreadSample> threadsBefore;
        long gateBefore = 0, congestedBefore = 0, failedBefore = 0;
        const auto settled = Clock::now() + 500ms;
        Clock::time_point begin;
        // A first guess that keeps the loop going; it is replaced when the window really begins.
        Clock::time_point end = settled + std::chrono::seconds(seconds);
        int lastLevel = -1;
        for (;;) {
            const auto now = Clock::now();
            if (!cpuBefore && now >= settled) {
                cpuBefore = processCpuSeconds(host.pid);
                if (!setup.changing) threadsBefore = sampleThreads(host.pid);
                // The host's counters run from its start, so their values now are subtracted at
                // the end to leave out what happened while settling.
                gateBefore = lines.droppedFrames;
                congestedBefore = lines.congestedFrames;
                failedBefore = lines.failedFrames;
                begin = now;
                end = begin + std::chrono::seconds(seconds);
            }
            if (now >= end) break;
            // On a still screen frames may stay away for long; the short wait brings the loop back
            // to the clock check.
            const auto head = client.waitForBytes(*stream, 4, 200ms);
            if (head.size() < 4) continue;
            const std::uint32_t length = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) |
                                         (std::uint32_t(head[2]) << 8) | head[3];
            // The bytes stay in the client's buffer after a timeout, so the next pass reads the
            // same head again.
            if (client.waitForBytes(*stream, 4 + length, 1s).size() < 4 + length) continue;
            auto bytes = client.takeBytes(*stream, 4 + length);
            // Noted before decoding, so the client's own decoding time is not counted as latency.
            const auto heldAt = Clock::now();
            if (bytes.size() < 40) continue;
            // Frames that arrive while settling are still taken and decoded, as the decoder needs
            // them, but they are not counted.
            const bool measured = cpuBefore.has_value();
            if (measured) {
                ++result.frames;
                // Byte 39 is the last one before the payload; its lowest bit marks a keyframe.
                if ((bytes[39] & 0x1) != 0) ++result.keyframes;
            }
            const std::vector<std::uint8_t> payload(bytes.begin() + 40, bytes.end());
            const auto luma = decoder.decodeLuma(payload, markerSize / 2, markerSize / 2, setup.width, setup.height);
            if (!luma || !setup.changing) continue;
            const int level = nearestLevel(*luma);
            // At 60 fps about six frames show the same marker; the first of them gives the latency
            // and the others are passed over.
            if (level == lastLevel) continue;
            // Set before the `measured` check. Otherwise the first measured frame would look like
            // a change, although its level may have been visible for some time.
            lastLevel = level;
            if (!measured) continue;
            // If level 4 was painted at 1000 ms and a frame showing it is held at 1035 ms, the
            // sample is 35 ms. A level misread from the picture that was not painted before then
            // gives no sample.
            if (const auto paintedAt = animator.markerPaintedAt(level, heldAt)) {
                result.latencies.push_back(std::chrono::duration<double, std::milli>(heldAt - *paintedAt).count());
            }
        }
        // Uses the time that really passed, because the last wait for a frame can run past the
        // planned end.
        const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
        result.cpuPerSecond = (processCpuSeconds(host.pid) - cpuBefore.value_or(0)) / elapsed;
        if (!setup.changing) result.threads = threadActivity(threadsBefore, sampleThreads(host.pid));
        result.gateDrops = lines.droppedFrames - gateBefore;
        result.congested = lines.congestedFrames - congestedBefore;
        result.failed = lines.failedFrames - failedBefore;
        // Comes after the figures above have been read, so the probe's repainting and its frames
        // do not count as cost of a still screen.
        if (!setup.changing && !setup.blinking) probeChangesAfterStillSpells(setup, client, *stream, decoder, result);
        // Set last: an exception anywhere before leaves it false, even if some figures are already
        // filled in.
        result.ran = true;
        client.close();
    } catch (const std::exception& error) {
        result.problem = std::string("host run failed: ") + error.what() + "; the host's last lines:\n" + lines.tail();
    }
    ::kill(host.pid, SIGINT);
    // The host has been sent SIGINT; the wait for its exit has no time limit.
    int status = 0;
    ::waitpid(host.pid, &status, 0);
    ::close(host.stdinFd);
    // The reader ends when the host's exit closes the pipe, so it is joined after the wait. Its
    // descriptor is closed after the join, as it is still reading until then.
    reader.join();
    ::close(host.stdoutFd);
    std::error_code ignored;
    // The error code form does not throw, so leftover files do not spoil a finished run.
    fs::remove_all(host.root, ignored);
    return result;
}

// Prints the host's figures, then ffmpeg's if it was run. `seconds` must be the value the runs
// were given, since totals are worked out from it again.
void printRun(const RunSetup& setup, int seconds, const HostResult& host, const std::optional<FfmpegResult>& ffmpeg) {
    using Support::formatFixed;
    const long requested = static_cast<long>(setup.fps) * seconds;
    std::cout << "== " << setup.title << ", " << seconds << " s, loopback QUIC, display " << setup.display << "\n";
    if (host.startRepeated) std::cout << "(the host ignored the first START_VIDEO; it was sent again)\n";
    if (!host.ran) {
        std::cout << "DidadivuHost: " << host.problem << "\n\n";
    } else {
        // Turns the rate back into a total and shares it out: 0.24 s/s over 20 s is 4.8 s, which
        // over 1200 frames is 4.0 ms each. Without frames it prints 0 instead of dividing by zero.
        const double msPerFrame = host.frames > 0 ? 1000.0 * host.cpuPerSecond * seconds / host.frames : 0;
        std::cout << "DidadivuHost -> loopback client: " << host.frames << " frames delivered ("
                  << formatFixed(static_cast<double>(host.frames) / seconds, 1) << " fps, " << host.keyframes
                  << " keyframes), CPU " << formatFixed(host.cpuPerSecond, 3) << " s/s ("
                  << formatFixed(100.0 * host.cpuPerSecond, 1) << " % of a core), " << formatFixed(msPerFrame, 1)
                  << " ms CPU per frame\n";
        if (setup.changing) {
            // The host may deliver slightly more than was requested; that counts as none missing.
            const long missing = std::max(0L, requested - host.frames);
            // Capture is what the known causes leave over, not something counted. Of 1200
            // requested frames with 1170 delivered, 30 are missing; with 12 from the gate and 8
            // from congestion, 10 are put down to capture.
            const long capture = std::max(0L, missing - host.gateDrops - host.congested - host.failed);
            std::cout << "  missing against " << setup.fps << " fps: " << missing << " of " << requested
                      << " (encode gate " << host.gateDrops << ", congestion " << host.congested << ", failed "
                      << host.failed << ", capture " << capture << ")\n";
            std::cout << "  latency median " << formatFixed(percentile(host.latencies, 0.5), 1) << " ms, p95 "
                      << formatFixed(percentile(host.latencies, 0.95), 1) << " ms (" << host.latencies.size()
                      << " changes)\n";
        } else {
            std::cout << "  " << (setup.blinking ? "small changes only" : "still screen")
                      << ": a frame only for a change or a keyframe (gate " << host.gateDrops << ", congestion "
                      << host.congested << ", failed " << host.failed << ")\n";
            long wakeups = 0;
            // Sums over the full list, while at most ten threads are printed below.
            for (const auto& thread : host.threads) wakeups += thread.wakeups;
            std::cout << "  host threads: " << host.threads.size() << ", "
                      << formatFixed(static_cast<double>(wakeups) / seconds, 1)
                      << " wake-ups/s in all; the most woken (CPU ms, wake-ups over the window):\n";
            for (std::size_t i = 0; i < host.threads.size() && i < 10; ++i) {
                const auto& thread = host.threads[i];
                std::cout << "    " << thread.tid << " " << thread.name << ": " << formatFixed(thread.cpuMs, 0)
                          << " ms, " << thread.wakeups << "\n";
            }
            if (!setup.blinking) {
                // The maximum is looked up only when there is a latency, since there is no element
                // to read in an empty list.
                std::cout << "  a change after 1 s of stillness reaches the client in: median "
                          << formatFixed(percentile(host.changeLatencies, 0.5), 1) << " ms, max "
                          << formatFixed(host.changeLatencies.empty() ? 0.0
                                                                      : *std::max_element(host.changeLatencies.begin(),
                                                                                          host.changeLatencies.end()),
                                         1)
                          << " ms (" << host.changeLatencies.size() << " changes, " << host.changesMissed
                          << " not seen within 2 s; one frame at " << setup.fps
                          << " fps: " << formatFixed(1000.0 / setup.fps, 1) << " ms)\n";
            }
        }
    }
    if (ffmpeg) {
        if (ffmpeg->ran) {
            const double msPerFrame = ffmpeg->frames > 0 ? 1000.0 * ffmpeg->cpuPerSecond * seconds / ffmpeg->frames : 0;
            std::cout << "ffmpeg x11grab + libx264 (same screen, right after): " << ffmpeg->frames << " frames ("
                      << formatFixed(static_cast<double>(ffmpeg->frames) / seconds, 1) << " fps, " << ffmpeg->dropped
                      << " dropped, " << ffmpeg->duplicated << " duplicated), CPU "
                      << formatFixed(ffmpeg->cpuPerSecond, 3) << " s/s ("
                      << formatFixed(100.0 * ffmpeg->cpuPerSecond, 1) << " % of a core), " << formatFixed(msPerFrame, 1)
                      << " ms CPU per frame\n";
        } else {
            std::cout << "ffmpeg x11grab + libx264: skipped: " << ffmpeg->problem << "\n";
        }
    }
    std::cout << "\n";
}

}  // namespace

// Takes the chosen runs in order, each with its own animator, and repeats host and ffmpeg under
// it. A display that is missing or too small is reported as skipped and is no failure; a wrong
// option or run name ends with 2.
int main(int argc, char** argv) {
    int seconds = 20;
    int repeat = 1;
    bool withFfmpeg = true;
    bool allDisplays = false;
    std::vector<std::string> runs;
    std::optional<std::string> display4k;
    // An option that lacks its value fails the `i + 1 < argc` test and ends in the usage text.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, so such a value becomes 1, as does a
            // negative one.
            seconds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--no-ffmpeg") {
            withFfmpeg = false;
        } else if (arg == "--run" && i + 1 < argc) {
            runs.emplace_back(argv[++i]);
        } else if (arg == "--display-4k" && i + 1 < argc) {
            display4k = argv[++i];
        } else if (arg == "--host-binary" && i + 1 < argc) {
            hostBinary = argv[++i];
        } else if (arg == "--host-verbose") {
            hostVerbose = true;
        } else if (arg == "--all-displays") {
            allDisplays = true;
        } else {
            std::cerr << "usage: host [--seconds N] [--repeat N] [--no-ffmpeg] [--run changing|still|blink|4k]... "
                         "[--display-4k :N] "
                         "[--host-binary PATH] [--host-verbose] [--all-displays]\n";
            return 2;
        }
    }
    if (runs.empty()) runs = {"changing", "still", "blink", "4k"};
    ::signal(SIGPIPE, SIG_IGN);

    const std::string display = defaultDisplayName();
    if (!screenSize(display)) {
        std::cout << "skipped: no X display at " << display << " (run scripts/test-services start)\n";
        return 0;
    }
    for (const auto& name : runs) {
        RunSetup setup;
        setup.display = display;
        setup.allDisplays = allDisplays;
        if (name == "changing") {
            setup.title = "1920x1080 at 60 fps, changing content";
        } else if (name == "still") {
            setup.title = "1920x1080 at 60 fps, still screen (client streaming)";
            setup.changing = false;
        } else if (name == "blink") {
            setup.title = "1920x1080 at 60 fps, still but for a blinking cursor and a ticking clock";
            setup.changing = false;
            setup.blinking = true;
        } else if (name == "4k") {
            setup.title = "3840x2160 at 30 fps, changing content";
            setup.width = 3840;
            setup.height = 2160;
            setup.fps = 30;
            setup.bitrate = 30'000'000;
            setup.display = display4k.value_or(display);
            const auto size = screenSize(setup.display);
            // A larger screen will do, since the animator and ffmpeg use its top left 3840x2160.
            if (!size || size->first < setup.width || size->second < setup.height) {
                std::cout << "== " << setup.title << ": skipped, display " << setup.display
                          << " is not 3840x2160 (start e.g. Xvfb :125 -screen 0 3840x2160x24 and pass "
                             "--display-4k :125)\n\n";
                continue;
            }
        } else {
            std::cerr << "unknown run " << name << "\n";
            // Names are checked when their turn comes, so runs listed before a wrong one have
            // already been done.
            return 2;
        }
        ScreenAnimator animator(setup);
        if (!animator.start()) {
            std::cout << "== " << setup.title << ": skipped, display " << setup.display << " does not open\n\n";
            continue;
        }
        // Gives the animator's thread time to paint its first picture before the host starts
        // capturing.
        std::this_thread::sleep_for(200ms);
        std::vector<double> cpu;
        for (int round = 0; round < repeat; ++round) {
            // The host has exited before ffmpeg starts, so the two do not compete for the CPU,
            // while the animator goes on drawing for both.
            const HostResult host = runHost(setup, seconds, animator);
            std::optional<FfmpegResult> ffmpeg;
            if (withFfmpeg) ffmpeg = runFfmpeg(setup, seconds);
            printRun(setup, seconds, host, ffmpeg);
            // Failed rounds are left out, so the count printed with the median can be lower than
            // `repeat`.
            if (host.ran) cpu.push_back(host.cpuPerSecond);
        }
        // Ends the drawing before the next run may start a new animator on the same display.
        animator.stop();
        if (repeat > 1) {
            std::cout << "-- " << setup.title << ": DidadivuHost CPU over " << cpu.size() << " runs: median "
                      << Support::formatFixed(percentile(cpu, 0.5), 4) << " s/s, all:";
            for (const double each : cpu) std::cout << " " << Support::formatFixed(each, 4);
            std::cout << "\n\n";
        }
    }
    std::cout << "targets: 1080p60 changing: 0 missing, CPU per frame no worse than before; still 1080p: host CPU at "
                 "most 1.2 % of a core; 4K30 changing: 0 missing.\n"
              << "CPU figures come from a shared machine (other builds run in parallel): treat them as rough.\n";
    return 0;
}
