// Measures screen capture on the running X server: XShmGetImage of a
// 1920x1080 monitor plus the one copy into a pool buffer (also scaled to
// 1280x720), unpaced and through the capture engine at 60 frames per second,
// next to `ffmpeg -f x11grab -framerate 60` on the same display in the same
// run. CPU is counted for this process and for the X server, which does half
// the work of every grab.
//
//   capture [--display NAME] [--frames N] [--seconds S] [--no-ffmpeg]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchStatistics.h"
#include "DidadivuCapture/ScreenCaptureEngine.h"
#include "DidadivuCapture/ScreenPixelBufferPool.h"
#include "DidadivuCapture/X11ScreenSource.h"
#include "DidadivuCapture/X11ShmStream.h"
#include "Platform/RandrDisplaySource.h"
#include "Support/FixedFormat.h"

using namespace DidadivuCapture;
using Support::formatFixed;
using SteadyClock = std::chrono::steady_clock;

namespace {

// User plus system time of all threads in this process, so work done on the capture engine's
// threads is included. Child processes such as ffmpeg are not.
double selfCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The X server process serving `display` (":99" -> an Xvfb or Xorg whose
// command line names it), found through /proc.
std::optional<pid_t> xServerPid(const std::string& display) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only the entries of /proc whose names are all digits are processes; this check also
        // makes the stoi below valid.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        // The arguments in cmdline are separated by zero bytes, so the file is read whole and then
        // split at '\0'.
        std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        std::stringstream split(cmdline);
        for (std::string arg; std::getline(split, arg, '\0');) args.push_back(arg);
        // A match needs the program and at least one argument. Kernel threads have an empty
        // command line and drop out here.
        if (args.size() < 2) continue;
        const std::string program = std::filesystem::path(args[0]).filename();
        if (program != "Xvfb" && program != "Xorg" && program != "X") continue;
        // The display has to equal a whole argument: ":99" finds a server started with ":99",
        // while ":99.0" does not. Without a match the server column shows "-".
        if (std::find(args.begin(), args.end(), display) != args.end()) return std::stoi(name);
    }
    return std::nullopt;
}

