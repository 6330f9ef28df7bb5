// Streams the X screen through the real DidadivuHost to the loopback QUIC
// client on this machine and prints what arrives: delivered frames per
// second, dropped frames, the host's CPU seconds per second and the latency
// from a change on the screen to the client holding the frame that shows
// it. The same changing screen is then recorded by ffmpeg's x11grab with
// libx264 (the user's alternative) for its frame rate and CPU.
//
//   host [--seconds N] [--no-ffmpeg]
//
// Needs an X display ($DISPLAY, else :99; scripts/test-services starts one).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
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
#include "DidadivuTransport/QuicLoopbackClient.h"
#include "Support/FixedFormat.h"
#include "Support/Uuid.h"

#include <X11/Xlib.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;
constexpr int fps = 60;
// The marker: a square whose grey level steps through `markerLevels` values
// every `markerPeriod`; the client reads it back from the decoded frames.
constexpr int markerSize = 160;
constexpr int markerLevels = 8;
constexpr auto markerPeriod = 100ms;

int markerGrey(int level) { return 20 + 30 * level; }

std::string displayName() {
    const char* env = std::getenv("DISPLAY");
    return env && *env ? env : ":99";
}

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
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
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
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Changes the screen: a bar sweeping across the lower part at the frame
// rate, and the marker square stepping through its grey levels.
class ScreenAnimator {
public:
    bool start() {
        display_ = XOpenDisplay(displayName().c_str());
        if (display_ == nullptr) return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (display_ != nullptr) XCloseDisplay(display_);
        display_ = nullptr;
    }
    ~ScreenAnimator() { stop(); }

    // When the marker last took `level` at or before `time`.
    std::optional<Clock::time_point> markerPaintedAt(int level, Clock::time_point time) const {
        std::lock_guard lock(mutex_);
        std::optional<Clock::time_point> found;
        for (const auto& [at, painted] : history_) {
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

    void run() {
        XGCValues values{};
        values.subwindow_mode = IncludeInferiors;
        GC gc = XCreateGC(display_, DefaultRootWindow(display_), GCSubwindowMode, &values);
        fill(gc, 0x202020, 0, 0, screenWidth, screenHeight);
        const auto begin = Clock::now();
        auto nextMarker = begin;
        int level = 0;
        for (int tick = 0; running_; ++tick) {
            const int x = (tick * 24) % screenWidth;
            fill(gc, 0x203040 + static_cast<unsigned long>((tick * 7) % 200), 0, 300, screenWidth, screenHeight - 300);
            fill(gc, 0xd0a020, x, 300, 240, screenHeight - 300);
            const auto now = Clock::now();
            if (now >= nextMarker) {
                level = (level + 1) % markerLevels;
                const unsigned long grey = static_cast<unsigned long>(markerGrey(level));
                fill(gc, (grey << 16) | (grey << 8) | grey, 0, 0, markerSize, markerSize);
                XSync(display_, False);
                std::lock_guard lock(mutex_);
                history_.emplace_back(Clock::now(), level);
                nextMarker += markerPeriod;
            } else {
                XSync(display_, False);
            }
            std::this_thread::sleep_until(begin + (tick + 1) * std::chrono::microseconds(1'000'000 / fps));
        }
        XFreeGC(display_, gc);
    }

    Display* display_ = nullptr;
    std::atomic<bool> running_{true};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::deque<std::pair<Clock::time_point, int>> history_;
};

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
    std::optional<int> decodeLuma(const std::vector<std::uint8_t>& accessUnit, int x, int y) {
        packet_->data = const_cast<std::uint8_t*>(accessUnit.data());
        packet_->size = static_cast<int>(accessUnit.size());
        if (avcodec_send_packet(context_, packet_) < 0) return std::nullopt;
        if (avcodec_receive_frame(context_, frame_) < 0) return std::nullopt;
        const int sx = x * frame_->width / screenWidth;
        const int sy = y * frame_->height / screenHeight;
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
    pid_t pid = -1;
    int stdoutFd = -1;
    int stdinFd = -1;
    fs::path root;
};

HostRun startHost(int port) {
    HostRun run;
    run.root = fs::temp_directory_path() / ("didadivu-bench-" + Support::Uuid::random().string());
    fs::create_directories(run.root / "home");
    std::vector<std::string> args{DIDADIVU_HOST_BINARY, "--listen", "--listen-port", std::to_string(port)};
    std::vector<std::string> env{"PATH=/usr/bin:/bin",
                                 "HOME=" + (run.root / "home").string(),
                                 "XDG_DATA_HOME=" + (run.root / "home").string(),
                                 "XDG_STATE_HOME=" + (run.root / "home").string(),
                                 "DIDADIVU_CERT_DIR=" + (run.root / "certs").string(),
                                 "DISPLAY=" + displayName()};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) run.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    run.stdoutFd = out[0];
    run.stdinFd = in[1];
    return run;
}

// Collects the host's event lines: the listener start and dropped frames.
struct HostLines {
    std::mutex mutex;
    std::atomic<bool> listening{false};
    std::atomic<long> droppedFrames{0};
    std::atomic<long> failedFrames{0};

