/*
 * Runs the built host program as a child process and checks its exit status, the JSON lines it
 * prints and the certificate files it leaves behind. The fixture gives each test its own temporary
 * folder and a small environment, which a test adjusts before calling `run`. That call goes
 * through `runHost`, which starts the program, waits for it to end and returns its standard
 * output. Several runs within one test share the folder, so a later run finds the files of an
 * earlier one.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "Support/Uuid.h"

namespace fs = std::filesystem;

namespace {

struct HostRun {
    // Stays -1 for a child that did not exit normally, for example one ended by a signal, so it
    // cannot be mistaken for an expected 0 or 2.
    int status = -1;
    std::vector<std::string> lines;
    std::string output;
};

// Runs the built DidadivuHost with exactly the given environment and
// collects its standard output.
HostRun runHost(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                const fs::path& scratch) {
    const fs::path outFile = scratch / ("out-" + Support::Uuid::random().string());
    std::vector<std::string> argStorage{DIDADIVU_HOST_BINARY};
    argStorage.insert(argStorage.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envStorage;
    for (const auto& [k, v] : environment) envStorage.push_back(k + "=" + v);
    // These arrays point into the strings above, so both storage vectors must be complete first
    // and outlive the `execve` call: a later `push_back` could move the strings and leave the
    // pointers dangling.
    std::vector<char*> argv, envp;
    for (auto& a : argStorage) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStorage) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t child = fork();
    // The child writes to a file rather than a pipe, so it cannot block on a full pipe while the
    // parent is waiting for it to end.
    if (child == 0) {
        const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        // Reached only when `execve` fails. `_exit` skips the exit handlers and stdio buffers
        // copied from the test process, which `exit` would run and flush a second time.
        _exit(127);
    }
    HostRun run;
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(outFile);
    for (std::string line; std::getline(in, line);) {
        run.output += line + "\n";
        run.lines.push_back(line);
    }
    fs::remove(outFile);
    return run;
}

class HostProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("didadivu-host-" + Support::Uuid::random().string());
        fs::create_directories(root_ / "home");
        // Replaces the whole environment of the child, so the developer's own variables have no
        // effect. `HOME` lies inside the temporary folder, which keeps the default certificate
        // folder there too.
        environment_ = {{"PATH", "/usr/bin:/bin"}, {"HOME", (root_ / "home").string()}};
    }
    void TearDown() override { fs::remove_all(root_); }

    HostRun run(const std::vector<std::string>& arguments) { return runHost(arguments, environment_, root_); }

    static nlohmann::json only(const HostRun& run) {
        // The `ASSERT` macros need a function returning void, so this one records the failure and
        // goes on; the next line then avoids reading a line that is not there.
        EXPECT_EQ(run.lines.size(), 1u) << run.output;
        return run.lines.empty() ? nlohmann::json() : nlohmann::json::parse(run.lines[0]);
    }

    fs::path root_;
    std::map<std::string, std::string> environment_;
};

}  // namespace

TEST_F(HostProgramTest, HelpWinsOverValidFlagsAndTouchesNoCertificate) {
    environment_["DIDADIVU_CERT_DIR"] = (root_ / "certs").string();
    // The last row adds flags that would otherwise load a certificate, so the missing folder below
    // shows that help is handled first.
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--fingerprint-out", "--listen", "--help"}}) {
        const auto result = run(arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(only(result)["event"], "didadivu_host_help");
    }
    EXPECT_FALSE(fs::exists(root_ / "certs"));
}

TEST_F(HostProgramTest, CommandLineErrorsExitWithStatusTwo) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The last row has a quote and a newline in its argument. Both must be escaped in the output:
    // a raw newline would split the error into two lines, and `only` would fail.
    for (const auto& c : std::vector<Case>{
             {{"--bogus"}, "unsupported flag: --bogus"},
             {{"--help", "--bogus"}, "unsupported flag: --bogus"},
             {{"--listen-port"}, "--listen-port requires a value between 1 and 65535"},
             {{"--duration", "-1"}, "--duration requires a non-negative second value"},
             {{"a\"b\n"}, "unsupported flag: a\"b\n"},
         }) {
        const auto result = run(c.arguments);
        EXPECT_EQ(result.status, 2) << c.message;
        const auto line = only(result);
        EXPECT_EQ(line["event"], "didadivu_host_error");
        EXPECT_EQ(line["message"], c.message);
    }
    EXPECT_EQ(run({"--bogus"}).output,
              "{\"event\":\"didadivu_host_error\",\"message\":\"unsupported flag: --bogus\"}\n");
}

TEST_F(HostProgramTest, StatusLineWithoutCertificate) {
    environment_["DIDADIVU_CERT_DIR"] = (root_ / "certs").string();
    auto result = run({});
    EXPECT_EQ(result.status, 0);
    // Numbers and booleans are written as JSON strings, and the exact comparison also fixes the
    // member order.
    EXPECT_EQ(
        result.output,
        "{\"event\":\"didadivu_host_started\",\"protocol_version\":\"2\",\"listen_port\":\"8484\",\"listen\":\"false\","
        "\"fake_send\":\"false\",\"capture_smoke\":\"false\",\"duration\":\"0\",\"expected_pin\":\"\"}\n");
    EXPECT_FALSE(fs::exists(root_ / "certs"));

    result = run({"--listen-port", "9000", "--duration", "7", "--expected-pin", "ab:cd", "--verbose"});
    EXPECT_EQ(result.status, 0);
    const auto line = only(result);
    EXPECT_EQ(line["listen_port"], "9000");
    EXPECT_EQ(line["duration"], "7");
    EXPECT_EQ(line["expected_pin"], "ab:cd");
    EXPECT_FALSE(line.contains("fingerprint"));
}

TEST_F(HostProgramTest, FingerprintIsStableAcrossRunsAndKeyIsOwnerOnly) {
    // Neither level exists yet, so the first run has to create the parent folder as well.
    const fs::path certs = root_ / "nested" / "certs";
    environment_["DIDADIVU_CERT_DIR"] = certs.string();
    const auto first = run({"--fingerprint-out"});
    ASSERT_EQ(first.status, 0) << first.output;
    // Another port must not matter: the second run has to reuse the stored certificate, or its
    // fingerprint would differ.
    const auto second = run({"--fingerprint-out", "--listen-port", "1234"});
    ASSERT_EQ(second.status, 0) << second.output;

    const auto a = only(first), b = only(second);
    // `rfind` with position 0 can match only at the start, so a result of 0 means "begins with".
    // The raw line is searched because the parsed object does not keep the member order.
    EXPECT_EQ(first.lines[0].rfind(R"({"event":"didadivu_host_started",)", 0), 0u);
    EXPECT_EQ(first.lines[0].find(R"("expected_pin":"","fingerprint":")") != std::string::npos, true)
        << "fingerprint is the last member";
    const std::string fingerprint = a["fingerprint"];
    EXPECT_EQ(fingerprint.size(), 95u);
    EXPECT_EQ(b["fingerprint"], fingerprint);

    struct stat info {};
    ASSERT_EQ(stat((certs / "host_key.bin").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(certs / "host_key.bin"), 97u);
    EXPECT_TRUE(fs::exists(certs / "host_cert.der"));
}

TEST_F(HostProgramTest, EmptyCertificateVariableMeansApplicationSupportFolder) {
    environment_["DIDADIVU_CERT_DIR"] = "";
    environment_["XDG_DATA_HOME"] = (root_ / "data").string();
    const auto result = run({"--fingerprint-out"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(fs::exists(root_ / "data" / "Didadivu" / "host_cert.der"));

    // Without this variable the folder is derived from `HOME`. The key is looked for under the new
    // path, so files of the first run cannot satisfy the check.
    environment_.erase("XDG_DATA_HOME");
    EXPECT_EQ(run({"--fingerprint-out"}).status, 0);
    EXPECT_TRUE(fs::exists(root_ / "home" / ".local" / "share" / "Didadivu" / "host_key.bin"));
}

TEST_F(HostProgramTest, CertificateProblemsBecomeErrorLines) {
    // A regular file stands where a parent folder is needed, so creating `certs` below it must
    // fail. The temporary stream closes at the end of the statement, before the program runs.
    std::ofstream(root_ / "plain") << "x";
    environment_["DIDADIVU_CERT_DIR"] = (root_ / "plain" / "certs").string();
    auto result = run({"--fingerprint-out"});
    EXPECT_EQ(result.status, 2);
    auto line = only(result);
    EXPECT_EQ(line["event"], "didadivu_host_error");
    EXPECT_EQ(line["message"].get<std::string>().rfind("certificateStorageFailed(\"", 0), 0u) << line["message"];

    fs::create_directories(root_ / "damaged");
    std::ofstream(root_ / "damaged" / "host_cert.der") << "not a certificate";
    environment_["DIDADIVU_CERT_DIR"] = (root_ / "damaged").string();
    result = run({"--fingerprint-out"});
    EXPECT_EQ(result.status, 2);
    line = only(result);
    EXPECT_NE(line["message"].get<std::string>().find("host_cert.der does not hold a valid X.509 certificate"),
              std::string::npos);
}

TEST_F(HostProgramTest, ListenerThatCannotStartIsAStartUpError) {
    // Hold the UDP port so that the QUIC listener cannot bind it.
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port is still zero here, so the system picks a free one and `getsockname` reads it back.
    // This avoids a fixed number that may be taken on the test machine.
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    environment_["DIDADIVU_CERT_DIR"] = (root_ / "certs").string();
    // The socket stays open until this call returns, or the port would be free again. The duration
    // limits the run should the listener start after all.
    const auto result = run({"--listen", "--listen-port", port, "--duration", "1"});
    ::close(holder);
    EXPECT_EQ(result.status, 2) << result.output;
    ASSERT_FALSE(result.lines.empty());
    // Other lines may come before the error, so the last one is read instead of calling `only`.
    const auto last = nlohmann::json::parse(result.lines.back());
    EXPECT_EQ(last["event"], "didadivu_host_error") << result.output;
    EXPECT_TRUE(fs::exists(root_ / "certs" / "host_cert.der")) << "the certificate is loaded before listening";
}
