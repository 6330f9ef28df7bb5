/*
 * Builds the world in which the file service tests run: a throwaway home folder, a fake port, a
 * hand-moved clock and an event log that can be read back. A test lays out files, calls a handler
 * of the service and then looks at the replies and stream items the port recorded, the event lines
 * and the disk. Accepted downloads are answered from another thread, so a test waits for the
 * answer to its request id before it looks. Replies and event lines pile up during a test, which
 * is why helpers search them by id or by event.
 */
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuDiagnostics/LineWriter.h"
#include "DidadivuHost/files/FileService.h"
#include "fakes/FakeFileTransferPort.h"
#include "fakes/ManualClock.h"
#include "support/Eventually.h"

namespace FileTests {

namespace fs = std::filesystem;

// A private folder under the temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the final name over the six X in place, so it needs a writable string,
        // and path_ is taken only after the call succeeded.
        std::string pattern = (fs::temp_directory_path() / "didadivu-files-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // Gives the owner bits back to the top folder first, since a folder without write and
        // search permission cannot be emptied. Errors go to `ignored` because a destructor must
        // not throw.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    // A copy would delete the folder while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rest) const { return path_ + "/" + rest; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    // Replaces the content of an existing file. The stream closes on return, so a reader that
    // follows sees all the bytes.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, so comparing with "" does not prove that
// the file exists; use present() for that.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool present(const std::string& path) {
    // lstat looks at the name itself and not through a link, so a dangling link counts as present.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

inline std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    // With i * 131 alone the bytes would repeat every 256, and a chunk at offset 262144 would look
    // like the start of the file. The i / 7 term tells them apart: byte 0 is 0, while byte 262144
    // is 37449 & 0xFF = 73.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return bytes;
}

// Event lines written through a printer of its own.
class CapturedEvents {
public:
    CapturedEvents() : file_(std::tmpfile()), writer_(file_), printer_(writer_) {}
    ~CapturedEvents() { std::fclose(file_); }
    DidadivuDiagnostics::EventLinePrinter& printer() { return printer_; }
    std::vector<std::string> lines() {
        // Pushes buffered output out before the same stream is read. Reading starts at the front,
        // so each call returns the lines since the beginning and not just the new ones.
        std::fflush(file_);
        std::rewind(file_);
        std::vector<std::string> out;
        char buffer[65536];
        std::string current;
        std::size_t n;
        std::string all;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) all.append(buffer, n);
        // Puts the position back at the end, so that the next event line is appended instead of
        // written over an old one.
        std::fseek(file_, 0, SEEK_END);
        std::size_t start = 0;
        // A line counts once its newline is there: "a\nb" yields "a", and the unfinished "b" is
        // left for a later call.
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i] == '\n') {
                out.push_back(all.substr(start, i - start));
                start = i + 1;
            }
        }
        return out;
    }
    // Lines of one event.
    std::vector<std::string> linesOf(const std::string& event) {
        std::vector<std::string> out;
        for (const std::string& line : lines()) {
            if (nlohmann::json::parse(line)["event"] == event) out.push_back(line);
        }
        return out;
    }

private:
    // Members are initialised in this order: the writer needs the open file and the printer needs
    // the writer.
    std::FILE* file_;
    DidadivuDiagnostics::LineWriter writer_;
    DidadivuDiagnostics::EventLinePrinter printer_;
};

// A home folder with the usual subfolders, a data folder, the system's own
// (private) data, state and config folders and a service
// serving a fake connection (generation 1).
class FileServiceFixture : public ::testing::Test {
protected:
    FileServiceFixture() {
        fs::create_directories(home());
        for (const char* name : {"Desktop", "Documents", "Downloads"}) fs::create_directories(home() + "/" + name);
        fs::create_directories(dataHome());
    }

    std::string home() const { return root / "home"; }
    std::string dataHome() const { return root / "home/.local/share"; }
    // The host's own data and state folders.
    std::string privateDataFolder() const { return root / "home/.local/share/Didadivu"; }
    std::string privateStateFolder() const { return root / "home/.local/state/Didadivu"; }
    std::string privateConfigFolder() const { return root / "home/.config/Didadivu"; }

    // The clock is shared with the test, which can move the service's time. The empty sleep makes
    // waits return at once, and the fixed locale keeps sorting independent of the machine's
    // settings.
    DidadivuHost::Files::FileServiceEnvironment environment() {
        DidadivuHost::Files::FileServiceEnvironment env;
        env.homePath = home();
        env.dataHomePath = dataHome();
        env.clock = clock;
        env.sleep = [](std::chrono::milliseconds) {};
        env.collationLocale = "en_US";
        env.privateFolders = {privateDataFolder(), privateStateFolder(), privateConfigFolder()};
        return env;
    }

