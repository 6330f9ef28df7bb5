#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DidadivuHost/files/FilePathRules.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "FileTestSupport.h"

using namespace DidadivuProtocol;
using namespace std::string_literals;
using FileTests::FileServiceFixture;
using FileTests::readFile;
using FileTests::writeFile;
namespace fs = std::filesystem;

namespace {

const Support::Uuid requestID = *Support::Uuid::parse("0F0F0F0F-0000-4000-8000-0000000000CD");

// Every path below the root with its kind and contents, to show that nothing moved.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        out[path] = entry.is_directory() ? "<dir>" : readFile(path);
    }
    return out;
}

class FileRequestSafetyTest : public FileServiceFixture {
protected:
    FileRequestSafetyTest() {
        fs::create_directories(home() + "/.config");
        fs::create_directories(home() + "/Documents/work");
        writeFile(home() + "/Documents/work/a.txt", "a");
        fs::create_directories(privateDataFolder());
        fs::create_directories(privateStateFolder());
        writeFile(privateDataFolder() + "/host_key.pem", "secret key");
        writeFile(privateDataFolder() + "/trusted_devices.json", "[]");
        writeFile(privateStateFolder() + "/host.log", "log");
        fs::create_directories(privateConfigFolder());
        writeFile(privateConfigFolder() + "/Didadivu.conf", "[General]\ndidadivu.autostart=false\n");
    }

    // The reply to one request: the error text, or nothing when it succeeded.
    std::optional<std::string> send(const ControlMessage& request) {
        port.clear();
        switch (request.type()) {
        case ControlMessageType::fileListRequest: service().handleFileListRequest(request, 1); break;
        case ControlMessageType::fileDownloadRequest: service().handleFileDownloadRequest(request, 1); break;
        case ControlMessageType::fileUploadRequest: service().handleFileUploadRequest(request, 1); break;
        default: service().handleFileOperationRequest(request, 1); break;
        }
        EXPECT_TRUE(waitForAnswer(*request.requestID()));
        const ControlMessage reply = lastControl();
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
        return ControlMessage(
            {.type = ControlMessageType::fileListRequest, .requestID = requestID, .directoryPath = path});
    }
    static ControlMessage download(const std::string& path) {
        return ControlMessage(
            {.type = ControlMessageType::fileDownloadRequest, .requestID = requestID, .filePath = path});
    }
    static ControlMessage upload(const std::string& folder, const std::string& name) {
        return ControlMessage({.type = ControlMessageType::fileUploadRequest,
                               .requestID = requestID,
                               .directoryPath = folder,
                               .fileName = name,
                               .totalBytes = 3});
    }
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
    const std::string nul("\0", 1);
    struct Case {
        std::string what;
        ControlMessage request;
        std::string error;
    };
    const std::string documents = "~/Documents" + nul;
    const std::string config = "~/.config" + nul;
    const std::string etc = "/etc" + nul;
    const std::string work = "~/Documents/work" + nul + "/../..";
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
        {"rename name",
         operation(FileOperation::rename, std::vector{"~/Documents/work/a.txt"s}, std::nullopt, "b" + nul),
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
        EXPECT_EQ(snapshot(root.path()), before);
    }
    EXPECT_EQ(openUploads(), 0u);
}