// CPU seconds a process has used so far (utime + stime of /proc/PID/stat).
std::optional<double> processCpuSeconds(std::optional<pid_t> pid) {
    if (!pid) return std::nullopt;
    std::ifstream file("/proc/" + std::to_string(*pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself contain spaces or ')', so the fields
    // are counted from the last ')'. Adding 2 skips it and the space after it.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::stringstream fields(text.substr(close + 2));
    std::vector<std::string> values;
    for (std::string v; fields >> v;) values.push_back(v);
    // Fields after the command: state is #3, utime #14, stime #15.
    if (values.size() < 13) return std::nullopt;
    // values[0] is field #3, so #14 and #15 are values[11] and values[12]. They count clock ticks:
    // at 100 ticks per second, 250 ticks are 2.5 s, and differences below 10 ms are not visible.
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return (std::stod(values[11]) + std::stod(values[12])) / ticks;
}

using Bench::Percentiles;
using Bench::percentiles;

// One table line, already formatted as text. Cells left empty print as "-", and a run that fails
// puts its reason into `fps`.
struct Row {
    std::string name;
    std::string fps;
    std::string grabMs;  // median / p95
    std::string copyMs;  // median / p95
    std::string clientCpu;
    std::string serverCpu;
};

// Milliseconds of CPU per frame: 1.5 s over 600 frames gives "2.50". An unknown time or zero
// frames gives "-", which also avoids a division by zero.
std::string perFrame(std::optional<double> seconds, std::size_t frames) {
    if (!seconds || frames == 0) return "-";
    return formatFixed(*seconds * 1000.0 / static_cast<double>(frames), 2);
}

std::string pair(const Percentiles& p) { return formatFixed(p.median, 2) + " / " + formatFixed(p.p95, 2); }

// Grabs and copies back to back without waiting, so the rate is the highest this path reaches.
// Each grab and each copy is timed separately, while CPU is taken over the whole loop and divided
// by the frames.
Row unpacedGrabs(const std::string& display, const Platform::DisplayRect& rect, int outWidth, int outHeight, int frames,
                 std::optional<pid_t> server) {
    Row row;
    row.name = "XShmGetImage + copy to " + std::to_string(outWidth) + "x" + std::to_string(outHeight);
    auto stream = X11ShmStream::open(display, rect);
    if (!stream) {
        row.fps = "MIT-SHM unavailable";
        return row;
    }
    ScreenPixelBufferPool pool(outWidth, outHeight, 2);
    // Leaves first-time costs out of the figures. A failed grab is passed over here; the measured
    // loop below reports it.
    for (int i = 0; i < 10; ++i) {  // warm up
        auto grab = stream->grab();
        if (grab.isSuccess()) copyScaled(*grab.image(), *pool.acquire());
    }
    std::vector<double> grabMs;
    std::vector<double> copyMs;
    // The baselines are read after the warm-up, and the wall clock last, so that reading /proc
    // does not count in the frame rate.
    const double cpu0 = selfCpuSeconds();
    const auto server0 = processCpuSeconds(server);
    const auto t0 = SteadyClock::now();
    for (int i = 0; i < frames; ++i) {
        const auto a = SteadyClock::now();
        auto grab = stream->grab();
        // One time stamp ends the grab and starts the copy. The copy time therefore includes the
        // success check and getting a buffer from the pool.
        const auto b = SteadyClock::now();
        if (!grab.isSuccess()) {
            row.fps = "grab failed: " + grab.reason();
            return row;
        }
        auto buffer = pool.acquire();
        copyScaled(*grab.image(), *buffer);
        const auto c = SteadyClock::now();
        grabMs.push_back(std::chrono::duration<double, std::milli>(b - a).count());
        copyMs.push_back(std::chrono::duration<double, std::milli>(c - b).count());
    }
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    const double cpu = selfCpuSeconds() - cpu0;
    const auto server1 = processCpuSeconds(server);
    // 600 frames in 1.5 s give "400.0".
    row.fps = formatFixed(frames / seconds, 1);
    row.grabMs = pair(percentiles(grabMs));
    row.copyMs = pair(percentiles(copyMs));
    row.clientCpu = perFrame(cpu, static_cast<std::size_t>(frames));
    // Both readings are needed for a difference; if the server was not found, or ended during the
    // run, the cell becomes "-".
    row.serverCpu = perFrame(server0 && server1 ? std::optional<double>(*server1 - *server0) : std::nullopt,
                             static_cast<std::size_t>(frames));
    return row;
}

// Runs the whole engine for a fixed time instead of a fixed number of frames. It sees only
// delivered frames, so the separate grab and copy columns stay empty.
Row pacedEngine(const std::string& display, std::uint32_t displayID, int width, int height, double seconds,
                std::optional<pid_t> server) {
    Row row;
    row.name = "capture engine, 60 fps, " + std::to_string(width) + "x" + std::to_string(height);
    auto displays = std::make_shared<Platform::RandrDisplaySource>(display);
    auto images = std::make_shared<X11ScreenSource>(display);
    ScreenCaptureEngine engine(
        ScreenCaptureEngineConfiguration(width, height, 60, 3, ScreenCaptureDisplaySelection::single(displayID)),
        displays, images);
    // Atomic because frames arrive while this thread sleeps. The callback refers to these locals,
    // so the engine has to be stopped before the function returns.
    std::atomic<std::size_t> frames{0};
    std::atomic<std::uint64_t> firstUs{0};
    std::atomic<std::uint64_t> lastUs{0};
    engine.setOnFrame([&](const CapturedScreenFrame& frame) {
        // The increment yields the new count, so only the first frame sets firstUs. With a single
        // frame both stamps are equal and the span below is 0.
        if (++frames == 1) firstUs = frame.timestampUs;
        lastUs = frame.timestampUs;
    });
    // Taken before start(), so the engine's start-up counts in the CPU per frame although the
    // frame rate leaves it out.
    const double cpu0 = selfCpuSeconds();
    const auto server0 = processCpuSeconds(server);
    const auto t0 = SteadyClock::now();
    engine.start();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    engine.stop();
    const double elapsed = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    const double cpu = selfCpuSeconds() - cpu0;
    const auto server1 = processCpuSeconds(server);
    // The rate between the first and the last frame: start-up (opening the
    // connections and the shared segment) is not part of the frame rate.
    const double span = static_cast<double>(lastUs - firstUs) / 1e6;
    // N frames enclose N - 1 intervals: 301 frames over 5 s give 60.0. With no frame or just one
    // there is no span, and the count is divided by the run time instead.
    row.fps = span > 0 ? formatFixed(static_cast<double>(frames - 1) / span, 1) : formatFixed(frames / elapsed, 1);
    row.clientCpu = perFrame(cpu, frames);
    row.serverCpu = perFrame(server0 && server1 ? std::optional<double>(*server1 - *server0) : std::nullopt, frames);
    return row;
}

// ffmpeg's x11grab at 60 fps for `seconds`, its frame count read from
// -progress, its CPU from wait4.
Row ffmpegGrab(const std::string& display, const Platform::DisplayRect& rect, double seconds,
               std::optional<pid_t> server) {
    Row row;
    row.name = "ffmpeg -f x11grab -framerate 60 -f null";
    int out[2];
    if (::pipe(out) != 0) {
        row.fps = "pipe failed";
        return row;
    }
    const std::string size = std::to_string(rect.width) + "x" + std::to_string(rect.height);
    // x11grab takes the display and the top-left corner as one string, such as ":99+0,0".
    const std::string input = display + "+" + std::to_string(rect.x) + "," + std::to_string(rect.y);
    const std::string duration = formatFixed(seconds, 1);
    // "-progress pipe:1" writes key=value lines to standard output, which the child redirects into
    // the pipe. The "fatal" log level keeps ordinary messages off the terminal.
    std::vector<std::string> args{"ffmpeg",     "-nostdin",  "-hide_banner", "-loglevel", "fatal", "-f",  "x11grab",
                                  "-framerate", "60",        "-video_size",  size,        "-i",    input, "-t",
                                  duration,     "-progress", "pipe:1",       "-f",        "null",  "-"};
    // Built before the fork so that the child only rearranges descriptors and calls exec, without
    // allocating memory. The pointers lead into `args`, which must not change in between.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto server0 = processCpuSeconds(server);
    const auto t0 = SteadyClock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execvp("ffmpeg", argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The write end is already closed at this point, so on a failed fork only the read end is left
    // to close.
    if (pid < 0) {
        ::close(out[0]);
        row.fps = "fork failed";
        return row;
    }
    std::string progress;
    char buffer[4096];
    // read returns 0 only once every write end is closed, which is why the parent closed its own
    // copy first. Reading to the end before waiting also keeps ffmpeg from blocking on a full
    // pipe.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        progress.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    // wait4 fills in the usage of exactly this child, so no before-and-after difference is needed.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double elapsed = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    const auto server1 = processCpuSeconds(server);
    // If ffmpeg cannot be started the child exits with 127 and the row shows that status; an end
    // by a signal shows as -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        row.fps = "ffmpeg failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
        return row;
    }
    std::size_t frames = 0;
    // ffmpeg repeats its progress block with a running total, so the last "frame=" wins. The
    // offset 6 is the length of that key.
    for (std::size_t at = progress.find("frame="); at != std::string::npos; at = progress.find("frame=", at + 1)) {
        frames = std::strtoull(progress.c_str() + at + 6, nullptr, 10);
    }
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // The wall time includes starting ffmpeg, so the divisor is capped at the requested duration:
    // 300 frames with 5.3 s elapsed of 5 requested give 60.0.
    row.fps = formatFixed(static_cast<double>(frames) / std::min(elapsed, seconds), 1);
    row.clientCpu = perFrame(cpu, frames);
    row.serverCpu = perFrame(server0 && server1 ? std::optional<double>(*server1 - *server0) : std::nullopt, frames);
    return row;
}

void print(const std::vector<Row>& rows) {
    const char* headers[] = {"what",
                             "fps",
                             "grab ms (median / p95)",
                             "copy ms (median / p95)",
                             "client CPU ms/frame",
                             "X server CPU ms/frame"};
    std::size_t widths[6];
    // Each column starts as wide as its header and then grows to its longest cell, so failure
    // texts in the fps column do not break the alignment.
    for (int c = 0; c < 6; ++c) widths[c] = std::strlen(headers[c]);
    // Maps a column number to its field, in the order of `headers`; a new column needs a change
    // here, in the headers and in the loops up to 6. Returning a reference avoids copying the
    // strings.
    auto cell = [](const Row& r, int c) -> const std::string& {
        switch (c) {
        case 0: return r.name;
        case 1: return r.fps;
        case 2: return r.grabMs;
        case 3: return r.copyMs;
        case 4: return r.clientCpu;
        default: return r.serverCpu;
        }
    };
    for (const auto& r : rows)
        for (int c = 0; c < 6; ++c) widths[c] = std::max(widths[c], cell(r, c).size());
    // `get` supplies the text of a column, so the header and the rows share the same padding. The
    // min keeps the unsigned subtraction from wrapping, and 2 more spaces separate the columns.
    auto line = [&](auto get) {
        for (int c = 0; c < 6; ++c) {
            std::string text = get(c);
            if (text.empty()) text = "-";
            std::cout << text << std::string(widths[c] - std::min(widths[c], text.size()) + 2, ' ');
        }
        std::cout << '\n';
    };
    line([&](int c) { return std::string(headers[c]); });
    for (const auto& r : rows) line([&](int c) { return cell(r, c); });
}

}  // namespace

int main(int argc, char** argv) {
    std::string display;
    int frames = 600;
    double seconds = 5;
    bool withFfmpeg = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--display" && i + 1 < argc) {
            display = argv[++i];
        } else if (arg == "--frames" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, and the max turns that into 1, so the
            // unpaced runs always have a frame to divide by.
            frames = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::max(1.0, std::atof(argv[++i]));
        } else if (arg == "--no-ffmpeg") {
            withFfmpeg = false;
        } else {
            std::cerr << "usage: capture [--display NAME] [--frames N] [--seconds S] [--no-ffmpeg]\n";
            return 2;
        }
    }
    if (display.empty()) {
        const char* env = std::getenv("DISPLAY");
        // An unset and an empty DISPLAY are treated alike and fall back to ":99".
        display = env && *env ? env : ":99";
    }

    std::vector<Platform::DisplayInfo> monitors;
    // An exception while listing the monitors ends the program with a message, before any row is
    // measured.
    try {
        monitors = Platform::RandrDisplaySource(display).displays();
    } catch (const std::exception& error) {
        std::cerr << "capture: " << error.what() << '\n';
        return 1;
    }
    if (monitors.empty()) {
        std::cerr << "capture: display " << display << " lists no monitor\n";
        return 1;
    }
    const auto& monitor = monitors.front();
    Platform::DisplayRect rect = monitor.bounds;
    // Limits the grabbed area to 1920x1080 from the monitor's top-left corner; smaller monitors
    // keep their size. The engine run picks the monitor by its id and gets only the width and
    // height from here.
    rect.width = std::min(rect.width, 1920);
    rect.height = std::min(rect.height, 1080);
    const auto server = xServerPid(display);

    std::cout << "screen capture on " << display << ", monitor " << monitor.name << ", " << rect.width << "x"
              << rect.height << " at " << rect.x << "," << rect.y << ", " << frames << " unpaced frames, "
              << formatFixed(seconds, 1) << " s paced" << (server ? "" : " (X server process not found)") << '\n';
    std::vector<Row> rows;
    // The runs follow one another because each takes the difference of the same X server's CPU
    // counter; overlapping runs would count each other's work.
    rows.push_back(unpacedGrabs(display, rect, rect.width, rect.height, frames, server));
    rows.push_back(unpacedGrabs(display, rect, 1280, 720, frames, server));
    rows.push_back(pacedEngine(display, monitor.displayID, rect.width, rect.height, seconds, server));
    if (withFfmpeg) rows.push_back(ffmpegGrab(display, rect, seconds, server));
    // Fixed text for comparison, not measured in this run. The values follow the field order of
    // Row, so the third is the grab time.
    rows.push_back({"reference: XShmGetImage (design notes)", "", "1.70 - 2.10", "", "", ""});
    print(rows);
    return 0;
}
