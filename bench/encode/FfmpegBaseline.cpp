/*
 * Measures what the ffmpeg command line needs, in wall and CPU time, to encode raw BGRA pictures
 * to H.264. It starts ffmpeg with its stdin on a pipe, writes the pictures into that pipe, closes
 * it and waits for the exit. The close must come before the wait, because ffmpeg reads until the
 * end of its input. A failed step leaves `ran` false and puts the reason in `problem`.
 */
#include "FfmpegBaseline.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace {

// A pipe may accept just part of a buffer, so the loop moves on by what was taken; a write
// interrupted by a signal is tried again.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

FfmpegBaselineResult runFfmpegBaseline(int width, int height, int fps,
                                       const std::vector<std::vector<std::uint8_t>>& pictures, int frames) {
    FfmpegBaselineResult result;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string rate = std::to_string(fps);
    std::vector<std::string> args{
        "ffmpeg",    "-nostdin", "-hide_banner", "-loglevel", "error",   "-f",     "rawvideo", "-pix_fmt", "bgra",
        "-s",        size,       "-framerate",   rate,        "-i",      "pipe:0", "-c:v",     "libx264",  "-preset",
        "ultrafast", "-tune",    "zerolatency",  "-pix_fmt",  "yuv420p", "-f",     "h264",     "-y",       "/dev/null"};
    // The pointers lead into the strings of `args`, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps ffmpeg from inheriting the write end, which would hide the end of its
    // input; the copy on its stdin stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.problem = "pipe failed";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawnStatus = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    if (spawnStatus != 0) {
        ::close(pipeFds[1]);
        result.problem = std::string("ffmpeg could not be started: ") + std::strerror(spawnStatus);
        return result;
    }

    bool written = true;
    for (int i = 0; i < frames && written; ++i) {
        // The pictures repeat in turn: with 3 of them, frame 7 sends picture 1. The list must not
        // be empty.
        const auto& picture = pictures[static_cast<std::size_t>(i) % pictures.size()];
        written = writeAll(pipeFds[1], picture.data(), picture.size());
    }
    ::close(pipeFds[1]);

    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto end = std::chrono::steady_clock::now();
    if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.problem =
            "ffmpeg failed (exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
        return result;
    }
    result.ran = true;
    result.frames = frames;
    result.wallSeconds = std::chrono::duration<double>(end - start).count();
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return result;
}
