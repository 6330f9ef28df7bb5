// Measures the road of a frame from captured BGRA pictures to Annex-B
// access units: libyuv conversion and libx264 encoding through
// DidadivuMedia::VideoEncoder, for 1, 2 and 4 encoder threads, next to the
// same pictures through the ffmpeg command line.
//
//   encode [--frames N] [--no-ffmpeg]

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <libyuv.h>
#include <sys/resource.h>

#include "BenchStatistics.h"
#include "DidadivuMedia/DidadivuMediaError.h"
#include "DidadivuMedia/VideoConfig.h"
#include "DidadivuMedia/VideoEncoder.h"
#include "FfmpegBaseline.h"
#include "Support/FixedFormat.h"
#include "SyntheticDesktop.h"

using namespace DidadivuMedia;
using Support::formatFixed;

namespace {

constexpr int pictureCount = 32;  // distinct pictures cycled through
// These frames go through the encoder like the others but are left out of every figure.
constexpr int warmUpFrames = 10;

// Covers all threads of the process, so with several encoder threads the CPU time of a call can
// exceed its wall time.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using Bench::Percentiles;
using Bench::percentiles;

// One table line as finished text; the column titles are passed as a Row too. main reads two of
// these cells back as numbers, so their format matters beyond printing.
struct Row {
    std::string name;
    std::string threads;
    std::string convert;
    std::string encode;
    std::string cpuPerFrame;
    std::string fps;
    std::string cores;
    std::string coresAt60;
    std::string mbps;
};

void printRows(const std::vector<Row>& rows) {
    // One width per cell, in the order of the array below. The loop runs over the widths, so both
    // lists must keep the same length.
    const std::vector<std::size_t> widths{37, 8, 15, 17, 13, 9, 8, 11, 7};
    auto cell = [](const std::string& text, std::size_t width) {
        // A text that fills its column is not cut off; it gets one space and pushes the rest of
        // the line to the right, as a long "skipped:" reason can.
        return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
    };
    for (const auto& r : rows) {
        const std::string cells[] = {r.name, r.threads, r.convert,   r.encode, r.cpuPerFrame,
                                     r.fps,  r.cores,   r.coresAt60, r.mbps};
        std::string line;
        for (std::size_t i = 0; i < widths.size(); ++i) line += cell(cells[i], widths[i]);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::cout << line << '\n';
    }
    std::cout.flush();
}

// The median has to stay first: main recovers it with strtod, which stops at the space before the
// slash.
std::string medianP95(const Percentiles& p) { return formatFixed(p.median, 2) + " / " + formatFixed(p.p95, 2); }

// libyuv BGRA to I420 alone, into planes laid out like the encoder's.
Percentiles measureConversion(const std::vector<std::vector<std::uint8_t>>& pictures, int width, int height,
                              int frames) {
    // Rounded up, because I420 keeps one chroma sample for each 2x2 block: a height of 1080 gives
    // 540 and 1081 would give 541.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    std::vector<std::uint8_t> y(static_cast<std::size_t>(width) * height);
    std::vector<std::uint8_t> u(static_cast<std::size_t>(chromaWidth) * chromaHeight);
    std::vector<std::uint8_t> v(u.size());
    std::vector<double> ms;
    for (int i = 0; i < frames; ++i) {
        const auto& picture = pictures[static_cast<std::size_t>(i) % pictures.size()];
        const auto start = std::chrono::steady_clock::now();
        // libyuv's ARGB means the bytes B, G, R, A in memory, which is the BGRA layout of the
        // pictures. The stride is 4 bytes per pixel with no padding.
        libyuv::ARGBToI420(picture.data(), width * 4, y.data(), width, u.data(), chromaWidth, v.data(), chromaWidth,
                           width, height);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return percentiles(std::move(ms));
}

// Encodes the warm-up and the measured frames with one encoder, so its state carries over from one
// to the other. `conversion` is measured elsewhere and only copied into the row; the encode time
// already contains a conversion.
Row measureEncoder(const std::vector<std::vector<std::uint8_t>>& pictures, const VideoEncoderConfig& config,
                   int threads, int frames, const Percentiles& conversion, std::string label) {
    VideoEncoderOptions options;
    options.threads = threads;
    options.vaapiDevice.clear();
    VideoEncoder encoder(config, options);

    std::vector<double> ms;
    double cpu = 0;
    double wall = 0;
    std::size_t bytes = 0;
    for (int i = 0; i < warmUpFrames + frames; ++i) {
        const auto& picture = pictures[static_cast<std::size_t>(i) % pictures.size()];
        // The view points into the picture without copying it. Time stamps advance by 16667
        // microseconds, about one frame at 60 per second, and the last value counts from 1.
        const BgraFrameView view{picture.data(),
                                 config.width,
                                 config.height,
                                 config.width * 4,
                                 static_cast<std::uint64_t>(i) * 16'667,
                                 static_cast<std::uint64_t>(i + 1)};
        // CPU is read outside the two clock readings, so the cost of getrusage does not enter the
        // wall time.
        const double cpuBefore = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const auto unit = encoder.encode(view, false);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpuUsed = cpuSeconds() - cpuBefore;
        if (i < warmUpFrames) continue;
        ms.push_back(elapsed * 1000);
        wall += elapsed;
        cpu += cpuUsed;
        bytes += unit.data.size();
    }
    // 3 s of CPU over 300 frames are 10 ms per frame. At 60 frames per second that needs 0.60
    // cores, and if the calls took 1.5 s of wall time the run used 2.00 cores.
    const double cpuPerFrameMs = cpu / frames * 1000;
    Row row;
    row.name = std::move(label);
    row.threads = std::to_string(threads);
    row.convert = medianP95(conversion);
    row.encode = medianP95(percentiles(ms));
    row.cpuPerFrame = formatFixed(cpuPerFrameMs, 2);
    row.fps = formatFixed(frames / wall, 1);
    row.cores = formatFixed(cpu / wall, 2);
    row.coresAt60 = formatFixed(cpuPerFrameMs * 60 / 1000, 2);
    // The bit rate refers to playing time, not to encoding time: 300 frames at 60 per second are 5
    // s, so 7,500,000 bytes give 12.00 Mbit/s.
    row.mbps =
        formatFixed(static_cast<double>(bytes) * 8 / (frames / static_cast<double>(config.framesPerSecond)) / 1e6, 2);
    return row;
}

// Fills the same columns from a whole ffmpeg run. Conversion happens inside that process and has
// no time of its own, and the encode cell is a mean of wall time, not a median.
Row measureFfmpeg(const std::vector<std::vector<std::uint8_t>>& pictures, int width, int height, int fps, int frames) {
    Row row;
    row.name = "ffmpeg libx264 (raw BGRA on a pipe)";
    row.threads = "auto";
    row.convert = "swscale";
    const auto result = runFfmpegBaseline(width, height, fps, pictures, frames);
    // Leaves the CPU cell empty, which main reads back as 0 and so omits the closing comparison.
    if (!result.ran) {
        row.encode = "skipped: " + result.problem;
        return row;
    }
    const double cpuPerFrameMs = result.cpuSeconds / result.frames * 1000;
    row.encode = formatFixed(result.wallSeconds / result.frames * 1000, 2) + " (wall)";
    row.cpuPerFrame = formatFixed(cpuPerFrameMs, 2);
    row.fps = formatFixed(result.frames / result.wallSeconds, 1);
    row.cores = formatFixed(result.cpuSeconds / result.wallSeconds, 2);
    row.coresAt60 = formatFixed(cpuPerFrameMs * 60 / 1000, 2);
    row.mbps = "crf 23";
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, writing to a pipe whose reader has gone fails with EPIPE instead of
    // ending this process, which matters when ffmpeg stops early.
    std::signal(SIGPIPE, SIG_IGN);
    int frames = 300;
    bool withFfmpeg = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames" && i + 1 < argc) {
            frames = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--no-ffmpeg") {
            withFfmpeg = false;
        } else {
            std::cerr << "usage: encode [--frames N] [--no-ffmpeg]\n";
            return 2;
        }
    }