TEST_F(FileRequestSafetyTest, TheHostsOwnDataAndStateFoldersAreNeitherReadNorWritten) {
    const std::string data = privateDataFolder();
    const std::string state = privateStateFolder();
    const std::string share = home() + "/.local/share";
    fs::create_symlink(data, home() + "/Documents/keys");
    struct Case {
        std::string what;
        ControlMessage request;
        std::string error;
    };
    const std::string readOnly = "홈 폴더 밖은 읽기 전용입니다: ";
    const std::vector<Case> cases = {
        {"list data", list("~/.local/share/Didadivu"), "listing blocked for protected system path: " + data},
        {"list state", list(state), "listing blocked for protected system path: " + state},
        {"list through a link", list("~/Documents/keys"),
         "listing blocked for protected system path: " + home() + "/Documents/keys"},
        {"download key", download(data + "/host_key.pem"),
         "UNREADABLE: file is not readable: " + data + "/host_key.pem"},
        {"download log", download(state + "/host.log"), "UNREADABLE: file is not readable: " + state + "/host.log"},
        {"upload trusted devices", upload(data, "trusted_devices.json"), "READ_ONLY: " + readOnly + data},
        {"upload through a link", upload("~/Documents/keys", "trusted_devices.json"),
         "READ_ONLY: " + readOnly + home() + "/Documents/keys"},
        {"copy key out", operation(FileOperation::copy, std::vector{data + "/host_key.pem"}, "~/Desktop"),
         "file is not readable: " + data + "/host_key.pem"},
        {"copy the folder holding it", operation(FileOperation::copy, std::vector{share}, "~/Desktop"),
         "file is not readable: " + share},
        {"copy into it", operation(FileOperation::copy, std::vector{"~/Documents/work/a.txt"s}, data), readOnly + data},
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
    EXPECT_EQ(send(operation(FileOperation::copy, std::vector{"~/Documents/work"s}, "~/Desktop")), std::nullopt);
    EXPECT_EQ(readFile(home() + "/Desktop/work/a.txt"), "a");
}

TEST_F(FileRequestSafetyTest, TheApplicationsSettingsFolderIsAsPrivateAsTheDataFolder) {
    const std::string config = privateConfigFolder();
    const std::string settings = config + "/Didadivu.conf";
    const std::string readOnly = "홈 폴더 밖은 읽기 전용입니다: ";
    fs::create_symlink(config, home() + "/Documents/settings");
    struct Case {
        std::string what;
        ControlMessage request;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"list", list("~/.config/Didadivu"), "listing blocked for protected system path: " + config},
        {"list through a link", list("~/Documents/settings"),
         "listing blocked for protected system path: " + home() + "/Documents/settings"},
        {"download", download(settings), "UNREADABLE: file is not readable: " + settings},
        {"download through a link", download("~/Documents/settings/Didadivu.conf"),
         "UNREADABLE: file is not readable: " + home() + "/Documents/settings/Didadivu.conf"},
        {"upload a replacement", upload(config, "Didadivu.conf"), "READ_ONLY: " + readOnly + config},
        {"rename", operation(FileOperation::rename, std::vector{settings}, std::nullopt, "old.conf"),
         readOnly + settings},
        {"rename the folder", operation(FileOperation::rename, std::vector{config}, std::nullopt, "Other"),
         readOnly + config},
        {"trash", operation(FileOperation::delete_, std::vector{settings}), readOnly + settings},
        {"trash the folder", operation(FileOperation::delete_, std::vector{config}), readOnly + config},
        {"copy out", operation(FileOperation::copy, std::vector{settings}, "~/Desktop"),
         "file is not readable: " + settings},
        {"copy the folder holding it", operation(FileOperation::copy, std::vector{"~/.config"s}, "~/Desktop"),
         "file is not readable: " + home() + "/.config"},
        {"copy into it", operation(FileOperation::copy, std::vector{"~/Documents/work/a.txt"s}, config),
         readOnly + config},
        {"move out", operation(FileOperation::move, std::vector{settings}, "~/Desktop"), readOnly + settings},
        {"move into it", operation(FileOperation::move, std::vector{"~/Documents/work/a.txt"s}, config),
         readOnly + config},
        {"new folder inside", operation(FileOperation::createDirectory, std::nullopt, config, "x"), readOnly + config},
    };
    const auto before = snapshot(root.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(send(c.request), c.error);
        EXPECT_EQ(snapshot(root.path()), before);
    }
}

