#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuDiagnostics/LineWriter.h"
#include "support/Eventually.h"

namespace HostPartsTest {

// An event-line printer over a temporary file that the test reads back.
class PrintedLines {
public:
    PrintedLines() : file_(std::tmpfile()), writer_(file_), printer_(writer_, &verbose_) {}
    ~PrintedLines() {
        if (file_) std::fclose(file_);
    }
    PrintedLines(const PrintedLines&) = delete;
    PrintedLines& operator=(const PrintedLines&) = delete;

    DidadivuDiagnostics::EventLinePrinter& printer() { return printer_; }
    DidadivuDiagnostics::CLIVerboseState& verbose() { return verbose_; }

    // Safe while other threads print: the stream's lock is held from the
    // rewind to the seek back to the end, so no line is written at the
    // start of the file meanwhile.
    std::vector<std::string> lines() const {
        ::flockfile(file_);
        std::fflush(file_);
        std::rewind(file_);
        std::vector<std::string> result;
        std::string current;
        for (int c = getc_unlocked(file_); c != EOF; c = getc_unlocked(file_)) {
            if (c == '\n') {
                result.push_back(current);
                current.clear();
            } else {
                current.push_back(static_cast<char>(c));
            }
        }
        std::fseek(file_, 0, SEEK_END);
        ::funlockfile(file_);
        return result;
    }

private:
    std::FILE* file_;
    DidadivuDiagnostics::CLIVerboseState verbose_;
    DidadivuDiagnostics::LineWriter writer_;
    DidadivuDiagnostics::EventLinePrinter printer_;
};

using TestSupport::eventually;

}  // namespace HostPartsTest
