#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuDiagnostics/LineWriter.h"
#include "DidadivuHost/files/FileService.h"
#include "DidadivuHost/media/MonitorSelection.h"
#include "DidadivuHost/media/VideoConfiguration.h"
#include "DidadivuHost/media/VideoStreamer.h"
#include "DidadivuHost/pairing/PairingCoordinator.h"
#include "DidadivuHost/session/CLIStreamingSession.h"
#include "DidadivuHost/session/SessionStatistics.h"
#include "fakes/FakeDisplaySource.h"
#include "fakes/FakeSessionMedia.h"
#include "fakes/FakeSessionTransport.h"
#include "fakes/FakeTextClipboard.h"
#include "fakes/ManualClock.h"

namespace HostTests {

using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageFields;
using DidadivuProtocol::ControlMessageType;

inline ControlMessage message(ControlMessageType type, ControlMessageFields fields = {}) {
    fields.type = type;
    return ControlMessage(std::move(fields));
}

// Event lines written to a temporary file, read back as JSON objects.
class CapturedLines {
public:
    CapturedLines() : file_(std::tmpfile()), writer_(file_) {}
    ~CapturedLines() { std::fclose(file_); }

    DidadivuDiagnostics::LineWriter& writer() { return writer_; }

    // Read through a handle of its own: the session's threads go on writing
    // through file_ meanwhile, and a rewind of file_ would move their writes.
    // A line not yet ended is left for the next call.
    std::vector<nlohmann::json> all() const {
        std::vector<nlohmann::json> lines;
        std::FILE* reader = std::fopen(("/proc/self/fd/" + std::to_string(fileno(file_))).c_str(), "r");
        if (reader == nullptr) return lines;
        char buffer[8192];
        std::string pending;
        while (std::fgets(buffer, sizeof buffer, reader) != nullptr) {
            pending += buffer;
            if (!pending.empty() && pending.back() == '\n') {
                pending.pop_back();
                lines.push_back(nlohmann::json::parse(pending));
                pending.clear();
            }
        }
        std::fclose(reader);
        return lines;
    }
    std::vector<nlohmann::json> named(const std::string& event) const {
        std::vector<nlohmann::json> matching;
        for (auto& line : all()) {
            if (line.value("event", "") == event) matching.push_back(line);
        }
        return matching;
    }

private:
    std::FILE* file_;
    DidadivuDiagnostics::LineWriter writer_;
};

// A session over fakes: one 1920x1080 main display (identifier 100),
// virtual displays set by hand, a hand-moved clock.
class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override { makeSession(); }

    void makeSession(bool requirePairingApproval = false) {
        session.reset();
        DidadivuHost::Session::CLIStreamingSession::Dependencies dependencies{
            .server = transport,
            .verboseState = verbose,
            .printer = printer,
            .requirePairingApproval = requirePairingApproval,
            .expectedPin = std::nullopt,
            .trustStoreURL = {},
            .virtualDisplayIDsProvider =
                [this] {
                    std::lock_guard lock(virtualMutex);
                    return virtualIDs;
                },
            .displaySource = displays,
            .media = media.media(),
            .clipboard = clipboard,
            .clock = clock,
            .power = power(),
        };
        session = std::make_unique<DidadivuHost::Session::CLIStreamingSession>(std::move(dependencies));
    }

    virtual DidadivuHost::Session::DisconnectPowerActions::Hooks power() {
        DidadivuHost::Session::DisconnectPowerActions::Hooks hooks;
        hooks.lockScreenImmediate = [this] {
            ++locks;
            return true;
        };
        hooks.sleepDisplays = [this](bool alreadyLocked) { sleeps.push_back(alreadyLocked); };
        return hooks;
    }

    void setVirtualDisplays(std::vector<std::uint32_t> ids) {
        std::lock_guard lock(virtualMutex);
        virtualIDs = std::move(ids);
    }

    // The session takes on the next connection, as the transport's report
    // of a new connection does.
    void connectNewClient() { session->adoptConnection(session->connection().generation() + 1); }
    // Hands `m` to the session as the poll loop does, from the connection
    // served now, without waiting for the work it queues.
    void receive(const ControlMessage& m) { session->handle(m, session->connection().generation()); }
    // The same, then waits until the session is idle.
    void handle(const ControlMessage& m) {
        receive(m);
        session->waitUntilIdle();
    }

    void TearDown() override { session.reset(); }

    Fakes::FakeSessionTransport transport;
    DidadivuDiagnostics::CLIVerboseState verbose{true};
    CapturedLines lines;
    DidadivuDiagnostics::EventLinePrinter printer{lines.writer(), &verbose};
    std::shared_ptr<Fakes::FakeDisplaySource> displays = std::make_shared<Fakes::FakeDisplaySource>(
        std::vector<Platform::DisplayInfo>{Fakes::fakeDisplay(100, {0, 0, 1920, 1080}, true)});
    Fakes::FakeSessionMedia media;
    // Empty unless a test copies a text.
    std::shared_ptr<Fakes::FakeTextClipboard> clipboard = std::make_shared<Fakes::FakeTextClipboard>();
    std::shared_ptr<Fakes::ManualClock> clock = std::make_shared<Fakes::ManualClock>();
    std::mutex virtualMutex;
    std::vector<std::uint32_t> virtualIDs;
    int locks = 0;
    std::vector<bool> sleeps;
    std::unique_ptr<DidadivuHost::Session::CLIStreamingSession> session;
};

}  // namespace HostTests