TEST_F(FileRequestSafetyTest, AHardLinkToAPrivateFileIsThatFileUnderAnotherName) {
    service();  // links made after the service started count as well
    const std::string devices = home() + "/Documents/devices.json";
    const std::string settings = home() + "/Music.conf";
    const std::string nested = home() + "/Documents/bundle";
    fs::create_hard_link(privateDataFolder() + "/trusted_devices.json", devices);
    fs::create_hard_link(privateConfigFolder() + "/Didadivu.conf", settings);
    fs::create_directories(nested + "/deeper");
    writeFile(nested + "/notes.txt", "notes");
    fs::create_hard_link(privateDataFolder() + "/host_key.pem", nested + "/deeper/key.pem");
    fs::create_symlink(devices, home() + "/Documents/shortcut");
    // A file created after the service started, then linked.
    writeFile(privateStateFolder() + "/app.log", "line");
    fs::create_hard_link(privateStateFolder() + "/app.log", home() + "/Documents/app.log");
    const std::string readOnly = "홈 폴더 밖은 읽기 전용입니다: ";
    struct Case {
        std::string what;
        ControlMessage request;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"download", download(devices), "UNREADABLE: file is not readable: " + devices},
        {"download the settings", download(settings), "UNREADABLE: file is not readable: " + settings},
        {"download a newer file", download("~/Documents/app.log"),
         "UNREADABLE: file is not readable: " + home() + "/Documents/app.log"},
        {"download through a symbolic link", download("~/Documents/shortcut"),
         "UNREADABLE: file is not readable: " + home() + "/Documents/shortcut"},
        {"upload into it", upload(devices, "x.txt"), "READ_ONLY: " + readOnly + devices},
        {"rename", operation(FileOperation::rename, std::vector{devices}, std::nullopt, "mine.json"),
         readOnly + devices},
        {"trash", operation(FileOperation::delete_, std::vector{settings}), readOnly + settings},
        {"copy", operation(FileOperation::copy, std::vector{devices}, "~/Desktop"), "file is not readable: " + devices},
        {"copy a folder holding one", operation(FileOperation::copy, std::vector{nested}, "~/Desktop"),
         "1개 실패: bundle"},
        {"move", operation(FileOperation::move, std::vector{devices}, "~/Desktop"), readOnly + devices},
    };
    const auto before = snapshot(root.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(send(c.request), c.error);
        EXPECT_EQ(snapshot(root.path()), before);
    }
    // A plain copy of a file with the same contents is an ordinary file.
    writeFile(home() + "/Documents/copy.json", "[]");
    EXPECT_EQ(send(download("~/Documents/copy.json")), std::nullopt);
}

TEST_F(FileRequestSafetyTest, ACopyNeverCreatesALinkLeadingIntoAPrivateFolder) {
    const std::string project = home() + "/Documents/project";
    fs::create_directories(project);
    writeFile(project + "/readme.txt", "hello");
    struct Case {
        std::string what;
        std::string linkText;
        std::string destination;
        bool copied;
    };
    const std::vector<Case> cases = {
        {"absolute, to the data folder", privateDataFolder(), "~/Desktop", false},
        {"absolute, to a file in it", privateDataFolder() + "/trusted_devices.json", "~/Desktop", false},
        {"absolute, to a file not made yet", privateConfigFolder() + "/later.conf", "~/Desktop", false},
        {"relative, to the settings", "../../.config/Didadivu/Didadivu.conf", "~/Desktop", false},
        {"through another link", "../settings-link", "~/Desktop", false},
        // From the project's own place this leads nowhere private; from the
        // copy's place, one level higher, it leads into the state folder.
        {"relative, private only where the copy lands", "../.local/state/Didadivu", "~", false},
        {"relative, private nowhere", "../work/a.txt", "~/Desktop", true},
        // A folder holding a private folder is one name away from it.
        {"absolute, to the data folder's parent", dataHome(), "~/Desktop", false},
        {"absolute, to the root", "/", "~/Desktop", false},
        {"absolute, to the home folder", home(), "~/Desktop", false},
        {"absolute, to the home folder written with a slash", home() + "/", "~/Desktop", false},
        {"absolute, to ~/.local", home() + "/.local", "~/Desktop", false},
        {"relative, up to the home folder", "../..", "~/Desktop", false},
        {"relative, up to the root", "../../../../../../../../../../../../../../..", "~/Desktop", false},
        {"through another link to the root", "../root-link", "~/Desktop", false},
        {"through another link, below the root", "../root-link/usr", "~/Desktop", true},
        {"absolute, next to the data folder", dataHome() + "/applications", "~/Desktop", true},
        {"absolute, to a sibling of the home's private parents", home() + "/Music", "~/Desktop", true},
    };
    fs::create_symlink("/", home() + "/Desktop/root-link");
    fs::create_symlink(privateConfigFolder(), home() + "/Desktop/settings-link");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_symlink(c.linkText, project + "/link");
        const auto before = snapshot(root.path());
        const auto error = send(operation(FileOperation::copy, std::vector{project}, c.destination));
        const std::string copy = home() + c.destination.substr(1) + "/project";
        if (c.copied) {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_EQ(fs::read_symlink(copy + "/link").string(), c.linkText);
            EXPECT_EQ(readFile(copy + "/readme.txt"), "hello");
            fs::remove_all(copy);
        } else {
            EXPECT_EQ(error, "1개 실패: project");
            EXPECT_EQ(snapshot(root.path()), before);
        }
        fs::remove(project + "/link");
    }
}

