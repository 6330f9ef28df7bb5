/*
 * Sends file requests straight to the host's file service and checks the exact error text of each
 * refusal, then compares the whole temporary tree with a copy taken before. The fixture lays out a
 * small home folder with private data and state folders, its builders make the request messages,
 * and send() passes one to the matching handler, waits, and reduces the reply to an error text or
 * nothing. Two table-driven tests use this for paths holding a NUL character and for the host's
 * own folders. The last tests change environment variables for one scope and check which home path
 * and private folders result.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DidadivuHost/FilePathRules.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "FileTestSupport.h"

using namespace DidadivuProtocol;
using namespace std::string_literals;
using FileTests::FileServiceFixture;
using FileTests::readFile;
using FileTests::writeFile;
namespace fs = std::filesystem;

namespace {

// Shared by all the requests built below. parse() gives an optional that is dereferenced
// unchecked, so the literal has to stay a well-formed UUID.
const Support::Uuid requestID = *Support::Uuid::parse("0F0F0F0F-0000-4000-8000-0000000000CD");

// Every path below the root with its kind and contents, to show that nothing moved.
std::map<std::string, std::string> snapshot(const std::string& root) {
    // Keyed by path in a sorted map, because directory iteration has no defined order and two
    // snapshots of the same tree must compare equal.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        // is_directory() follows symbolic links, while the recursive iterator does not descend
        // through them by default. A link to a folder is therefore recorded as "<dir>" and its
        // target's files appear once, under their real path.
        out[path] = entry.is_directory() ? "<dir>" : readFile(path);
    }
    return out;
}

// Adds a known tree and a synchronous send() to the shared service fixture. Each test gets a fresh
// instance, so a change made by one test does not reach the next.
class FileRequestSafetyTest : public FileServiceFixture {
protected:
    // Folders come before the files written into them. The private files carry recognisable
    // contents, so a snapshot shows an overwrite as well as a deletion or a move.
    FileRequestSafetyTest() {
        fs::create_directories(home() + "/.config");
        fs::create_directories(home() + "/Documents/work");
        writeFile(home() + "/Documents/work/a.txt", "a");
        fs::create_directories(privateDataFolder());
        fs::create_directories(privateStateFolder());
        writeFile(privateDataFolder() + "/host_key.pem", "secret key");
        writeFile(privateDataFolder() + "/trusted_devices.json", "[]");
        writeFile(privateStateFolder() + "/host.log", "log");
    }

    // The reply to one request: the error text, or nothing when it succeeded.
    std::optional<std::string> send(const ControlMessage& request) {
        // Drops what earlier requests left on the port, so that the reply read below belongs to
        // this request.
        port.clear();
        // Chooses the handler by message type. Whatever is not a list, download or upload request
        // falls to the operation handler, so a new request kind needs its own case here.
        switch (request.type()) {
        case ControlMessageType::fileListRequest: service().handleFileListRequest(request, 1); break;
        case ControlMessageType::fileDownloadRequest: service().handleFileDownloadRequest(request, 1); break;
        case ControlMessageType::fileUploadRequest: service().handleFileUploadRequest(request, 1); break;
        default: service().handleFileOperationRequest(request, 1); break;
        }
        // Both waits must come before lastControl(): a transfer or listing may still be running
        // when its handler returns, and the reply would then be missing or not yet the last one.
        service().waitForFileTransfers();
        service().waitForListReplies();
        const ControlMessage reply = lastControl();
        // List and transfer failures have their own reply types, while an operation answers with
        // one type for both outcomes and is told apart by its status. value_or("") keeps an error
        // without text distinct from success, which is nullopt.
        switch (reply.type()) {
        case ControlMessageType::fileListError:
        case ControlMessageType::fileTransferError: return reply.errorMessage().value_or("");
        case ControlMessageType::fileOperationResult:
            if (reply.transferStatus() != "ok") return reply.errorMessage().value_or("");
            return std::nullopt;
        default: return std::nullopt;
        }
    }

    static ControlMessage list(const std::string& path) {
        return ControlMessage({.type = ControlMessageType::fileListRequest, .requestID = requestID, .directoryPath = path});
    }
    static ControlMessage download(const std::string& path) {
        return ControlMessage({.type = ControlMessageType::fileDownloadRequest, .requestID = requestID, .filePath = path});
    }
    // Announces three bytes, but the tests send no chunks after it: they look at how the request
    // itself is answered.
    static ControlMessage upload(const std::string& folder, const std::string& name) {
        return ControlMessage({.type = ControlMessageType::fileUploadRequest,
                               .requestID = requestID,
                               .directoryPath = folder,
                               .fileName = name,
                               .totalBytes = 3});
    }
    // Which arguments are filled depends on the kind: rename takes a source and a new name, delete
    // only sources, copy and move sources and a destination folder, and createDirectory no sources
    // but a parent folder as destination plus the name.
    static ControlMessage operation(FileOperation kind, std::optional<std::vector<std::string>> sources,
                                    std::optional<std::string> destination = {}, std::optional<std::string> name = {}) {
        return ControlMessage({.type = ControlMessageType::fileOperationRequest,
                               .requestID = requestID,
                               .fileOperation = kind,
                               .sourcePaths = std::move(sources),
                               .destinationPath = std::move(destination),
                               .newName = std::move(name)});
    }
};

TEST_F(FileRequestSafetyTest, APathHoldingNulIsRefusedInEveryFieldOfEveryRequest) {
    // The explicit length is needed: built from the literal alone, the string would end at the NUL
    // and be empty.
    const std::string nul("\0", 1);
    struct Case {
        std::string what;
        ControlMessage request;
        std::string error;
    };
    // Each of these turns into an ordinary path if something cuts it at the NUL. "~/Documents"
    // plus NUL would become the real Documents folder, and the work path would lose its "/../.."
    // tail and name the existing work folder.
    const std::string documents = "~/Documents" + nul;
    const std::string config = "~/.config" + nul;
    const std::string etc = "/etc" + nul;
    const std::string work = "~/Documents/work" + nul + "/../..";
    // The expected texts repeat the path as sent, with its NUL and an unexpanded "~"; std::string
    // comparison covers the characters after the NUL too. The Korean message says that anything
    // outside the home folder is read-only. Uploads put a code such as READ_ONLY before the text,
    // operations give the text alone.
    const std::vector<Case> cases = {
        {"list", list(etc), "listing blocked for protected system path: " + etc},
        {"list home", list("~" + nul), "listing blocked for protected system path: ~" + nul},
        {"download", download("~/Documents/work/a.txt" + nul + ".pem"),
         "UNREADABLE: file is not readable: ~/Documents/work/a.txt" + nul + ".pem"},
        {"upload folder", upload(documents, "x.txt"), "READ_ONLY: 홈 폴더 밖은 읽기 전용입니다: " + documents},
        {"upload name", upload("~/Documents", "x.txt" + nul + "/y.txt"),
         "INVALID_NAME: invalid file name: x.txt" + nul + "/y.txt"},
        {"rename source", operation(FileOperation::rename, std::vector{"~/Desktop"s + nul}, std::nullopt, "Other"),
         "홈 폴더 밖은 읽기 전용입니다: ~/Desktop" + nul},
        {"rename name", operation(FileOperation::rename, std::vector{"~/Documents/work/a.txt"s}, std::nullopt, "b" + nul),
         "invalid name: b" + nul},
        {"trash documents", operation(FileOperation::delete_, std::vector{documents}),
         "홈 폴더 밖은 읽기 전용입니다: " + documents},
        {"trash config", operation(FileOperation::delete_, std::vector{config}),
         "홈 폴더 밖은 읽기 전용입니다: " + config},
        {"copy source", operation(FileOperation::copy, std::vector{work}, "~/Desktop"),
         "file is not readable: " + work},
        {"copy destination", operation(FileOperation::copy, std::vector{"~/Documents/work/a.txt"s}, "~/Desktop" + nul),
         "홈 폴더 밖은 읽기 전용입니다: ~/Desktop" + nul},
        {"move source", operation(FileOperation::move, std::vector{documents}, "~/Desktop"),
         "홈 폴더 밖은 읽기 전용입니다: " + documents},
        {"move destination", operation(FileOperation::move, std::vector{"~/Documents/work"s}, "~/Desktop" + nul),
         "홈 폴더 밖은 읽기 전용입니다: ~/Desktop" + nul},
        {"new folder parent", operation(FileOperation::createDirectory, std::nullopt, "~/Desktop" + nul, "new"),
         "홈 폴더 밖은 읽기 전용입니다: ~/Desktop" + nul},
        {"new folder name", operation(FileOperation::createDirectory, std::nullopt, "~/Desktop", "new" + nul + "x"),
         "invalid name: new" + nul + "x"},
    };
    const auto before = snapshot(root.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(send(c.request), c.error);
        // Compared after each request rather than once at the end, so the trace names the request
        // that changed something.
        EXPECT_EQ(snapshot(root.path()), before);
    }
    // A refused upload must not leave an open upload behind, which the snapshot alone might not
    // show.
    EXPECT_EQ(service().openUploadCount(), 0u);
}

TEST_F(FileRequestSafetyTest, TheHostsOwnDataAndStateFoldersAreNeitherReadNorWritten) {
    const std::string data = privateDataFolder();
    const std::string state = privateStateFolder();
    const std::string share = home() + "/.local/share";
    // Made before the snapshot, so it counts as part of the unchanged tree. The link sits in an
    // ordinary folder and its target is private, so a check of the path's text alone would let it
    // through.
    fs::create_symlink(data, home() + "/Documents/keys");
    struct Case {
        std::string what;
        ControlMessage request;
        std::string error;
    };
    const std::string readOnly = "홈 폴더 밖은 읽기 전용입니다: ";
    // Here the errors show the expanded path: "~/.local/share/Didadivu" comes back as the full
    // data folder, and a path through the link keeps the link's name instead of its target's. The
    // parent folder is covered as well, since copying, moving or renaming it would take the
    // private folder along. The two other Korean texts say that a protected location cannot be
    // moved or cannot be renamed.
    const std::vector<Case> cases = {
        {"list data", list("~/.local/share/Didadivu"), "listing blocked for protected system path: " + data},
        {"list state", list(state), "listing blocked for protected system path: " + state},
        {"list through a link", list("~/Documents/keys"),
         "listing blocked for protected system path: " + home() + "/Documents/keys"},
        {"download key", download(data + "/host_key.pem"), "UNREADABLE: file is not readable: " + data + "/host_key.pem"},
        {"download log", download(state + "/host.log"), "UNREADABLE: file is not readable: " + state + "/host.log"},
        {"upload trusted devices", upload(data, "trusted_devices.json"), "READ_ONLY: " + readOnly + data},
        {"upload through a link", upload("~/Documents/keys", "trusted_devices.json"),
         "READ_ONLY: " + readOnly + home() + "/Documents/keys"},
        {"copy key out", operation(FileOperation::copy, std::vector{data + "/host_key.pem"}, "~/Desktop"),
         "file is not readable: " + data + "/host_key.pem"},
        {"copy the folder holding it", operation(FileOperation::copy, std::vector{share}, "~/Desktop"),
         "file is not readable: " + share},
        {"copy into it", operation(FileOperation::copy, std::vector{"~/Documents/work/a.txt"s}, data),
         readOnly + data},
        {"move key out", operation(FileOperation::move, std::vector{data + "/host_key.pem"}, "~/Desktop"),
         readOnly + data + "/host_key.pem"},
        {"move the folder holding it", operation(FileOperation::move, std::vector{share}, "~/Desktop"),
         "보호된 위치는 이동할 수 없습니다: " + share},
        {"rename the folder holding it", operation(FileOperation::rename, std::vector{share}, std::nullopt, "moved"),
         "보호된 위치는 이름을 바꿀 수 없습니다: " + share},
        {"trash it", operation(FileOperation::delete_, std::vector{data}), readOnly + data},
        {"new folder inside", operation(FileOperation::createDirectory, std::nullopt, state, "x"), readOnly + state},
    };
    const auto before = snapshot(root.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(send(c.request), c.error);
        EXPECT_EQ(snapshot(root.path()), before);
    }
    // Next to them, the same requests work.
    EXPECT_EQ(send(list("~/.local/share")), std::nullopt);
    // This copy really changes the tree, so it has to stay after the loop that compares against
    // the earlier snapshot.
    EXPECT_EQ(send(operation(FileOperation::copy, std::vector{"~/Documents/work"s}, "~/Desktop")), std::nullopt);
    EXPECT_EQ(readFile(home() + "/Desktop/work/a.txt"), "a");
}

// Sets an environment variable for one scope.
class ScopedEnvironment {
public:
    // The old value is copied into a string at once, because the pointer from getenv may no longer
    // be valid after setenv or unsetenv. A value of nullopt removes the variable for the scope.
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Puts back the old value, or removes the variable if there was none. Objects for the same
    // variable must be destroyed in reverse order of creation, as block scope does.
    ~ScopedEnvironment() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Kept as a pointer, not a copy, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    // Empty when the variable was not set, which is different from being set to an empty text.
    std::optional<std::string> old_;
};

TEST(FileServiceHome, IsHomeWhenItIsAnExistingAbsoluteFolderElseThePasswordDatabase) {
    FileTests::TempFolder folder;
    std::string passwordHome;
    {
        // With HOME removed, the call gives the fallback that the cases below expect. The inner
        // block ends the removal before those cases start.
        ScopedEnvironment unset("HOME", std::nullopt);
        passwordHome = DidadivuHost::FilePathRules::currentUserHome();
    }
    ASSERT_FALSE(passwordHome.empty());
    EXPECT_EQ(passwordHome.front(), '/');
    // An existing absolute folder is taken, with a trailing slash dropped; a missing folder or a
    // relative path gives the fallback.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {folder.path(), folder.path()},
        {folder.path() + "/", folder.path()},
        {folder.path() + "/missing", passwordHome},
        {"relative/home", passwordHome},
        {"", passwordHome},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        // Lives for one iteration, so each case starts again from the original HOME.
        ScopedEnvironment home("HOME", value);
        EXPECT_EQ(DidadivuHost::FilePathRules::currentUserHome(), expected);
        EXPECT_EQ(DidadivuHost::FileServiceEnvironment::currentUser().homePath, expected);
    }
}

TEST(FileServiceHome, TheHostsOwnFoldersArePrivate) {
    ScopedEnvironment data("XDG_DATA_HOME", "/srv/data");
    ScopedEnvironment state("XDG_STATE_HOME", "/srv/state");
    ScopedEnvironment certificates("DIDADIVU_CERT_DIR", "/srv/certs/");
    // The order is data, state, certificates. The two XDG folders get "/Didadivu" appended, while
    // the certificate folder is used as given, less its trailing slash.
    EXPECT_EQ(DidadivuHost::FileServiceEnvironment::currentUser().privateFolders,
              (std::vector<std::string>{"/srv/data/Didadivu", "/srv/state/Didadivu", "/srv/certs"}));
    // Covers the same variable a second time. It is destroyed first and restores "/srv/certs/",
    // after which the outer object restores the original value. Without the variable the list has
    // two entries, not an empty third.
    ScopedEnvironment noCertificates("DIDADIVU_CERT_DIR", std::nullopt);
    EXPECT_EQ(DidadivuHost::FileServiceEnvironment::currentUser().privateFolders,
              (std::vector<std::string>{"/srv/data/Didadivu", "/srv/state/Didadivu"}));
}

}  // namespace
