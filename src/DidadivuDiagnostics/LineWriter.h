#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

namespace DidadivuDiagnostics {

// Writes whole lines to one stdio stream. Each line and its line feed go out
// in one locked write and are flushed at once, so lines written from several
// threads never interleave. standardOutput() and standardError() are the
// process-wide writers; tests make their own over a temporary file.
class LineWriter {
public:
    explicit LineWriter(std::FILE* stream) : stream_(stream) {}
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Appends a line feed to `line`. A write error (closed pipe) is ignored:
    // event lines are best effort and must never stop the program.
    void writeLine(std::string_view line);

    static LineWriter& standardOutput();
    static LineWriter& standardError();

private:
    std::FILE* stream_;
    std::mutex mutex_;
};

}  // namespace DidadivuDiagnostics