    DidadivuHost::Files::FileService& service() {
        // Built on the first call, so a test can arrange files and the port before. There is no
        // lock here: make that first call before starting threads that use the service.
        if (!service_)
            service_ = std::make_unique<DidadivuHost::Files::FileService>(port, events.printer(), environment());
        return *service_;
    }

    // Waits until the port has the reply that answers the request `id` last:
    // a listing or its error, an upload's begin, an operation's result, a
    // download's end (its FILE_TRANSFER_COMPLETE or error). Listings,
    // downloads and operations are answered from the service's queues.
    bool waitForAnswer(const Support::Uuid& id) {
        using T = DidadivuProtocol::ControlMessageType;
        // Searches the whole record, so an id used twice matches its old answer unless the port
        // was cleared in between. A download's begin falls to the default case and keeps the wait
        // going.
        return TestSupport::eventually(
            [&] {
                for (const auto& message : port.controls()) {
                    if (message.requestID() != id) continue;
                    switch (message.type()) {
                    case T::fileListResponse:
                    case T::fileListError:
                    case T::fileUploadBegin:
                    case T::fileTransferError:
                    case T::fileTransferComplete:
                    case T::fileOperationResult: return true;
                    default: break;
                    }
                }
                return false;
            },
            std::chrono::seconds(60));
    }

    // How many uploads the service keeps open, as a client finds out: new
    // uploads on connection `generation` (into a folder of their own) are
    // begun until one is refused for the limit. The client then gives the
    // probing uploads up, which removes their files, and the folder goes.
    std::size_t openUploads(std::uint64_t generation = 1) {
        using T = DidadivuProtocol::ControlMessageType;
        constexpr std::size_t limit = DidadivuHost::Files::FileUploadWriter::maxOpenUploads;
        fs::create_directories(home() + "/.probe");
        std::vector<Support::Uuid> begun;
        // With 3 uploads open and a limit of 16, 13 probes begin, the 14th is refused and the
        // result is 16 - 13 = 3. The probes leave replies and event lines, so check those of the
        // test before calling this.
        while (begun.size() <= limit) {
            Support::Uuid::Bytes bytes{};
            // The first byte keeps probe ids apart from the ids the tests use, and the last one
            // numbers them.
            bytes[0] = 0xEE;
            bytes[15] = static_cast<std::uint8_t>(begun.size());
            const Support::Uuid id(bytes);
            service().handleFileUploadRequest(
                DidadivuProtocol::ControlMessage({.type = T::fileUploadRequest,
                                                  .requestID = id,
                                                  .directoryPath = std::string("~/.probe"),
                                                  .fileName = std::string("probe"),
                                                  .totalBytes = 1}),
                generation);
            const DidadivuProtocol::ControlMessage reply = lastControl();
            if (reply.type() != T::fileUploadBegin) {
                EXPECT_EQ(reply.errorMessage(), "UPLOAD_FAILED: too many open uploads (at most 16)");
                break;
            }
            begun.push_back(id);
        }
        for (const Support::Uuid& id : begun) {
            service().handleUploadChunk({.transferID = id, .flags = DidadivuProtocol::FileChunkFlags::error},
                                        generation);
        }
        EXPECT_TRUE(fs::is_empty(home() + "/.probe"));
        fs::remove_all(home() + "/.probe");
        EXPECT_LE(begun.size(), limit) << "more uploads open than the limit";
        // More than `limit` probes would make the unsigned subtraction wrap to a huge number, so 0
        // is returned and the expectation above reports the failure.
        return begun.size() > limit ? 0 : limit - begun.size();
    }

    std::vector<DidadivuProtocol::ControlMessage> controls() { return port.controls(); }
    DidadivuProtocol::ControlMessage lastControl() {
        auto all = port.controls();
        // back() on an empty vector is undefined, whereas an exception fails the test with a
        // readable text.
        if (all.empty()) throw std::runtime_error("nothing was sent");
        return all.back();
    }

    TempFolder root;
    std::shared_ptr<Fakes::ManualClock> clock = std::make_shared<Fakes::ManualClock>();
    Fakes::FakeFileTransferPort port;
    CapturedEvents events;

private:
    // Declared last and so destroyed first, while the port, the events and the folder its work
    // refers to still exist.
    std::unique_ptr<DidadivuHost::Files::FileService> service_;
};

}  // namespace FileTests