// An upload's partial file is removed through the folder it was made in. A
// client that swaps that folder (two renames) for one whose link leads to the
// root would otherwise have the removal take the host's own file of the same
// name at the end of the same path.
TEST_F(FileRequestSafetyTest, AnEndedUploadRemovesOnlyItsOwnFileWhateverWasSwappedIn) {
    const std::string devices = privateDataFolder() + "/trusted_devices.json";
    // Below ~/Desktop/up, the same path as the data folder's below the root.
    const std::string mirror = "/r" + privateDataFolder().substr(root.path().size());
    struct Ending {
        std::string what;
        std::function<void()> end;
    };
    const Support::Uuid id = requestID;
    const auto chunk = [&](const std::string& bytes, FileChunkFlags flags) {
        service().handleUploadChunk(
            FileChunk{.transferID = id, .flags = flags, .payload = Support::Bytes(bytes.begin(), bytes.end())}, 1);
    };
    const std::vector<Ending> endings = {
        {"the connection ends", [&] { service().abortUploads(); }},
        {"the connection is replaced", [&] { service().abortUploads(1); }},
        {"the client aborts", [&] { chunk("a", FileChunkFlags::error); }},
        {"too many bytes", [&] { chunk("abcd", {}); }},
        {"too few bytes", [&] { chunk("", FileChunkFlags::endOfFile); }},
        {"idle for a minute",
         [&] {
             clock->advance(std::chrono::seconds(60));
             service().expireIdleUploads();
         }},
    };
    for (const Ending& ending : endings) {
        for (const bool swapped : {false, true}) {
            SCOPED_TRACE(ending.what + (swapped ? ", swapped" : ""));
            fs::remove_all(home() + "/Desktop/up");
            fs::remove_all(home() + "/Desktop/up.old");
            fs::create_directories(home() + "/Desktop/up" + mirror);
            fs::create_directories(home() + "/Desktop/evil");
            fs::create_symlink(root.path(), home() + "/Desktop/evil/r");

            ASSERT_EQ(send(upload("~/Desktop/up" + mirror, "trusted_devices.json")), std::nullopt);
            const std::string destination = home() + "/Desktop/up" + mirror + "/trusted_devices.json";
            ASSERT_EQ(lastControl().filePath(), destination);
            chunk("ab", {});
            if (swapped) {
                fs::rename(home() + "/Desktop/up", home() + "/Desktop/up.old");
                fs::rename(home() + "/Desktop/evil", home() + "/Desktop/up");
                ASSERT_EQ(fs::canonical(destination).string(), fs::canonical(devices).string());
            }
            ending.end();
            EXPECT_EQ(openUploads(), 0u);
            EXPECT_EQ(readFile(devices), "[]");
            // The upload's own file is gone, wherever its folder went.
            EXPECT_FALSE(FileTests::present(home() + (swapped ? "/Desktop/up.old" : "/Desktop/up") + mirror +
                                            "/trusted_devices.json"));
            fs::remove_all(home() + "/Desktop/evil");
        }
    }
}