    struct Case {
        const char* name;
        VideoEncoderConfig config;
    };
    // Takes the settings of the 720p 30 mode and raises only the frame rate, so the other values
    // stay those of that mode.
    VideoEncoderConfig hd = VideoConfig{VideoQualityMode::p720p30, VideoCodec::h264, 2}.encoderConfig();
    hd.framesPerSecond = 60;
    const Case cases[] = {
        {"1920x1080 60 fps 12 Mbit/s", VideoConfig{VideoQualityMode::p1080p60, VideoCodec::h264, 2}.encoderConfig()},
        {"1280x720 60 fps 4 Mbit/s", hd},
    };

    std::cout << "Synthetic desktop (text cells, moving window, scrolling band), " << frames << " frames per run after "
              << warmUpFrames << " warm-up frames.\n"
              << "Times in ms per frame (median / p95); CPU is process CPU time per frame; cores@60 is the CPU\n"
              << "needed for 60 frames per second. Conversion is libyuv BGRA to I420 alone; encode includes it.\n\n";
    // Zero stands for "not measured"; the final line tests the ffmpeg value for it.
    double fourThread1080 = 0;
    double ffmpeg1080Cpu = 0;
    double our1080Cpu = 0;
    try {
        for (const auto& c : cases) {
            const int width = c.config.width;
            const int height = c.config.height;
            SyntheticDesktop desktop(width, height);
            // All pictures are painted before any timing starts, so painting costs nothing in the
            // results. At 1920x1080 the 32 pictures take about 265 MB.
            std::vector<std::vector<std::uint8_t>> pictures(pictureCount);
            for (int i = 0; i < pictureCount; ++i) desktop.paint(static_cast<std::uint64_t>(i), pictures[i]);

            std::cout << c.name << '\n';
            std::vector<Row> rows{
                {"", "threads", "convert ms", "encode ms", "CPU ms/frame", "max fps", "cores", "cores@60", "Mbit/s"}};
            // Conversion is measured once per size and repeated in the three encoder rows, because
            // this measurement does not depend on the encoder's thread count.
            const Percentiles conversion = measureConversion(pictures, width, height, frames);
            for (int threads : {1, 2, 4}) {
                rows.push_back(
                    measureEncoder(pictures, c.config, threads, frames, conversion, "Didadivu VideoEncoder"));
                if (width == 1920 && threads == 4) {
                    // Reads the figures back from the formatted cells: "3.21 / 4.05" gives 3.21.
                    // They are therefore rounded to two decimals.
                    fourThread1080 = std::strtod(rows.back().encode.c_str(), nullptr);
                    our1080Cpu = std::strtod(rows.back().cpuPerFrame.c_str(), nullptr);
                }
            }
            if (withFfmpeg) {
                rows.push_back(measureFfmpeg(pictures, width, height, c.config.framesPerSecond, frames));
                if (width == 1920) ffmpeg1080Cpu = std::strtod(rows.back().cpuPerFrame.c_str(), nullptr);
            }
            if (width == 1920) {
                // Fixed reference text, shown only for the size it belongs to and not measured
                // here.
                rows.push_back({"ffmpeg x11grab (reference machine)", "auto", "swscale", "", "37.3 - 40.4", "57 - 59",
                                "2.2-2.3", "2.2 - 2.4", ""});
            }
            printRows(rows);
            std::cout << '\n';
        }
    } catch (const DidadivuMediaError& e) {
        std::cerr << "encoder failed: " << e.what() << '\n';
        return 1;
    }
    std::cout << "1080p with 4 threads: median " << formatFixed(fourThread1080, 2) << " ms per frame (target under 12)";
    // ffmpeg's value is still 0 when its run was skipped, and then only the encoder's own median
    // is printed.
    if (withFfmpeg && ffmpeg1080Cpu > 0) {
        std::cout << "; CPU per frame " << formatFixed(our1080Cpu, 2) << " ms against ffmpeg's "
                  << formatFixed(ffmpeg1080Cpu, 2) << " ms";
    }
    std::cout << '\n';
    return 0;
}
