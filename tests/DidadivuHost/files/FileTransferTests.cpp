/*
 * Sends list, download and upload requests to the file service and compares its replies, stream
 * items, event lines and files on disk with exact expectations. Upload steps and refused downloads
 * are answered inside the call, while accepted downloads run on a queue and have to be waited for.
 * To catch the queue in a known state, tests block it inside the port's open hook, change the
 * current connection and then let it go on. Idle times come from the manual clock, so no test
 * sleeps through them. The closing test checks the port adapter alone, against a stub that logs
 * the calls reaching it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "DidadivuProtocol/ControlMessage.h"
#include "FileTestSupport.h"

using namespace DidadivuProtocol;
using FileTests::FileServiceFixture;
using FileTests::patternBytes;
using FileTests::present;
using FileTests::readFile;
using FileTests::writeFile;
using StreamKind = Fakes::FakeFileTransferPort::StreamItem::Kind;
namespace fs = std::filesystem;

namespace {

// GCC says so with __SANITIZE_ADDRESS__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
// Needs a branch of its own, because a compiler without __has_feature could not parse this
// expression. Clang turns it into 1 or 0.
constexpr bool underAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool underAddressSanitizer = false;
#endif

// The parse result is dereferenced unchecked, so the text must be a valid UUID.
const Support::Uuid requestA = *Support::Uuid::parse("AAAAAAAA-0000-4000-8000-000000000001");
const Support::Uuid requestB = *Support::Uuid::parse("BBBBBBBB-0000-4000-8000-000000000002");

// The last two bytes hold n, so ids differ for 0 to 65535: 300 gives 1 and 44. The first byte
// keeps them apart from requestA, requestB and the fixture's probes.
Support::Uuid numbered(int n) {
    Support::Uuid::Bytes bytes{};
    bytes[0] = 0xC0;
    bytes[15] = static_cast<std::uint8_t>(n);
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    return Support::Uuid(bytes);
}

// The path goes out as written, with its tilde. Replies are compared with the expanded path, so
// the expansion is under test as well.
ControlMessage listRequest(const std::string& path, Support::Uuid id = requestA) {
    return ControlMessage({.type = ControlMessageType::fileListRequest, .requestID = id, .directoryPath = path});
}

ControlMessage downloadRequest(const std::string& path, Support::Uuid id = requestA) {
    return ControlMessage({.type = ControlMessageType::fileDownloadRequest, .requestID = id, .filePath = path});
}

// `total` is just the announced size. Nothing ties it to the bytes sent later, which lets tests
// announce too much, too little or an impossible amount.
ControlMessage uploadRequest(const std::string& folder, const std::string& name, std::uint64_t total,
                             Support::Uuid id = requestA) {
    return ControlMessage({.type = ControlMessageType::fileUploadRequest,
                           .requestID = id,
                           .directoryPath = folder,
                           .fileName = name,
                           .totalBytes = total});
}

// offset and totalLength keep their defaults even in later chunks, so the upload tests rest on the
// order in which chunks arrive.
FileChunk chunk(Support::Uuid id, const std::string& bytes, FileChunkFlags flags = {}) {
    return FileChunk{.transferID = id, .flags = flags, .payload = Support::Bytes(bytes.begin(), bytes.end())};
}

// The second number in statm is the resident size in pages: 100 pages of 4096 bytes are 409600
// bytes. Where /proc does not exist the result is 0.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// ---------------------------------------------------------------- listings

class FileListRequestTest : public FileServiceFixture {};

TEST_F(FileListRequestTest, ListsTheHomeFolderForTilde) {
    writeFile(home() + "/notes.txt", "abc");
    service().handleFileListRequest(listRequest("~"), 1);
    ASSERT_TRUE(waitForAnswer(requestA));
    const ControlMessage reply = lastControl();
    ASSERT_EQ(reply.type(), ControlMessageType::fileListResponse);
    EXPECT_EQ(reply.requestID(), requestA);
    EXPECT_EQ(reply.directoryPath(), home());
    std::vector<std::string> names;
    for (const FileEntry& entry : *reply.fileEntries()) names.push_back(entry.name);
    // .local is there because the fixture creates the data folder inside the home folder, so this
    // also shows that hidden names are listed. The vectors are compared in order, which checks the
    // sorting.
    EXPECT_EQ(names, (std::vector<std::string>{".local", "Desktop", "Documents", "Downloads", "notes.txt"}));
    EXPECT_FALSE(reply.errorMessage().has_value());
}

TEST_F(FileListRequestTest, ErrorsCarryExactTexts) {
    // The link lies inside the home folder but leads out of it. The request is blocked for its
    // target, while the text names the link's own path.
    fs::create_symlink("/usr/share", home() + "/share");
    // The two texts are kept apart because they differ for a missing folder: the client is told
    // the path and the reason, the event line carries the reason alone.
    struct Case {
        std::string request;
        std::string clientMessage;
        std::string lineMessage;
    };
    const std::string missing = home() + "/missing";
    const std::vector<Case> cases = {
        {"/etc", "listing blocked for protected system path: /etc", "listing blocked for protected system path: /etc"},
        {"/", "listing blocked for protected system path: /", "listing blocked for protected system path: /"},
        {"~/share", "listing blocked for protected system path: " + home() + "/share",
         "listing blocked for protected system path: " + home() + "/share"},
        {"relative", "listing blocked for protected system path: relative",
         "listing blocked for protected system path: relative"},
        {"~/missing", "cannot list " + missing + ": No such file or directory", "No such file or directory"},
    };
    for (const Case& c : cases) {
        // The cases share one request id, so without clearing, a missing reply would go unnoticed
        // and the previous case's reply would be checked instead.
        port.clear();
        service().handleFileListRequest(listRequest(c.request), 1);
        const ControlMessage reply = lastControl();
        EXPECT_EQ(reply.type(), ControlMessageType::fileListError) << c.request;
        EXPECT_EQ(reply.errorMessage(), c.clientMessage);
        EXPECT_EQ(reply.requestID(), requestA);
        const auto line = nlohmann::json::parse(events.lines().back());
        EXPECT_EQ(line["event"], "didadivu_file_list_failed");
        EXPECT_EQ(line["message"], c.lineMessage);
    }
}

TEST_F(FileListRequestTest, ListingTooLargeForOneControlFrameFails) {
    const std::string folder = home() + "/big";
    fs::create_directories(folder);
    // Names of 241 to 244 bytes stay within the usual 255-byte limit for a file name. Together the
    // 4200 names take 1,023,690 bytes, before anything else that the response says about each
    // entry.
    for (int i = 0; i < 4200; ++i) writeFile(folder + "/" + std::to_string(i) + std::string(240, 'n'), "");
    service().handleFileListRequest(listRequest(folder), 1);
    const ControlMessage reply = lastControl();
    ASSERT_EQ(reply.type(), ControlMessageType::fileListError);
    // rfind with position 0 matches at the start only, so this is a prefix test. The byte count
    // that follows in the text is left open.
    EXPECT_EQ(reply.errorMessage()->rfind("cannot list " + folder + ": directory listing response of ", 0), 0u)
        << *reply.errorMessage();
}

// ---------------------------------------------------------------- downloads

class FileDownloadTest : public FileServiceFixture {};

TEST_F(FileDownloadTest, StreamsFilesByteExactWithEndFlags) {
    struct Case {
        std::size_t size;
        std::vector<std::pair<std::uint64_t, std::size_t>> chunks;  // offset, length
    };
    // The sizes sit around the chunk length of 262144. An empty file still gets one empty chunk,
    // which carries the end flag; an exact multiple gets no extra empty chunk; 600000 leaves
    // 600000 - 2 * 262144 = 75712 bytes for the third.
    const std::vector<Case> cases = {
        {0, {{0, 0}}},
        {262144, {{0, 262144}}},
        {262145, {{0, 262144}, {262144, 1}}},
        {600000, {{0, 262144}, {262144, 262144}, {524288, 75712}}},
    };
    std::uint64_t generation = 1;
    // Event lines add up over the cases, so the wait compares with a running count: the third case
    // goes on when three completed lines exist.
    std::size_t ended = 0;
    for (const Case& c : cases) {
        // A fresh generation for each case makes the service open the stream and send the tag
        // again, which the checks of the first two stream items rely on.
        ++generation;
        port.setCurrent(generation);  // a new connection starts without a file stream
        port.clear();
        const std::string path = home() + "/Downloads/file" + std::to_string(c.size) + ".bin";
        const std::string bytes = patternBytes(c.size);
        writeFile(path, bytes);
        service().handleFileDownloadRequest(downloadRequest("~/Downloads/file" + std::to_string(c.size) + ".bin"),
                                            generation);
        // The line of its end follows the download's last reply.
        ASSERT_TRUE(TestSupport::eventually(
            [&] { return events.linesOf("didadivu_file_download_completed").size() == ended + 1; }));
        ++ended;

        const auto sent = controls();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].type(), ControlMessageType::fileDownloadBegin);
        EXPECT_EQ(sent[0].requestID(), requestA);
        EXPECT_EQ(sent[0].filePath(), path);
        EXPECT_EQ(sent[0].totalBytes(), c.size);
        EXPECT_EQ(sent[0].direction(), "download");
        EXPECT_EQ(sent[1].type(), ControlMessageType::fileTransferComplete);
        EXPECT_EQ(sent[1].bytesTransferred(), c.size);
        EXPECT_EQ(sent[1].transferStatus(), "ok");

        const auto stream = port.stream();
        // One open, one tag and the chunks: 5 items for 600000 bytes. This has to be an ASSERT,
        // because the loop below indexes the stream by these counts.
        ASSERT_EQ(stream.size(), 2 + c.chunks.size()) << c.size;
        EXPECT_EQ(stream[0].kind, StreamKind::open);
        EXPECT_EQ(stream[1].kind, StreamKind::tag);
        EXPECT_EQ(stream[1].tag, 2);
        std::string received;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const FileChunk& piece = stream[2 + i].chunk;
            EXPECT_EQ(piece.transferID, requestA);
            EXPECT_EQ(piece.offset, c.chunks[i].first);
            EXPECT_EQ(piece.payload.size(), c.chunks[i].second);
            EXPECT_EQ(piece.totalLength, c.size);
            // The end flag belongs to the last chunk alone. For 262145 bytes that is the one-byte
            // chunk at index 1, and the full chunk before it must not carry it.
            EXPECT_EQ(piece.flags.contains(FileChunkFlags::endOfFile), i + 1 == c.chunks.size()) << c.size << " " << i;
            EXPECT_FALSE(piece.flags.contains(FileChunkFlags::error));
            received.append(piece.payload.begin(), piece.payload.end());
        }
        EXPECT_EQ(received, bytes);
        const auto lines = events.lines();
        ASSERT_GE(lines.size(), 2u);
        // Comparing the whole line fixes the order of the keys and the fact that byte counts are
        // written as strings. Completion is the newest line, so the start is the one before it.
        EXPECT_EQ(lines[lines.size() - 2], R"({"event":"didadivu_file_download_started","transfer_id":")" +
                                               requestA.string() + R"(","path":")" + path + R"(","total_bytes":")" +
                                               std::to_string(c.size) + R"("})");
        EXPECT_EQ(lines.back(), R"({"event":"didadivu_file_download_completed","transfer_id":")" + requestA.string() +
                                    R"(","bytes":")" + std::to_string(c.size) + R"("})");
    }
}

TEST_F(FileDownloadTest, SecondDownloadSharesTheStreamWithoutATag) {
    writeFile(home() + "/a", "first");
    writeFile(home() + "/b", "second");
    service().handleFileDownloadRequest(downloadRequest("~/a", requestA), 1);
    // Asked without waiting for the first. The queue works in order, so once requestB is answered
    // requestA is finished too and the stream record is complete.
    service().handleFileDownloadRequest(downloadRequest("~/b", requestB), 1);
    ASSERT_TRUE(waitForAnswer(requestB));
    std::vector<StreamKind> kinds;
    for (const auto& item : port.stream()) kinds.push_back(item.kind);
    EXPECT_EQ(kinds,
              (std::vector<StreamKind>{StreamKind::open, StreamKind::tag, StreamKind::chunk, StreamKind::chunk}));
    EXPECT_EQ(port.stream()[3].chunk.transferID, requestB);
}

TEST_F(FileDownloadTest, RefusesWhatIsNotAReadableRegularFileInReach) {
    fs::create_directories(home() + "/folder");
    fs::create_symlink("/etc/hostname", home() + "/hostLink");
    // A plain blocking open of a pipe without a writer would hang, so this case also shows that
    // the refusal does not wait for one.
    ASSERT_EQ(::mkfifo((home() + "/pipe").c_str(), 0600), 0);
    struct Case {
        std::string request;
        std::string error;
    };
    // Paths outside the home folder, a link leading out of it and a relative path share one code
    // and text. Inside the home folder the answer is more precise: missing files and things that
    // are not regular files have codes of their own.
    const std::vector<Case> cases = {
        {"/etc/passwd", "UNREADABLE: file is not readable: /etc/passwd"},
        {"/dev/zero", "UNREADABLE: file is not readable: /dev/zero"},
        {"/proc/self/environ", "UNREADABLE: file is not readable: /proc/self/environ"},
        {"~/hostLink", "UNREADABLE: file is not readable: " + home() + "/hostLink"},
        {"~/missing", "NOT_FOUND: file not found: " + home() + "/missing"},
        {"~/folder", "IS_DIRECTORY: not a regular file: " + home() + "/folder"},
        {"~/pipe", "IS_DIRECTORY: not a regular file: " + home() + "/pipe"},
        {"some/relative", "UNREADABLE: file is not readable: some/relative"},
    };
    for (const Case& c : cases) {
        port.clear();
        service().handleFileDownloadRequest(downloadRequest(c.request), 1);
        const auto sent = controls();
        // Read without waiting, since a refusal is sent before the handler returns. One message
        // means that no begin was sent ahead of the error.
        ASSERT_EQ(sent.size(), 1u) << c.request;
        EXPECT_EQ(sent[0].type(), ControlMessageType::fileTransferError);
        EXPECT_EQ(sent[0].requestID(), requestA);
        EXPECT_EQ(sent[0].errorMessage(), c.error);
        // The code travels as the front part of the message and not in the field made for it. The
        // event line holds the two parts separately, and joined with ": " they must give the
        // client's text.
        EXPECT_FALSE(sent[0].transferCode().has_value());
        const auto line = nlohmann::json::parse(events.lines().back());
        EXPECT_EQ(line["event"], "didadivu_file_transfer_error");
        EXPECT_EQ(line["transfer_id"], requestA.string());
        EXPECT_EQ(c.error, line["code"].get<std::string>() + ": " + line["message"].get<std::string>());
    }
    // None of them queued anything: a download queued after them has the
    // stream to itself.
    writeFile(home() + "/after", "after");
    service().handleFileDownloadRequest(downloadRequest("~/after", requestB), 1);
    ASSERT_TRUE(waitForAnswer(requestB));
    const auto stream = port.stream();
    std::vector<StreamKind> kinds;
    for (const auto& item : stream) kinds.push_back(item.kind);
    ASSERT_EQ(kinds, (std::vector<StreamKind>{StreamKind::open, StreamKind::tag, StreamKind::chunk}));
    EXPECT_EQ(stream[2].chunk.transferID, requestB);
}

TEST_F(FileDownloadTest, StreamFailuresEndTheDownloadWithTheirCodes) {
    writeFile(home() + "/big.bin", patternBytes(600000));
    struct Case {
        std::function<void()> arrange;
        std::string error;
    };
    // Each entry breaks the port at a different step: opening, becoming ready, and sending. The
    // last one lets a chunk through first, and 600000 bytes need three, so it strikes in the
    // middle of a transfer.
    const std::vector<Case> cases = {
        {[&] { port.setOpenFails(true); }, "STREAM_OPEN: connection is not established yet"},
        {[&] { port.setFileStreamBecomesReady(false); }, "STREAM_NOT_READY: file stream did not become ready"},
        {[&] { port.failChunksAfter(1); }, "SEND_FAILED: stream reset by peer"},
    };
    std::uint64_t generation = 10;
    for (const Case& c : cases) {
        // A new generation has no stream yet, so the download must go through opening again and
        // meets the failure arranged for it.
        port.setCurrent(++generation);
        // Undoes the switches of the case before; arrange() has to come after this, or its setting
        // would be wiped out.
        port.setOpenFails(false);
        port.setFileStreamBecomesReady(true);
        port.clear();
        c.arrange();
        service().handleFileDownloadRequest(downloadRequest("~/big.bin"), generation);
        ASSERT_TRUE(waitForAnswer(requestA));
        const ControlMessage reply = lastControl();
        EXPECT_EQ(reply.type(), ControlMessageType::fileTransferError);
        EXPECT_EQ(reply.errorMessage(), c.error);
    }
}

TEST_F(FileDownloadTest, StopsAtTheAnnouncedSizeWhenTheFileGrows) {
    const std::string path = home() + "/growing.log";
    writeFile(path, std::string(100, 'a'));
    // The hook adds 50 bytes when the stream opens, by which time the service has settled on 100.
    // Reading to the end of the file would send 150 bytes against an announced 100, and the
    // client's count would not add up.
    port.setOnOpen([&] { std::ofstream(path, std::ios::app) << std::string(50, 'b'); });
    service().handleFileDownloadRequest(downloadRequest("~/growing.log"), 1);
    ASSERT_TRUE(waitForAnswer(requestA));
    const auto stream = port.stream();
    ASSERT_EQ(stream.size(), 3u);
    EXPECT_EQ(stream[2].chunk.payload.size(), 100u);
    EXPECT_TRUE(stream[2].chunk.flags.contains(FileChunkFlags::endOfFile));
    EXPECT_EQ(lastControl().bytesTransferred(), 100u);
}

TEST_F(FileDownloadTest, LargeDownloadKeepsMemoryFlat) {
    if (underAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer keeps freed buffers in quarantine, so resident memory says nothing here";
    }
    const std::string path = home() + "/huge.bin";
    // 1 GiB makes 4096 chunks of 262144 bytes, so a download that held on to its buffers would
    // stand out clearly.
    constexpr std::uint64_t size = 1ULL << 30;
    { std::ofstream create(path); }
    // resize_file needs an existing file, hence the empty one created just before.
    fs::resize_file(path, size);  // sparse: costs no disk
    // The port would otherwise record the payloads itself, and the measurement would show the
    // test's memory instead of the service's. The bytes are still counted.
    port.setKeepChunks(false);
    const std::size_t before = residentBytes();
    service().handleFileDownloadRequest(downloadRequest("~/huge.bin"), 1);
    ASSERT_TRUE(waitForAnswer(requestA));
    const std::size_t after = residentBytes();
    EXPECT_EQ(port.chunkBytes(), size);
    EXPECT_EQ(lastControl().bytesTransferred(), size);
    // The allowance is 32 MiB, as much as 128 chunks. It is added to `before` because resident
    // memory may also shrink, and an unsigned difference would then wrap; the message subtracts
    // only after a failure, when `after` is the larger.
    EXPECT_LT(after, before + (32u << 20)) << "resident memory grew by " << (after - before) << " bytes";
}

TEST_F(FileDownloadTest, QueuedWorkOfAReplacedConnectionIsDropped) {
    writeFile(home() + "/a", "a");
    writeFile(home() + "/b", "b");
    writeFile(home() + "/Desktop/keep.txt", "keep");
    // Two signals in opposite directions: `entered` tells the test that the queue is inside the
    // hook, `release` lets the queue go on. The hook holds its own copy of the shared future.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    port.setOnOpen([&, released] {
        entered.set_value();
        released.wait();
    });
    service().handleFileDownloadRequest(downloadRequest("~/a", requestA), 1);
    entered.get_future().wait();  // the file-transfer queue is busy with the first download
    // Taken away before more work is queued: a second run of the hook would set `entered` twice,
    // and a promise throws on that.
    port.setOnOpen({});
    service().handleFileDownloadRequest(downloadRequest("~/b", requestB), 1);
    service().handleFileOperationRequest(
        ControlMessage({.type = ControlMessageType::fileOperationRequest,
                        .requestID = numbered(7),
                        .fileOperation = FileOperation::delete_,
                        .sourcePaths = std::vector<std::string>{"~/Desktop/keep.txt"}}),
        1);
    // The connection has to change before the release. The other way round, the queue could serve
    // the waiting work while generation 1 is still current.
    port.setCurrent(2);
    release.set_value();
    // The operation, queued last, is dropped with its line.
    ASSERT_TRUE(TestSupport::eventually([&] { return !events.linesOf("didadivu_file_operation_failed").empty(); }));
    EXPECT_TRUE(present(home() + "/Desktop/keep.txt"));
    // The wait above ended with the last queued item, so no chunk can follow later. Neither the
    // download held in its opening nor the one behind it may have sent its content.
    for (const auto& item : port.stream()) EXPECT_NE(item.kind, StreamKind::chunk);
    EXPECT_EQ(events.linesOf("didadivu_file_operation_failed").size(), 1u);
}

TEST_F(FileDownloadTest, QueuedTransfersAreBounded) {
    writeFile(home() + "/a", "a");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    port.setOnOpen([&, released] {
        entered.set_value();
        released.wait();
    });
    service().handleFileDownloadRequest(downloadRequest("~/a", numbered(1)), 1);
    entered.get_future().wait();
    port.setOnOpen({});
    // The held download and these 63 make 64, which is the number accepted. The 65th is refused
    // inside the call, so its reply can be read although the queue stands still.
    for (int i = 2; i <= 64; ++i) service().handleFileDownloadRequest(downloadRequest("~/a", numbered(i)), 1);
    service().handleFileDownloadRequest(downloadRequest("~/a", numbered(65)), 1);
    EXPECT_EQ(lastControl().errorMessage(), "BUSY: too many queued file transfers");
    // Operations share the same bound, but the refusal has another form: an operation result with
    // status "error" and a text without a code in front.
    service().handleFileOperationRequest(ControlMessage({.type = ControlMessageType::fileOperationRequest,
                                                         .requestID = numbered(66),
                                                         .fileOperation = FileOperation::createDirectory,
                                                         .destinationPath = std::string("~"),
                                                         .newName = std::string("x")}),
                                         1);
    EXPECT_EQ(lastControl().type(), ControlMessageType::fileOperationResult);
    EXPECT_EQ(lastControl().transferStatus(), "error");
    EXPECT_EQ(lastControl().errorMessage(), "too many queued file operations");
    release.set_value();
    const auto completedDownloads = [&] {
        std::size_t completed = 0;
        // The comparison adds 1 for a completion and 0 for other messages.
        for (const auto& message : controls()) completed += message.type() == ControlMessageType::fileTransferComplete;
        return completed;
    };
    ASSERT_TRUE(TestSupport::eventually([&] { return completedDownloads() >= 64; }));
    // The wait accepts 64 or more, so this exact check would catch a refused request that ran
    // after all.
    EXPECT_EQ(completedDownloads(), 64u);
    // Room again once the queue has drained.
    service().handleFileDownloadRequest(downloadRequest("~/a", numbered(67)), 1);
    ASSERT_TRUE(waitForAnswer(numbered(67)));
    EXPECT_EQ(lastControl().type(), ControlMessageType::fileTransferComplete);
}

// ---------------------------------------------------------------- uploads

class FileUploadTest : public FileServiceFixture {
protected:
    std::string downloads() const { return home() + "/Downloads"; }
};

TEST_F(FileUploadTest, WritesChunksAndAvoidsNameClashes) {
    writeFile(downloads() + "/report.txt", "old");
    // The client sends a name with folders in it. Just the last part is used, and as report.txt is
    // taken, a number goes in before the extension.
    service().handleFileUploadRequest(uploadRequest("~/Downloads", "some/folder/report.txt", 11), 1);
    const std::string destination = downloads() + "/report (1).txt";
    const ControlMessage begin = lastControl();
    EXPECT_EQ(begin.type(), ControlMessageType::fileUploadBegin);
    EXPECT_EQ(begin.requestID(), requestA);
    EXPECT_EQ(begin.filePath(), destination);
    EXPECT_EQ(begin.totalBytes(), 11u);
    EXPECT_EQ(begin.direction(), "upload");

    service().handleUploadChunk(chunk(requestA, "hello "), 1);
    service().handleUploadChunk(chunk(requestA, "world", FileChunkFlags::endOfFile), 1);
    // No wait is needed: the last chunk is written and the upload completed before the handler
    // returns.
    EXPECT_EQ(readFile(destination), "hello world");
    EXPECT_EQ(readFile(downloads() + "/report.txt"), "old");
    const ControlMessage complete = lastControl();
    EXPECT_EQ(complete.type(), ControlMessageType::fileTransferComplete);
    EXPECT_EQ(complete.bytesTransferred(), 11u);
    EXPECT_EQ(complete.transferStatus(), "ok");
    const auto lines = events.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], R"({"event":"didadivu_file_upload_started","transfer_id":")" + requestA.string() +
                            R"(","path":")" + destination + R"(","total_bytes":"11"})");
    EXPECT_EQ(lines[1], R"({"event":"didadivu_file_upload_completed","transfer_id":")" + requestA.string() +
                            R"(","path":")" + destination + R"(","bytes":"11"})");
    EXPECT_EQ(openUploads(), 0u);
}

TEST_F(FileUploadTest, EmptyUploadCompletesWithAnEmptyEndChunk) {
    service().handleFileUploadRequest(uploadRequest("~/Downloads", "empty.dat", 0), 1);
    service().handleUploadChunk(chunk(requestA, "", FileChunkFlags::endOfFile), 1);
    // Needed next to the content check, because a missing file would also read as an empty string.
    EXPECT_TRUE(present(downloads() + "/empty.dat"));
    EXPECT_EQ(readFile(downloads() + "/empty.dat"), "");
    EXPECT_EQ(lastControl().type(), ControlMessageType::fileTransferComplete);
    EXPECT_EQ(lastControl().bytesTransferred(), 0u);
}

TEST_F(FileUploadTest, RefusedRequestsLeaveNothingBehind) {
    // The link may be made before its target, since creating a link does not look at what it
    // points to. The folder exists by the time the requests are sent.
    fs::create_symlink(root / "outside", home() + "/outsideLink");
    fs::create_directories(root / "outside");
    writeFile(home() + "/plain", "");
    struct Case {
        std::string folder;
        std::string name;
        std::uint64_t total;
        std::string error;
    };
    // The missing folder under /etc answers READ_ONLY and not NO_SUCH_DIR, so the place is judged
    // before its existence. The two sizes at the top of the 64-bit range guard the space check
    // against overflow: adding 1 to the largest value gives 0, which would seem to fit on the
    // disk.
    const std::vector<Case> cases = {
        {"~/Downloads", "/", 1, "INVALID_NAME: invalid file name: /"},
        {"~/Downloads", "   ", 1, "INVALID_NAME: invalid file name:    "},
        {"/tmp", "x.txt", 1, "READ_ONLY: 홈 폴더 밖은 읽기 전용입니다: /tmp"},
        {"/etc/no-such-folder", "x.txt", 1, "READ_ONLY: 홈 폴더 밖은 읽기 전용입니다: /etc/no-such-folder"},
        {"~/outsideLink", "x.txt", 1, "READ_ONLY: 홈 폴더 밖은 읽기 전용입니다: " + home() + "/outsideLink"},
        {"~/missing", "x.txt", 1, "NO_SUCH_DIR: no such directory: " + home() + "/missing"},
        {"~/plain", "x.txt", 1, "NO_SUCH_DIR: no such directory: " + home() + "/plain"},
        {"~/Downloads", "x.txt", std::numeric_limits<std::uint64_t>::max(), "NO_SPACE: 디스크 여유 공간이 부족합니다"},
        {"~/Downloads", "x.txt", std::numeric_limits<std::uint64_t>::max() - 1000000000ULL,
         "NO_SPACE: 디스크 여유 공간이 부족합니다"},
    };
    for (const Case& c : cases) {
        port.clear();
        service().handleFileUploadRequest(uploadRequest(c.folder, c.name, c.total), 1);
        const auto sent = controls();
        ASSERT_EQ(sent.size(), 1u) << c.folder << " " << c.name;
        EXPECT_EQ(sent[0].type(), ControlMessageType::fileTransferError);
        EXPECT_EQ(sent[0].errorMessage(), c.error);
        const auto line = nlohmann::json::parse(events.lines().back());
        EXPECT_EQ(line["event"], "didadivu_file_transfer_error");
        EXPECT_EQ(c.error, line["code"].get<std::string>() + ": " + line["message"].get<std::string>());
    }
    EXPECT_TRUE(fs::is_empty(downloads()));
    // Nothing arrived through the link either, so the request was refused for where the link leads
    // and not just for its name.
    EXPECT_TRUE(fs::is_empty(root / "outside"));
    EXPECT_EQ(openUploads(), 0u);
}

TEST_F(FileUploadTest, FailuresDeleteThePartialFile) {
    struct Case {
        std::uint64_t total;
        std::vector<std::pair<std::string, FileChunkFlags>> chunks;
        std::string error;
    };
    // Too few bytes show at the end chunk, while too many fail at once: "hello" against 4 needs no
    // end flag. The count includes the chunk that went over, as in 3 + 2 = 5 of 4. With the error
    // flag the abort is what gets reported, whatever the sizes are.
    const std::vector<Case> cases = {
        {20, {{"0123456789", {}}, {"", FileChunkFlags::endOfFile}}, "UPLOAD_FAILED: size mismatch: got 10 of 20"},
        {20, {{"0123456789", FileChunkFlags::endOfFile}}, "UPLOAD_FAILED: size mismatch: got 10 of 20"},
        {4, {{"hello", {}}}, "UPLOAD_FAILED: size mismatch: got 5 of 4"},
        {4, {{"hel", {}}, {"lo", FileChunkFlags::endOfFile}}, "UPLOAD_FAILED: size mismatch: got 5 of 4"},
        {0, {{"x", {}}}, "UPLOAD_FAILED: size mismatch: got 1 of 0"},
        {10, {{"abc", {}}, {"def", FileChunkFlags::error}}, "UPLOAD_FAILED: client aborted the transfer"},
    };
    int n = 0;
    for (const Case& c : cases) {
        port.clear();
        const Support::Uuid id = numbered(++n);
        service().handleFileUploadRequest(uploadRequest("~/Downloads", "part.bin", c.total, id), 1);
        // The begin reply names the file that was really created. It must be read now, as the
        // failure that follows becomes the last reply and the file is gone.
        const std::string destination = *lastControl().filePath();
        for (const auto& [bytes, flags] : c.chunks) service().handleUploadChunk(chunk(id, bytes, flags), 1);
        EXPECT_FALSE(present(destination)) << c.error;
        const ControlMessage reply = lastControl();
        EXPECT_EQ(reply.type(), ControlMessageType::fileTransferError);
        EXPECT_EQ(reply.requestID(), id);
        EXPECT_EQ(reply.errorMessage(), c.error);
        // Later chunks of the failed upload are dropped without a reply.
        const std::size_t sentBefore = controls().size();
        service().handleUploadChunk(chunk(id, "late", FileChunkFlags::endOfFile), 1);
        EXPECT_EQ(controls().size(), sentBefore);
    }
    EXPECT_TRUE(fs::is_empty(downloads()));
    EXPECT_EQ(openUploads(), 0u);
}

TEST_F(FileUploadTest, AtMostSixteenUploadsAreOpen) {
    for (int i = 1; i <= 16; ++i) {
        service().handleFileUploadRequest(uploadRequest("~/Downloads", "f.bin", 5, numbered(i)), 1);
        ASSERT_EQ(lastControl().type(), ControlMessageType::fileUploadBegin) << i;
    }
    service().handleFileUploadRequest(uploadRequest("~/Downloads", "f.bin", 5, numbered(17)), 1);
    EXPECT_EQ(lastControl().errorMessage(), "UPLOAD_FAILED: too many open uploads (at most 16)");
    // With 16 uploads open the very first probe is refused, so the result is 16 - 0.
    EXPECT_EQ(openUploads(), 16u);
    // The uploads asked for the same name and got a file each. The count stays at 16, so the
    // refused seventeenth created none.
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads()), fs::directory_iterator()), 16);
    // One finishing makes room again.
    service().handleUploadChunk(chunk(numbered(1), "12345", FileChunkFlags::endOfFile), 1);
    // The id refused above is used again, so a refusal must not leave the id marked as taken.
    service().handleFileUploadRequest(uploadRequest("~/Downloads", "f.bin", 5, numbered(17)), 1);
    EXPECT_EQ(lastControl().type(), ControlMessageType::fileUploadBegin);
}

TEST_F(FileUploadTest, DisconnectAbortsEveryOpenUpload) {
    service().handleFileUploadRequest(uploadRequest("~/Downloads", "one.bin", 10, requestA), 1);
    const std::string first = *lastControl().filePath();
    service().handleFileUploadRequest(uploadRequest("~/Downloads", "two.bin", 10, requestB), 1);
    const std::string second = *lastControl().filePath();
    service().handleUploadChunk(chunk(requestA, "abc"), 1);
    // Taken before the abort, to show that it sends the client nothing; the event lines are its
    // only report.
    const std::size_t sentBefore = controls().size();

    service().abortUploads();
    EXPECT_FALSE(present(first));
    EXPECT_FALSE(present(second));
    EXPECT_EQ(controls().size(), sentBefore);
    const auto aborted = events.linesOf("didadivu_file_upload_aborted");
    // The lines are expected with requestA first, which is both the order of beginning and the
    // order of the ids.
    ASSERT_EQ(aborted.size(), 2u);
    EXPECT_EQ(aborted[0], R"({"event":"didadivu_file_upload_aborted","transfer_id":")" + requestA.string() +
                              R"(","path":")" + first + R"("})");
    EXPECT_EQ(aborted[1], R"({"event":"didadivu_file_upload_aborted","transfer_id":")" + requestB.string() +
                              R"(","path":")" + second + R"("})");
}

TEST_F(FileUploadTest, UploadsBelongToTheirConnection) {
    service().handleFileUploadRequest(uploadRequest("~/Downloads", "one.bin", 3, requestA), 1);
    const std::string destination = *lastControl().filePath();
    // A chunk that arrives on another connection does not touch it.
    service().handleUploadChunk(chunk(requestA, "abc", FileChunkFlags::endOfFile), 2);
    // An empty content alone could also mean that the file is gone. The count of one open upload
    // in the next check settles that the upload still stands.
    EXPECT_EQ(readFile(destination), "");
    EXPECT_EQ(openUploads(), 1u);
    // Once that connection is replaced, its uploads go.
    port.setCurrent(2);
    // The clock has not moved, so the upload goes because its connection was replaced and not
    // because it was idle.
    service().expireIdleUploads();
    EXPECT_FALSE(present(destination));
    EXPECT_EQ(events.linesOf("didadivu_file_upload_aborted").size(), 1u);
    // Probed on generation 2, the current one by now; uploads begun for generation 1 would belong
    // to a replaced connection.
    EXPECT_EQ(openUploads(2), 0u);
}

TEST_F(FileUploadTest, AbortsOneConnectionsUploadsByGeneration) {
    service().handleFileUploadRequest(uploadRequest("~/Downloads", "old.bin", 3, requestA), 1);
    const std::string old = *lastControl().filePath();
    port.setCurrent(2);
    service().handleFileUploadRequest(uploadRequest("~/Downloads", "new.bin", 3, requestB), 2);
    const std::string current = *lastControl().filePath();
    // With a generation given, the abort spares the other connections. Without one, as in the
    // disconnect test, both open uploads went.
    service().abortUploads(1);
    EXPECT_FALSE(present(old));
    EXPECT_TRUE(present(current));
    EXPECT_EQ(openUploads(2), 1u);
}

TEST_F(FileUploadTest, IdleUploadIsAbortedAfterSixtySeconds) {
    service().handleFileUploadRequest(uploadRequest("~/Downloads", "slow.bin", 10, requestA), 1);
    const std::string destination = *lastControl().filePath();
    // The chunk arrives at second 59. At second 118 the upload is older than a minute but has been
    // idle for just 59 seconds, so it must stay.
    clock->advance(std::chrono::seconds(59));
    service().expireIdleUploads();
    service().handleUploadChunk(chunk(requestA, "abc"), 1);  // activity restarts the wait
    clock->advance(std::chrono::seconds(59));
    service().expireIdleUploads();
    EXPECT_TRUE(present(destination));
    // Second 119, exactly 60 after the last chunk: the limit itself already counts as expired.
    clock->advance(std::chrono::seconds(1));
    service().expireIdleUploads();
    EXPECT_FALSE(present(destination));
    EXPECT_EQ(lastControl().errorMessage(), "UPLOAD_FAILED: no data received for 60 seconds");
    EXPECT_EQ(openUploads(), 0u);
}

TEST_F(FileUploadTest, NeverWritesThroughALinkAtTheDestination) {
    const std::string victim = root / "victim.txt";
    writeFile(victim, "precious");
    fs::create_symlink(victim, downloads() + "/x.txt");
    service().handleFileUploadRequest(uploadRequest("~/Downloads", "x.txt", 4), 1);
    // The link occupies the name although it is no regular file, so the upload moves on to the
    // next free one. Opening x.txt for writing would have followed the link and overwritten the
    // victim.
    EXPECT_EQ(lastControl().filePath(), downloads() + "/x (1).txt");
    service().handleUploadChunk(chunk(requestA, "evil", FileChunkFlags::endOfFile), 1);
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_EQ(readFile(downloads() + "/x (1).txt"), "evil");
}

TEST_F(FileUploadTest, ConcurrentAbortAndChunksEndEachUploadOnce) {
    for (int round = 0; round < 20; ++round) {
        // The sizes leave the abort as the one way to end: 200 chunks of 1024 bytes are 204800,
        // far below the announced 1048576. This call also builds the service before the second
        // thread starts.
        service().handleFileUploadRequest(uploadRequest("~/Downloads", "race.bin", 1u << 20, numbered(round)), 1);
        // The lambda refers to `round`, so the thread must be joined before the loop moves on.
        std::thread writer([&] {
            for (int i = 0; i < 200; ++i)
                service().handleUploadChunk(chunk(numbered(round), std::string(1024, 'x')), 1);
        });
        // Runs unsynchronised on purpose: it may come before, between or after the chunks. Those
        // that arrive later find no upload and are dropped.
        service().abortUploads();
        writer.join();
        EXPECT_EQ(openUploads(), 0u);
    }
    EXPECT_TRUE(fs::is_empty(downloads()));
    // One line for each round, so no upload was ended twice. The probes of openUploads end by an
    // error chunk and must not add lines here.
    EXPECT_EQ(events.linesOf("didadivu_file_upload_aborted").size(), 20u);
}

}  // namespace

namespace {

// The operations of the QUIC server the adapter forwards to.
struct StubTransport {
    struct Connection {
        std::uint64_t generation;
    };
    // Empty stands for no connection at all, which is how the test starts.
    std::optional<Connection> connection;
    // The names of forwarded operations in the order they arrived; a call that the adapter stops
    // leaves no entry.
    std::vector<std::string> calls;
    std::optional<Connection> currentConnection() const { return connection; }
    void sendControl(const ControlMessage&) { calls.push_back("control"); }
    // Fixed to true, so a false from the adapter can come only from its own check of the
    // connection.
    bool isFileStreamReady() const { return true; }
    void openFileStream() { calls.push_back("open"); }
    void sendChannelTag(std::uint8_t) { calls.push_back("tag"); }
    void sendFileChunk(const FileChunk&) { calls.push_back("chunk"); }
};

TEST(FileTransferPortAdapter, ForwardsOnlyTheCurrentConnectionsWork) {
    StubTransport transport;
    DidadivuHost::Files::FileTransferPortAdapter<StubTransport> port(transport);
    const ControlMessage ping({.type = ControlMessageType::ping});
    // Without a connection the questions are answered with false, while sending throws. A caller
    // may therefore ask at any time but has to expect a failure from a send.
    EXPECT_FALSE(port.isCurrentConnection(1));
    EXPECT_FALSE(port.isFileStreamReady(1));
    EXPECT_THROW(port.sendControl(1, ping), std::runtime_error);
    // The adapter was built before this connection existed and has to notice it, so it must ask
    // the transport again instead of keeping an earlier answer.
    transport.connection = StubTransport::Connection{1};
    port.sendControl(1, ping);
    port.openFileStream(1);
    port.sendChannelTag(1, 2);
    port.sendFileChunk(1, FileChunk{});
    EXPECT_TRUE(port.isFileStreamReady(1));
    EXPECT_THROW(port.sendFileChunk(2, FileChunk{}), std::runtime_error);
    // Six operations were tried and four arrived: neither the control message sent without a
    // connection nor the chunk for generation 2 reached the transport before the exception.
    EXPECT_EQ(transport.calls, (std::vector<std::string>{"control", "open", "tag", "chunk"}));
}

}  // namespace