    void read(int fd) {
        std::string pending;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                const std::string line = pending.substr(0, end);
                if (line.find("\"didadivu_real_msquic_listener_started\"") != std::string::npos) listening = true;
                if (line.find("\"didadivu_real_msquic_frame_dropped\"") != std::string::npos) ++droppedFrames;
                if (line.find("\"didadivu_real_msquic_video_frame_send_failed\"") != std::string::npos) ++failedFrames;
            }
        }
    }
};

struct FfmpegResult {
    bool ran = false;
    std::string problem;
    double fps = 0;
    double cpuPerSecond = 0;
};

FfmpegResult runFfmpeg(int seconds) {
    FfmpegResult result;
    const std::string size = std::to_string(screenWidth) + "x" + std::to_string(screenHeight);
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-progress", "pipe:1",
                                  "-f", "x11grab", "-framerate", std::to_string(fps), "-video_size", size,
                                  "-i", displayName(), "-t", std::to_string(seconds), "-c:v", "libx264",
                                  "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p",
                                  "-f", "null", "-"};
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
    std::string progress;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) progress.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.problem = "ffmpeg failed";
        return result;
    }
    long frames = 0;
    for (std::size_t at = 0; (at = progress.find("frame=", at)) != std::string::npos; at += 6) {
        frames = std::strtol(progress.c_str() + at + 6, nullptr, 10);
    }
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.ran = true;
    result.fps = static_cast<double>(frames) / seconds;
    result.cpuPerSecond = cpu / seconds;
    return result;
}

using Bench::percentile;

}  // namespace

