/*
 * Lets a test hand out a real line writer and afterwards look at what was printed, either as raw
 * text or by event name.
 */
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "DidadivuDiagnostics/LineWriter.h"

namespace StreamingTests {

// Event lines written to a temporary file, read back as JSON objects.
class CapturedLines {
public:
    CapturedLines() : file_(std::tmpfile()), writer_(file_) {}
    ~CapturedLines() { std::fclose(file_); }
    // A copy would close the same file twice.
    CapturedLines(const CapturedLines&) = delete;
    CapturedLines& operator=(const CapturedLines&) = delete;

    DidadivuDiagnostics::LineWriter& writer() { return writer_; }

    std::vector<std::string> raw() const {
        std::fflush(file_);
        std::rewind(file_);
        std::vector<std::string> lines;
        std::string pending;
        char buffer[8192];
        // A line longer than the buffer arrives in pieces and is joined in `pending`; an
        // unfinished last line is left out.
        while (std::fgets(buffer, sizeof buffer, file_) != nullptr) {
            pending += buffer;
            if (!pending.empty() && pending.back() == '\n') {
                pending.pop_back();
                lines.push_back(pending);
                pending.clear();
            }
        }
        // Returns to the end so that later lines are appended, not written over earlier ones.
        std::fseek(file_, 0, SEEK_END);
        return lines;
    }
    std::vector<nlohmann::json> named(const std::string& event) const {
        std::vector<nlohmann::json> matching;
        for (const auto& text : raw()) {
            // Throws on text that is not JSON, so a malformed line fails the test.
            auto line = nlohmann::json::parse(text);
            if (line.value("event", "") == event) matching.push_back(line);
        }
        return matching;
    }

private:
    std::FILE* file_;
    DidadivuDiagnostics::LineWriter writer_;
};

}  // namespace StreamingTests