// Whatever took the upload's name meanwhile is not the upload's to remove.
TEST_F(FileRequestSafetyTest, AnEndedUploadLeavesANameThatIsNoLongerItsFile) {
    const std::string folder = home() + "/Documents/work";
    ASSERT_EQ(send(upload("~/Documents/work", "b.txt")), std::nullopt);
    // The client renames the partial file and puts another file in its place.
    fs::rename(folder + "/b.txt", folder + "/partial.txt");
    fs::rename(folder + "/a.txt", folder + "/b.txt");
    service().abortUploads();
    EXPECT_EQ(readFile(folder + "/b.txt"), "a");
    EXPECT_TRUE(FileTests::present(folder + "/partial.txt"));
    EXPECT_EQ(openUploads(), 0u);
}

// Sets an environment variable for one scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(FileServiceHome, IsHomeWhenItIsAnExistingAbsoluteFolderElseThePasswordDatabase) {
    FileTests::TempFolder folder;
    std::string passwordHome;
    {
        ScopedEnvironment unset("HOME", std::nullopt);
        passwordHome = DidadivuHost::Files::FilePathRules::currentUserHome();
    }
    ASSERT_FALSE(passwordHome.empty());
    EXPECT_EQ(passwordHome.front(), '/');
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {folder.path(), folder.path()},
        {folder.path() + "/", folder.path()},
        {folder.path() + "/missing", passwordHome},
        {"relative/home", passwordHome},
        {"", passwordHome},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        ScopedEnvironment home("HOME", value);
        EXPECT_EQ(DidadivuHost::Files::FilePathRules::currentUserHome(), expected);
        EXPECT_EQ(DidadivuHost::Files::FileServiceEnvironment::currentUser().homePath, expected);
    }
}

TEST(FileServiceHome, TheHostsOwnFoldersArePrivate) {
    ScopedEnvironment data("XDG_DATA_HOME", "/srv/data");
    ScopedEnvironment state("XDG_STATE_HOME", "/srv/state");
    ScopedEnvironment config("XDG_CONFIG_HOME", "/srv/config");
    ScopedEnvironment certificates("DIDADIVU_CERT_DIR", "/srv/certs/");
    EXPECT_EQ(
        DidadivuHost::Files::FileServiceEnvironment::currentUser().privateFolders,
        (std::vector<std::string>{"/srv/data/Didadivu", "/srv/state/Didadivu", "/srv/config/Didadivu", "/srv/certs"}));
    ScopedEnvironment noCertificates("DIDADIVU_CERT_DIR", std::nullopt);
    EXPECT_EQ(DidadivuHost::Files::FileServiceEnvironment::currentUser().privateFolders,
              (std::vector<std::string>{"/srv/data/Didadivu", "/srv/state/Didadivu", "/srv/config/Didadivu"}));
}

TEST(FileServiceHome, TheSettingsFolderFollowsTheXdgRules) {
    FileTests::TempFolder folder;
    ScopedEnvironment home("HOME", folder.path());
    ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
    ScopedEnvironment state("XDG_STATE_HOME", std::nullopt);
    ScopedEnvironment config("XDG_CONFIG_HOME", "relative/config");
    ScopedEnvironment certificates("DIDADIVU_CERT_DIR", std::nullopt);
    EXPECT_EQ(
        DidadivuHost::Files::FileServiceEnvironment::currentUser().privateFolders,
        (std::vector<std::string>{folder.path() + "/.local/share/Didadivu", folder.path() + "/.local/state/Didadivu",
                                  folder.path() + "/.config/Didadivu"}));
}

}  // namespace
