#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The same pictures through the ffmpeg command line users would run
// (libx264 ultrafast, zerolatency, yuv420p), fed raw over a pipe.
struct FfmpegBaselineResult {
    bool ran = false;
    std::string problem;
    int frames = 0;
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

FfmpegBaselineResult runFfmpegBaseline(int width, int height, int fps,
                                       const std::vector<std::vector<std::uint8_t>>& pictures, int frames);
