// Measures AAC encoding of captured audio through DidadivuMedia::AudioEncoder:
// 48 kHz stereo float in 10 ms buffers, as the capture engine delivers them,
// next to the same samples through the ffmpeg command line
// (ffmpeg -f f32le -ar 48000 -ac 2 -i FILE -c:a aac -b:a 96k -f null -).
//
//   audio-encode [--seconds N] [--no-ffmpeg]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include "DidadivuMedia/AudioEncoder.h"
#include "Support/FixedFormat.h"

// Builds one synthetic stereo signal, pushes it through AudioEncoder buffer by buffer while timing
// the calls, then gives the same samples to an ffmpeg child through a temporary raw file. CPU time
// comes from getrusage, for this process in the first case and for reaped children in the second,
// so the child has to be waited for before its time is read. The packet count of the encoder loop
// divides both CPU totals, which puts the two printed lines on the same scale.
extern char** environ;

namespace {

using Support::formatFixed;

constexpr int sampleRate = 48000;
constexpr int channels = 2;
// 480 frames at 48000 Hz are 10 ms; with two channels one buffer holds 960 floats.
constexpr std::size_t bufferFrames = 480;

// A chord with a little noise, so the encoder has something to work on.
std::vector<float> music(int seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds) * sampleRate * channels);
    // The fixed seed gives the same noise on every run, so runs encode identical input. Unsigned
    // arithmetic wraps by definition, which the generator step below relies on.
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < samples.size() / channels; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        noise = noise * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 lie in [0, 1), so n lies between -0.025 and 0.025.
        const double n = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.05;
        // The amplitudes add up to at most 0.3 + 0.2 + 0.025 = 0.525, well inside the float sample
        // range of -1 to 1, so nothing clips.
        const double left =
            0.3 * std::sin(2 * std::numbers::pi * 440 * t) + 0.2 * std::sin(2 * std::numbers::pi * 554.37 * t);
        const double right =
            0.3 * std::sin(2 * std::numbers::pi * 659.25 * t) + 0.1 * std::sin(2 * std::numbers::pi * 880 * t);
        samples[2 * i] = static_cast<float>(left + n);
        // The noise enters the right channel with the opposite sign, so the channels differ in
        // noise as well as in tones.
        samples[2 * i + 1] = static_cast<float>(right - n);
    }
    return samples;
}

// User plus system time. RUSAGE_SELF covers all threads of this process; RUSAGE_CHILDREN covers
// only children that have ended and been waited for.
double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of one ffmpeg run over the raw samples, or a negative value.
double ffmpegSeconds(const std::vector<float>& samples) {
    const auto path =
        std::filesystem::temp_directory_path() / ("didadivu-audio-bench-" + std::to_string(::getpid()) + ".f32");
    {
        // The enclosing block closes the stream, and so flushes it, before ffmpeg opens the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * sizeof(float)));
    }
    std::vector<std::string> arguments = {
        "ffmpeg", "-nostdin",    "-loglevel", "error", "-f",   "f32le", "-ar", "48000", "-ac", "2",
        "-i",     path.string(), "-c:a",      "aac",   "-b:a", "96k",   "-f",  "null",  "-"};
    // These pointers lead into the strings of `arguments`, which must stay unchanged until the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The children's counter is cumulative, so the cost of this one run is the difference across
    // its waitpid.
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    pid_t pid = -1;
    double result = -1;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A failed spawn, a signal or a non-zero exit code leaves the result at -1, which main
        // reports as not run.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) result = cpuSeconds(RUSAGE_CHILDREN) - before;
    }
    // The overload with an error code does not throw, so a failed removal cannot discard the
    // measurement.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    bool withFfmpeg = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--no-ffmpeg") == 0) {
            withFfmpeg = false;
        } else {
            std::cerr << "usage: audio-encode [--seconds N] [--no-ffmpeg]\n";
            return 2;
        }
    }
    const auto samples = music(seconds);

    DidadivuMedia::AudioEncoder encoder(DidadivuMedia::AudioEncoderConfig::defaultConfig());
    std::vector<double> callMs;
    std::size_t packets = 0;
    std::size_t bytes = 0;
    // Moves on by the number of packets returned, so a call that returns none passes the same
    // value again next time.
    std::uint64_t next = 1;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const auto wallBefore = std::chrono::steady_clock::now();
    for (std::size_t start = 0; start < samples.size(); start += bufferFrames * channels) {
        Support::PcmAudioBuffer buffer;
        buffer.sampleRate = sampleRate;
        buffer.channels = channels;
        // One second is exactly 100 buffers, so with whole seconds the last buffer is full too;
        // the min keeps the range valid if the sizes above stop dividing evenly.
        buffer.samples.assign(
            samples.begin() + static_cast<std::ptrdiff_t>(start),
            samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), start + bufferFrames * channels)));
        // Only the encode call is inside the per-call time. Filling the buffer still counts in the
        // wall and CPU totals of the whole loop.
        const auto t0 = std::chrono::steady_clock::now();
        const auto out = encoder.encode(buffer, next, 0);
        callMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        next += out.size();
        packets += out.size();
        for (const auto& p : out) bytes += p.data.size();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    std::sort(callMs.begin(), callMs.end());
    // For 60 s there are 6000 calls and the index is 5700. At least one second is enforced, so the
    // vector is never empty here.
    const double p95 = callMs[std::min(callMs.size() - 1, callMs.size() * 95 / 100)];

    std::cout << "AAC-LC 48 kHz stereo 96 kbit/s, " << seconds << " s of audio in " << bufferFrames
              << "-frame buffers\n";
    std::cout << "didadivu AudioEncoder: " << packets << " packets, "
              << formatFixed(cpu * 1000 / static_cast<double>(packets), 3)
              << " ms CPU per packet (21.333 ms of audio), " << formatFixed(wall / seconds * 100, 2)
              << " % of one core, p95 call " << formatFixed(p95, 3) << " ms, "
              << formatFixed(static_cast<double>(bytes) * 8 / seconds / 1000, 1) << " kbit/s\n";
    if (withFfmpeg) {
        const double ffmpeg = ffmpegSeconds(samples);
        if (ffmpeg < 0) {
            std::cout << "ffmpeg -c:a aac: not run (ffmpeg missing or failed)\n";
        } else {
            std::cout << "ffmpeg -c:a aac:        " << formatFixed(ffmpeg * 1000 / static_cast<double>(packets), 3)
                      << " ms CPU per packet (whole process, including start-up), "
                      << formatFixed(ffmpeg / seconds * 100, 2) << " % of one core\n";
        }
    }
    return 0;
}