int main(int argc, char** argv) {
    int seconds = 20;
    bool withFfmpeg = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--no-ffmpeg") {
            withFfmpeg = false;
        } else {
            std::cerr << "usage: host [--seconds N] [--no-ffmpeg]\n";
            return 2;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);

    ScreenAnimator animator;
    if (!animator.start()) {
        std::cout << "skipped: no X display at " << displayName() << " (run scripts/test-services start)\n";
        return 0;
    }

    const int port = freeUdpPort();
    HostRun host = startHost(port);
    if (host.pid <= 0) {
        std::cerr << "cannot start " << DIDADIVU_HOST_BINARY << "\n";
        return 1;
    }
    HostLines lines;
    std::thread reader([&] { lines.read(host.stdoutFd); });
    for (int i = 0; i < 500 && !lines.listening; ++i) std::this_thread::sleep_for(10ms);

    DidadivuTransport::QuicLoopbackClient client;
    long framesReceived = 0;
    std::vector<double> latencies;
    double hostCpuPerSecond = 0;
    try {
        client.connect("127.0.0.1", port, 5s);
        DidadivuProtocol::ControlMessageFields start;
        start.type = DidadivuProtocol::ControlMessageType::startVideo;
        start.sessionID = Support::Uuid::random();
        start.defaultWidth = screenWidth;
        start.defaultHeight = screenHeight;
        start.defaultFPS = fps;
        start.targetBitrateBps = 12'000'000;
        client.sendControl(DidadivuProtocol::ControlMessage(start));

        std::optional<std::int64_t> stream;
        for (int i = 0; i < 500 && !stream; ++i) {
            for (auto id : client.serverStreams()) {
                if ((id & 0x3) == 0x3) stream = id;
            }
            if (!stream) std::this_thread::sleep_for(10ms);
        }
        if (!stream) throw std::runtime_error("no video stream arrived");

        H264Decoder decoder;
        const double cpuBefore = processCpuSeconds(host.pid);
        const auto begin = Clock::now();
        const auto end = begin + std::chrono::seconds(seconds);
        int lastLevel = -1;
        while (Clock::now() < end) {
            const auto head = client.waitForBytes(*stream, 4, 1s);
            if (head.size() < 4) continue;
            const std::uint32_t length = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) |
                                         (std::uint32_t(head[2]) << 8) | head[3];
            if (client.waitForBytes(*stream, 4 + length, 1s).size() < 4 + length) continue;
            auto bytes = client.takeBytes(*stream, 4 + length);
            const auto heldAt = Clock::now();
            ++framesReceived;
            const std::vector<std::uint8_t> payload(bytes.begin() + 40, bytes.end());
            const auto luma = decoder.decodeLuma(payload, markerSize / 2, markerSize / 2);
            if (!luma) continue;
            const int level = nearestLevel(*luma);
            if (level == lastLevel) continue;
            lastLevel = level;
            if (const auto paintedAt = animator.markerPaintedAt(level, heldAt)) {
                latencies.push_back(std::chrono::duration<double, std::milli>(heldAt - *paintedAt).count());
            }
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
        hostCpuPerSecond = (processCpuSeconds(host.pid) - cpuBefore) / elapsed;
        client.close();
    } catch (const std::exception& error) {
        std::cerr << "host run failed: " << error.what() << "\n";
    }
    ::kill(host.pid, SIGINT);
    int status = 0;
    ::waitpid(host.pid, &status, 0);
    ::close(host.stdinFd);
    reader.join();
    ::close(host.stdoutFd);
    std::error_code ignored;
    fs::remove_all(host.root, ignored);

    FfmpegResult ffmpeg;
    if (withFfmpeg) ffmpeg = runFfmpeg(seconds);
    animator.stop();

    using Support::formatFixed;
    std::cout << "1920x1080 at 60 fps of changing content, " << seconds << " s, loopback QUIC\n\n";
    std::cout << "                                 delivered fps  dropped  CPU s/s  latency median  latency p95\n";
    std::cout << "DidadivuHost -> loopback client  " << formatFixed(static_cast<double>(framesReceived) / seconds, 1)
              << "           " << lines.droppedFrames + lines.failedFrames << "        "
              << formatFixed(hostCpuPerSecond, 2) << "     " << formatFixed(percentile(latencies, 0.5), 1)
              << " ms         " << formatFixed(percentile(latencies, 0.95), 1) << " ms  (" << latencies.size()
              << " changes)\n";
    if (withFfmpeg) {
        if (ffmpeg.ran) {
            std::cout << "ffmpeg x11grab + libx264 (now)   " << formatFixed(ffmpeg.fps, 1) << "           -        "
                      << formatFixed(ffmpeg.cpuPerSecond, 2) << "     -                -\n";
        } else {
            std::cout << "ffmpeg x11grab + libx264         skipped: " << ffmpeg.problem << "\n";
        }
    }
    std::cout << "ffmpeg x11grab (reference)       57 - 59        -        2.2-2.3  -                -\n";
    std::cout << "\ndropped: " << lines.droppedFrames << " at the encode gate, " << lines.failedFrames
              << " not sent (congested or failed)\n";
    std::cout << "\ntarget: 60 fps, no drops, less CPU than ffmpeg, latency median under 30 ms\n";
    return 0;
}
