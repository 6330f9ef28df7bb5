/*
 * Sends rename, delete, copy, move and create requests to the file service and compares each reply
 * with the state left on disk. run() builds the control message, waits for the answer and reduces
 * it to an Outcome, after which the tests look at the home folder, the Trash and the recorded
 * events. The rows of a table share one home folder and run in order, so a row may rely on what
 * earlier ones left in place. Requests may use "~", while replies name full paths.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "DidadivuHost/files/FileTrash.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "FileTestSupport.h"

using namespace DidadivuProtocol;
using FileTests::FileServiceFixture;
using FileTests::present;
using FileTests::readFile;
using FileTests::writeFile;
namespace fs = std::filesystem;

namespace {

// Shared by all requests, so an answer cannot be matched to its request by this value alone; run()
// empties the port first for that reason. The text must be a valid UUID, because the parse result
// is dereferenced unchecked.
const Support::Uuid requestID = *Support::Uuid::parse("0F0F0F0F-0000-4000-8000-0000000000AB");

// What a reply says, without its type and identifiers, which run() checks itself.
struct Outcome {
    std::string status;
    // Absent on success.
    std::optional<std::string> message;
    // An absent list differs from an empty one. Success carries a list even if nothing had to be
    // done, while an error carries one only if some items were finished before or beside the
    // failure.
    std::optional<std::vector<std::string>> paths;
};

class FileOperationTest : public FileServiceFixture {
protected:
    // Puts a file next to the home folder but not in it. It may be copied from, but the tests
    // expect rename, delete and move to refuse it.
    FileOperationTest() {
        fs::create_directories(root / "outside");
        writeFile(root / "outside/app.txt", "outside");
    }

    // Arguments left out stay absent in the message, as the sources do for createDirectory.
    Outcome run(FileOperation operation, std::optional<std::vector<std::string>> sources,
                std::optional<std::string> destination = {}, std::optional<std::string> name = {}) {
        // Removes the previous answer, which has the same request id and would otherwise end the
        // wait below at once.
        port.clear();
        service().handleFileOperationRequest(ControlMessage({.type = ControlMessageType::fileOperationRequest,
                                                             .requestID = requestID,
                                                             .fileOperation = operation,
                                                             .sourcePaths = std::move(sources),
                                                             .destinationPath = std::move(destination),
                                                             .newName = std::move(name)}),
                                             1);
        // The answer need not be there when the handler returns, so it is awaited before it is
        // read.
        EXPECT_TRUE(waitForAnswer(requestID));
        const ControlMessage reply = lastControl();
        EXPECT_EQ(reply.type(), ControlMessageType::fileOperationResult);
        EXPECT_EQ(reply.requestID(), requestID);
        EXPECT_EQ(reply.fileOperation(), operation);
        return {*reply.transferStatus(), reply.errorMessage(), reply.resultPaths()};
    }

    // Each trashed item lies in the files folder and has a matching .trashinfo record in the info
    // folder.
    std::string trashFiles() const { return dataHome() + "/Trash/files"; }
    std::string trashInfo() const { return dataHome() + "/Trash/info"; }
};

using Paths = std::vector<std::string>;

TEST_F(FileOperationTest, RenameRulesAndMessages) {
    writeFile(home() + "/Desktop/a.txt", "a");
    writeFile(home() + "/Desktop/b.txt", "b");
    struct Case {
        Paths sources;
        std::string name;
        Outcome expected;
    };
    const std::string desktop = home() + "/Desktop";
    // A taken name is refused here, not numbered as in a copy. The Korean messages say that
    // protected places cannot be renamed and that everything outside the home folder is read-only.
    // The refused rows must leave a.txt alone, since the last row renames it and also shows that
    // the new name is trimmed.
    const std::vector<Case> cases = {
        {{"~/Desktop/a.txt"}, "b.txt", {"error", "already exists: b.txt", std::nullopt}},
        {{"~/Documents"},
         "Docs",
         {"error", "보호된 위치는 이름을 바꿀 수 없습니다: " + home() + "/Documents", std::nullopt}},
        {{"~"}, "elsewhere", {"error", "보호된 위치는 이름을 바꿀 수 없습니다: " + home(), std::nullopt}},
        {{root / "outside/app.txt"},
         "x.txt",
         {"error", "홈 폴더 밖은 읽기 전용입니다: " + root / "outside/app.txt", std::nullopt}},
        {{"~/Desktop/a.txt"}, "x/y", {"error", "invalid name: x/y", std::nullopt}},
        {{"~/Desktop/missing"}, "x", {"error", "no such file: " + desktop + "/missing", std::nullopt}},
        {{"~/Desktop/a.txt"}, "  c.txt ", {"ok", std::nullopt, Paths{desktop + "/c.txt"}}},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run(FileOperation::rename, c.sources, std::nullopt, c.name);
        EXPECT_EQ(outcome.status, c.expected.status) << c.name;
        EXPECT_EQ(outcome.message, c.expected.message) << c.name;
        EXPECT_EQ(outcome.paths, c.expected.paths) << c.name;
    }
    // The contents show that the file was really moved to its new name and that b.txt was not
    // overwritten.
    EXPECT_EQ(readFile(desktop + "/c.txt"), "a");
    EXPECT_EQ(readFile(desktop + "/b.txt"), "b");
    EXPECT_TRUE(present(root / "outside/app.txt"));
    EXPECT_TRUE(present(home() + "/Documents"));
}

TEST_F(FileOperationTest, DeleteStopsAtAProtectedItemAndReportsWhatWasDone) {
    writeFile(home() + "/Desktop/first.txt", "1");
    writeFile(home() + "/Desktop/third.txt", "3");
    const Outcome outcome =
        run(FileOperation::delete_, Paths{"~/Desktop/first.txt", "~/Documents", "~/Desktop/third.txt"});
    // Items are handled in the order given. The first is already in the Trash when the protected
    // Documents folder stops the request, and the third is never reached. The reply is an error
    // but still lists the one finished path.
    EXPECT_EQ(outcome.status, "error");
    EXPECT_EQ(outcome.message, "보호된 위치는 삭제할 수 없습니다: " + home() + "/Documents");
    EXPECT_EQ(outcome.paths, Paths{home() + "/Desktop/first.txt"});
    EXPECT_FALSE(present(home() + "/Desktop/first.txt"));
    EXPECT_EQ(readFile(trashFiles() + "/first.txt"), "1");
    EXPECT_TRUE(present(home() + "/Desktop/third.txt"));
    EXPECT_TRUE(present(home() + "/Documents"));
    // The event repeats the reply's message and gives the number of finished items as a string.
    EXPECT_EQ(events.linesOf("didadivu_file_operation_failed").back(),
              R"({"event":"didadivu_file_operation_failed","request_id":")" + requestID.string() +
                  R"(","operation":"DELETE","completed":"1","message":"보호된 위치는 삭제할 수 없습니다: )" + home() +
                  R"(/Documents"})");
}

TEST_F(FileOperationTest, DeleteWritesFreedesktopTrashInfo) {
    // The spaces and the Korean letter have to be escaped in the Path line of the record, but stay
    // as they are in the names of the files in the Trash.
    const std::string path = home() + "/Desktop/my report 한.txt";
    writeFile(path, "r");
    const Outcome first = run(FileOperation::delete_, Paths{path});
    EXPECT_EQ(first.status, "ok");
    EXPECT_EQ(first.paths, Paths{path});
    EXPECT_EQ(events.linesOf("didadivu_file_operation_completed").back(),
              R"({"event":"didadivu_file_operation_completed","request_id":")" + requestID.string() +
                  R"(","operation":"DELETE","count":"1"})");

    // The expected date comes from the fixture's clock, cut to whole seconds, and is written in
    // local time without a zone.
    const auto seconds = static_cast<std::time_t>(clock->wallMicros() / 1000000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string encoded = DidadivuHost::Files::FileTrash::encodedPath(path);
    // Slashes stay, a space becomes %20, and the Korean letter becomes its three UTF-8 bytes
    // %ED%95%9C.
    EXPECT_EQ(encoded, home() + "/Desktop/my%20report%20%ED%95%9C.txt");
    EXPECT_EQ(readFile(trashInfo() + "/my report 한.txt.trashinfo"),
              "[Trash Info]\nPath=" + encoded + "\nDeletionDate=" + date + "\n");
    struct stat info {};
    ASSERT_EQ(::stat(trashInfo().c_str(), &info), 0);
    // The mask removes the file type bits. What remains must give access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The same name again gets a name of its own in the Trash.
    writeFile(path, "again");
    EXPECT_EQ(run(FileOperation::delete_, Paths{path}).status, "ok");
    // The Trash adds its number after the full name, as ".txt.2", unlike the "(1)" form used for
    // copies. The record takes the same name, so item and record still belong together.
    EXPECT_EQ(readFile(trashFiles() + "/my report 한.txt.2"), "again");
    EXPECT_TRUE(present(trashInfo() + "/my report 한.txt.2.trashinfo"));
}

TEST_F(FileOperationTest, DeleteEdgeCases) {
    fs::create_symlink(home() + "/nowhere", home() + "/dangling");
    // Nothing there: success without results.
    Outcome outcome = run(FileOperation::delete_, Paths{"~/Desktop/nothing-here"});
    // An item that is already gone counts as deleted, but it is not listed because nothing was
    // moved.
    EXPECT_EQ(outcome.status, "ok");
    EXPECT_EQ(outcome.paths, Paths{});
    // A dangling link is deleted (as a link).
    outcome = run(FileOperation::delete_, Paths{"~/dangling"});
    EXPECT_EQ(outcome.paths, Paths{home() + "/dangling"});
    // is_symlink does not follow the link, so it holds although the target does not exist.
    EXPECT_TRUE(fs::is_symlink(trashFiles() + "/dangling"));
    // The Trash and what is in it stay.
    outcome = run(FileOperation::delete_, Paths{dataHome() + "/Trash/files/dangling", dataHome() + "/Trash"});
    EXPECT_EQ(outcome.status, "error");
    // Both names appear, so this kind of failure does not stop at the first item as a protected
    // folder does. The text means "delete failed". With nothing finished, the list of paths is
    // absent.
    EXPECT_EQ(outcome.message, "삭제 실패: dangling, Trash");
    EXPECT_FALSE(outcome.paths.has_value());
    EXPECT_TRUE(fs::is_symlink(trashFiles() + "/dangling"));
    // Outside home.
    outcome = run(FileOperation::delete_, Paths{root / "outside/app.txt"});
    EXPECT_EQ(outcome.message, "홈 폴더 밖은 읽기 전용입니다: " + root / "outside/app.txt");
    EXPECT_TRUE(present(root / "outside/app.txt"));
}

TEST_F(FileOperationTest, CopyRulesAndMessages) {
    const std::string desktop = home() + "/Desktop";
    writeFile(desktop + "/x.txt", "x");
    fs::create_directories(desktop + "/folder/inner");
    writeFile(desktop + "/folder/inner/file", "deep");
    fs::create_symlink("inner/file", desktop + "/folder/link");
    fs::create_symlink("/etc/hostname", desktop + "/folder/absoluteLink");

    struct Case {
        Paths sources;
        std::string destination;
        Outcome expected;
    };
    // Copying into the item's own folder gives a numbered name. In the third row x.txt is copied
    // before the folder is refused, so the error still lists it. Both /etc rows get the same
    // wording, which does not tell whether the file exists. The outside folder serves as a source
    // but not as a destination, and a missing source inside home is passed over with success. The
    // Korean text about a folder going into itself speaks of moving, but is used for copies too.
    const std::vector<Case> cases = {
        {{"~/Desktop/x.txt"}, "~/Desktop", {"ok", std::nullopt, Paths{desktop + "/x (1).txt"}}},
        {{"~/Desktop/folder"},
         "~/Desktop/folder/inner",
         {"error", "폴더를 자기 안으로 옮길 수 없습니다", std::nullopt}},
        {{"~/Desktop/x.txt", "~/Desktop/folder"},
         "~/Desktop/folder",
         {"error", "폴더를 자기 안으로 옮길 수 없습니다", Paths{desktop + "/folder/x.txt"}}},
        {{"/etc/hostname"}, "~/Desktop", {"error", "file is not readable: /etc/hostname", std::nullopt}},
        {{"/etc/no-such-file"}, "~/Desktop", {"error", "file is not readable: /etc/no-such-file", std::nullopt}},
        {{"~/Desktop/x.txt"},
         root / "outside",
         {"error", "홈 폴더 밖은 읽기 전용입니다: " + root / "outside", std::nullopt}},
        {{"~/Desktop/x.txt"}, "~/Desktop/x.txt", {"error", "not a directory: " + desktop + "/x.txt", std::nullopt}},
        {{root / "outside/app.txt"}, "~/Documents", {"ok", std::nullopt, Paths{home() + "/Documents/app.txt"}}},
        {{"~/Desktop/missing"}, "~/Documents", {"ok", std::nullopt, Paths{}}},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run(FileOperation::copy, c.sources, c.destination);
        EXPECT_EQ(outcome.status, c.expected.status) << c.sources.front() << " -> " << c.destination;
        EXPECT_EQ(outcome.message, c.expected.message) << c.sources.front() << " -> " << c.destination;
        EXPECT_EQ(outcome.paths, c.expected.paths) << c.sources.front() << " -> " << c.destination;
    }
    EXPECT_EQ(readFile(desktop + "/x (1).txt"), "x");
    EXPECT_EQ(readFile(home() + "/Documents/app.txt"), "outside");
    // The refused copy must not leave a half-made folder behind.
    EXPECT_FALSE(present(desktop + "/folder/inner/folder"));
}

TEST_F(FileOperationTest, CopyKeepsLinksAsLinks) {
    const std::string source = home() + "/Desktop/tree";
    fs::create_directories(source + "/sub");
    writeFile(source + "/sub/data.bin", FileTests::patternBytes(300000));
    ::chmod((source + "/sub/data.bin").c_str(), 0640);
    fs::create_symlink("sub/data.bin", source + "/relative");
    fs::create_symlink("/etc/hostname", source + "/absolute");
    const Outcome outcome = run(FileOperation::copy, Paths{"~/Desktop/tree"}, "~/Documents");
    EXPECT_EQ(outcome.status, "ok");
    const std::string copy = home() + "/Documents/tree";
    EXPECT_EQ(outcome.paths, Paths{copy});
    EXPECT_EQ(readFile(copy + "/sub/data.bin"), FileTests::patternBytes(300000));
    // The mask keeps the read, write and execute bits, and the three flags below add up to the
    // original 0640.
    EXPECT_EQ(fs::status(copy + "/sub/data.bin").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Must stop the test if this is no link, since read_symlink throws in that case.
    ASSERT_TRUE(fs::is_symlink(copy + "/relative"));
    // The stored text is kept as it is, so in the copy the relative link leads to the copied
    // data.bin and not to the source tree.
    EXPECT_EQ(fs::read_symlink(copy + "/relative"), "sub/data.bin");
    ASSERT_TRUE(fs::is_symlink(copy + "/absolute"));
    // Copying the link does not read its target, so the tree succeeds although copying
    // /etc/hostname directly is refused.
    EXPECT_EQ(fs::read_symlink(copy + "/absolute"), "/etc/hostname");
}

TEST_F(FileOperationTest, FailedCopiesAreCountedTogether) {
    const std::string desktop = home() + "/Desktop";
    // A named pipe cannot be copied like a regular file and so gives a failure that is not a
    // refusal by rule. One stands before and one after the good file, to show that the batch goes
    // on after a failure.
    ASSERT_EQ(::mkfifo((desktop + "/pipe one").c_str(), 0600), 0);
    writeFile(desktop + "/good.txt", "good");
    ASSERT_EQ(::mkfifo((desktop + "/pipe two").c_str(), 0600), 0);
    const Outcome outcome = run(FileOperation::copy,
                                Paths{"~/Desktop/pipe one", "~/Desktop/good.txt", "~/Desktop/pipe two"}, "~/Documents");
    EXPECT_EQ(outcome.status, "error");
    // The message gives the number of failures first ("2 failed") and then the names in the order
    // of the request.
    EXPECT_EQ(outcome.message, "2개 실패: pipe one, pipe two");
    EXPECT_EQ(outcome.paths, Paths{home() + "/Documents/good.txt"});
    EXPECT_FALSE(present(home() + "/Documents/pipe one"));
    EXPECT_EQ(events.linesOf("didadivu_file_operation_failed").back(),
              R"({"event":"didadivu_file_operation_failed","request_id":")" + requestID.string() +
                  R"(","operation":"COPY","completed":"1","message":"2개 실패: pipe one, pipe two"})");
}

TEST_F(FileOperationTest, MoveRulesAndMessages) {
    const std::string desktop = home() + "/Desktop";
    writeFile(desktop + "/m.txt", "m");
    // Takes the name in the destination, so the last row has to number the moved file.
    writeFile(home() + "/Documents/m.txt", "existing");
    fs::create_directories(desktop + "/box/inner");
    struct Case {
        Paths sources;
        std::string destination;
        Outcome expected;
    };
    // Moving an item into the folder it is already in succeeds with an empty list and changes
    // nothing, which keeps m.txt there for the last row. A move takes the source away, so the
    // outside file is refused here although it can be copied, and so is the protected Downloads
    // folder.
    const std::vector<Case> cases = {
        {{"~/Desktop/m.txt"}, "~/Desktop", {"ok", std::nullopt, Paths{}}},
        {{root / "outside/app.txt"},
         "~/Desktop",
         {"error", "홈 폴더 밖은 읽기 전용입니다: " + root / "outside/app.txt", std::nullopt}},
        {{"~/Downloads"},
         "~/Desktop",
         {"error", "보호된 위치는 이동할 수 없습니다: " + home() + "/Downloads", std::nullopt}},
        {{"~/Desktop/box"}, "~/Desktop/box/inner", {"error", "폴더를 자기 안으로 옮길 수 없습니다", std::nullopt}},
        {{"~/Desktop/m.txt"}, "~/Documents", {"ok", std::nullopt, Paths{home() + "/Documents/m (1).txt"}}},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run(FileOperation::move, c.sources, c.destination);
        EXPECT_EQ(outcome.status, c.expected.status) << c.sources.front() << " -> " << c.destination;
        EXPECT_EQ(outcome.message, c.expected.message) << c.sources.front() << " -> " << c.destination;
        EXPECT_EQ(outcome.paths, c.expected.paths) << c.sources.front() << " -> " << c.destination;
    }
    EXPECT_FALSE(present(desktop + "/m.txt"));
    // The file that was there first keeps its content, and the moved one sits beside it.
    EXPECT_EQ(readFile(home() + "/Documents/m.txt"), "existing");
    EXPECT_EQ(readFile(home() + "/Documents/m (1).txt"), "m");
    EXPECT_TRUE(present(root / "outside/app.txt"));
    EXPECT_TRUE(present(home() + "/Downloads"));
}

TEST_F(FileOperationTest, CreateDirectoryRulesAndMessages) {
    writeFile(home() + "/Desktop/taken", "");
    struct Case {
        std::string parent;
        std::string name;
        Outcome expected;
    };
    // A taken name is refused, not numbered, even when the item holding it is a file. Missing
    // parent folders are not created, so that row ends with the system's own error text after the
    // full path.
    const std::vector<Case> cases = {
        {"~/Desktop", "New Folder", {"ok", std::nullopt, Paths{home() + "/Desktop/New Folder"}}},
        {"~/Desktop", "a/b", {"error", "invalid name: a/b", std::nullopt}},
        {"~/Desktop", "taken", {"error", "already exists: taken", std::nullopt}},
        {root / "outside", "x", {"error", "홈 폴더 밖은 읽기 전용입니다: " + root / "outside", std::nullopt}},
        {"~/Desktop/missing",
         "x",
         {"error", "cannot create folder " + home() + "/Desktop/missing/x: No such file or directory", std::nullopt}},
    };
    for (const Case& c : cases) {
        // The destination field carries the parent folder and the name field the new folder, while
        // the sources are absent.
        const Outcome outcome = run(FileOperation::createDirectory, std::nullopt, c.parent, c.name);
        EXPECT_EQ(outcome.status, c.expected.status) << c.name;
        EXPECT_EQ(outcome.message, c.expected.message) << c.name;
        EXPECT_EQ(outcome.paths, c.expected.paths) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(home() + "/Desktop/New Folder"));
    // The refusal must come before anything is created outside the home folder.
    EXPECT_FALSE(present(root / "outside/x"));
}

}  // namespace
