// A first run of the application's control layer over empty folders: every
// folder it makes for its data, state and settings is the owner's alone, and
// so is every file in them (the public certificate excepted), and the
// diagnostics export.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "CollaboratorFixture.h"
#include "DidadivuApp/control/diagnostics/HostPerformanceLogger.h"
#include "DidadivuApp/control/diagnostics/RepeatingTimer.h"
#include "DidadivuApp/control/diagnostics/SystemLogSink.h"
#include "DidadivuApp/control/trust/TrustStore.h"
#include "Support/Clock.h"

using namespace DidadivuApp;
using DidadivuApp::Diagnostics::HostPerformanceLogger;
using DidadivuApp::Diagnostics::RepeatingTimer;
using DidadivuApp::Diagnostics::SystemLogSink;
using namespace DidadivuAppTest;
namespace fs = std::filesystem;

namespace {

class IdleTimer final : public RepeatingTimer {
public:
    void start(int, std::function<void()>) override { active_ = true; }
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }

private:
    bool active_ = false;
};

class QuietSystemLog final : public SystemLogSink {
public:
    void write(Severity, const std::string&) override {}
};

// The permission bits in octal ("700"), "none" when nothing is there.
std::string modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "none";
    char text[8];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(info.st_mode & 07777));
    return text;
}

// Every folder and file at and below `folder` with its mode.
std::map<std::string, std::string> modesBelow(const fs::path& folder) {
    std::map<std::string, std::string> modes;
    if (!fs::exists(folder)) return modes;
    modes[folder.string()] = modeOf(folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        modes[entry.path().string()] = modeOf(entry.path());
    return modes;
}

class OwnerOnlyFiles : public CollaboratorTest {
protected:
    void SetUp() override {
        CollaboratorTest::SetUp();
        if (const char* home = std::getenv("HOME")) oldHome_ = home;
        fs::create_directories(path("home").toStdString());
        qputenv("HOME", path("home").toUtf8());
        // A umask that would leave new folders and files open to everyone.
        oldUmask_ = ::umask(0);
    }
    void TearDown() override {
        ::umask(oldUmask_);
        if (oldHome_) qputenv("HOME", oldHome_->c_str());
        CollaboratorTest::TearDown();
    }

    std::optional<std::string> oldHome_;
    mode_t oldUmask_ = 0;
};

TEST_F(OwnerOnlyFiles, AFirstRunOverEmptyFoldersLeavesEverythingToTheOwner) {
    script({R"(out {"event":"didadivu_real_msquic_connection_accepted","deviceName":"Pixel"})", "out accepted"});
    auto o = collaboratorOptions();
    o.parts.performanceLogger = std::make_shared<HostPerformanceLogger>(
        HostPerformanceLogger::defaultLogDirectory(), Support::SystemClock::shared(), std::make_unique<IdleTimer>(),
        std::make_shared<QuietSystemLog>());
    auto c = std::make_unique<HostController>(o);
    c->setAutostart(true);
    ASSERT_TRUE(c->trustStore());
    c->trustStore()->addDevice(QStringLiteral("Pixel"), QStringLiteral("AA:BB"));
    startAndWait(*c);
    ASSERT_TRUE(waitUntil([&] { return logged(*c, "accepted"); }));
    stopAndWait(*c);
    const fs::path exported = c->exportDiagnostics().toStdString();
    c.reset();  // the log's file work is done

    EXPECT_EQ(exported.parent_path(), fs::path(path("home/Documents").toStdString()));
    EXPECT_EQ(modeOf(exported), "600");

    const fs::path certificate = path("data/Didadivu/host_cert.der").toStdString();
    std::map<std::string, std::string> modes;
    for (const char* base : {"config", "state", "data"}) modes.merge(modesBelow(path(base).toStdString()));
    // What the run had to write is there.
    for (const char* made : {"config/Didadivu/Didadivu.conf", "state/Didadivu/app.log", "data/Didadivu/host_key.bin",
                             "data/Didadivu/trusted_devices.json", "state/Didadivu/performance"}) {
        EXPECT_EQ(modes.count(path(made).toStdString()), 1u) << made;
    }
    EXPECT_TRUE(modes.count(certificate.string()));
    bool sawCsv = false;
    for (const auto& [item, mode] : modes) {
        SCOPED_TRACE(item);
        if (fs::is_directory(item)) {
            EXPECT_EQ(mode, "700");
        } else if (item == certificate.string()) {
            EXPECT_TRUE(mode == "600" || mode == "644") << mode;
        } else {
            EXPECT_EQ(mode, "600");
        }
        sawCsv = sawCsv || fs::path(item).extension() == ".csv";
    }
    EXPECT_TRUE(sawCsv);
}

}  // namespace
