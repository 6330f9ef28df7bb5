#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuDiagnostics/LineWriter.h"
#include "support/Eventually.h"
#include "support/ScratchFiles.h"

namespace VirtualDisplayTesting {

using TestSupport::eventually;
using TestSupport::lines;
using TestSupport::readFile;
using TestSupport::writeFile;

// A folder of its own for one test, removed afterwards.
class TemporaryFolder : public TestSupport::TemporaryFolder {
public:
    TemporaryFolder() : TestSupport::TemporaryFolder("vd-test") {}
};

// Event lines written to a temporary file and read back.
class CapturedLines {
public:
    CapturedLines() : file_(std::tmpfile()), writer_(file_), printer_(writer_) {}
    ~CapturedLines() { std::fclose(file_); }
    DidadivuDiagnostics::EventLinePrinter& printer() { return printer_; }
    std::vector<std::string> lines() {
        std::fflush(file_);
        std::rewind(file_);
        std::string out;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
        std::fseek(file_, 0, SEEK_END);
        return VirtualDisplayTesting::lines(out);
    }

private:
    std::FILE* file_;
    DidadivuDiagnostics::LineWriter writer_;
    DidadivuDiagnostics::EventLinePrinter printer_;
};

// A shell script standing in for Ghostpane. Every start appends its
// arguments (one line, joined by spaces) to "starts" and writes them one per
// line to "args"; $state is the "--state-file" path and $start the number of
// this start from 1; on SIGTERM it appends its process id to "terminated" and
// exits 0. The body given by the test runs after that.
class FakeGhostpane {
public:
    explicit FakeGhostpane(const std::string& body) {
        stateFolder_ = folder_.path() / "state";
        std::filesystem::create_directory(stateFolder_);
        std::filesystem::permissions(stateFolder_, std::filesystem::perms::owner_all);
        const auto dir = folder_.path().string();
        writeFile(script(),
                  "#!/bin/sh\n"
                  "dir='" +
                      dir +
                      "'\n"
                      // The trap is in place before the start is recorded, so
                      // a test that waits for the start may signal at once.
                      "trap 'echo $$ >> \"$dir/terminated\"; exit 0' TERM\n"
                      "echo \"$*\" >> \"$dir/starts\"\n"
                      "printf '%s\\n' \"$@\" > \"$dir/args\"\n"
                      "start=$(wc -l < \"$dir/starts\")\n"
                      "state=\n"
                      "while [ $# -gt 0 ]; do [ \"$1\" = --state-file ] && state=$2; shift; done\n"
                      "write_state() { printf \"$1\" > \"$state.tmp\" && mv \"$state.tmp\" \"$state\"; }\n" +
                      body + "\n");
        ::chmod(script().c_str(), 0755);
    }

    // Keeps the fake alive until it is signalled.
    static constexpr const char* stayAlive = "while :; do sleep 0.02; done";

    std::filesystem::path script() const { return folder_.path() / "Ghostpane"; }
    const std::filesystem::path& stateFolder() const { return stateFolder_; }
    std::vector<std::string> starts() const { return lines(readFile(folder_.path() / "starts")); }
    std::vector<std::string> lastArguments() const { return lines(readFile(folder_.path() / "args")); }
    std::vector<std::string> terminated() const { return lines(readFile(folder_.path() / "terminated")); }
    bool stateFolderEmpty() const { return std::filesystem::is_empty(stateFolder_); }

private:
    TemporaryFolder folder_;
    std::filesystem::path stateFolder_;
};

}  // namespace VirtualDisplayTesting
