/*
 * Checks how a host address is picked for pairing, how a QR matrix becomes terminal text, and how
 * both meet in the printed block. The address tests pass in hand-built interface lists and the
 * printing test swaps the host lookups for lambdas, so neither depends on the machine's network.
 * Rendering is compared with exact escape sequences for a tiny matrix, and a real payload goes
 * through an external decoder.
 */
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "DidadivuHost/pairing/TerminalPairingQR.h"
#include "DidadivuHost/pairing/TerminalQRCodeRenderer.h"
#include "DidadivuProtocol/ConnectionPayload.h"
#include "Platform/ToolRunner.h"
#include "Support/Uuid.h"

namespace {

using namespace DidadivuHost;
namespace QR = DidadivuHost::Pairing::TerminalPairingQR;
namespace fs = std::filesystem;
using Platform::NetworkInterfaceAddress;

NetworkInterfaceAddress up(std::string name, std::string address) {
    return {std::move(name), std::move(address), true, true, false};
}

const std::string fingerprint =
    "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD";

TEST(TerminalPairingQR, PreferredLanAddress) {
    NetworkInterfaceAddress notRunning = up("en1", "192.168.5.5");
    notRunning.running = false;
    NetworkInterfaceAddress loopback = up("eth9", "10.9.9.9");
    loopback.loopback = true;
    struct Case {
        std::string label;
        std::vector<NetworkInterfaceAddress> interfaces;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"en after bridge", {up("bridge0", "10.0.0.2"), up("en0", "192.168.1.20")}, "192.168.1.20"},
        {"only bridge", {up("bridge0", "10.0.0.2")}, "10.0.0.2"},
        {"Linux names", {up("wlp2s0", "192.168.1.7"), up("enp3s0", "192.168.1.8")}, "192.168.1.8"},
        {"first other name", {up("eth0", "192.168.1.9"), up("wlan0", "192.168.1.10")}, "192.168.1.9"},
        {"skipped names",
         {up("lo", "127.0.0.1"), up("lo0", "127.0.0.2"), up("utun3", "100.100.1.1"), up("docker0", "172.17.0.1"),
          up("veth12ab", "172.18.0.1"), up("br-3f2a", "172.19.0.1"), up("virbr0", "192.168.122.1"),
          up("awdl0", "169.254.1.1"), up("p2p0", "10.1.1.1")},
         std::nullopt},
        {"up but not running, loopback flag", {notRunning, loopback, up("eth1", "10.2.2.2")}, "10.2.2.2"},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(QR::preferredLocalIPv4Address(c.interfaces), c.expected) << c.label;
}

TEST(TerminalPairingQR, OverlayAddressRange) {
    for (const char* inside : {"100.64.0.1", "100.127.255.254", "100.100.5.6", "+100.64.1.2", "100..64.1.2"})
        EXPECT_TRUE(QR::isTailscaleIPv4Address(inside)) << inside;
    // 63 and 128 lie just past the two ends of the range. 100.64.1 and 100.64.1.2.3 fail on the
    // field count, 100.64.x.1 on a field that is no number.
    for (const char* outside :
         {"100.63.255.255", "100.128.0.1", "10.64.0.1", "100.64.1", "100.64.1.2.3", "", "a.b.c.d", "100.64.x.1"})
        EXPECT_FALSE(QR::isTailscaleIPv4Address(outside)) << outside;

    EXPECT_EQ(QR::tailscaleIPv4FromInterfaces({up("eth0", "192.168.1.2"), up("tailscale0", "100.101.102.103")}),
              "100.101.102.103");
    NetworkInterfaceAddress down = up("tailscale0", "100.101.102.103");
    down.up = false;
    EXPECT_EQ(QR::tailscaleIPv4FromInterfaces({down}), std::nullopt);
    EXPECT_EQ(QR::tailscaleIPv4FromText("utun3: flags=8051<UP>\n\tinet 100.88.1.2 --> 100.88.1.2 netmask 0xffffffff"),
              "100.88.1.2");
    EXPECT_EQ(QR::tailscaleIPv4FromText("inet 192.168.1.2"), std::nullopt);
}

TEST(TerminalQRCodeRenderer, HandMadeMatrix) {
    // 2 wide, 3 high: dark at (0,0), (1,1), (0,2).
    DidadivuHost::Pairing::QRCodeMatrix matrix{2, 3, {1, 0, 0, 1, 1, 0}};
    // One character shows two modules: U+2580 fills the upper half in the foreground colour (30
    // dark, 37 light), and the background (40 dark, 47 light) shows as the lower half.
    auto cell = [](bool upper, bool lower) {
        return std::string("\x1b[") + (upper ? "30" : "37") + ";" + (lower ? "40" : "47") + "m\u2580\x1b[0m";
    };
    EXPECT_EQ(DidadivuHost::Pairing::TerminalQRCodeRenderer::renderMatrix(matrix, 0),
              cell(true, false) + cell(false, true) + "\n" + cell(true, false) + cell(false, false));

    // The quiet zone goes on each side: 2 + 4 = 6 cells across and 3 + 4 = 7 rows. Seven rows need
    // four lines, with the last lower half past the end and light.
    const std::string withQuiet = DidadivuHost::Pairing::TerminalQRCodeRenderer::renderMatrix(matrix, 2);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (true) {
        const auto feed = withQuiet.find('\n', at);
        lines.push_back(withQuiet.substr(at, feed == std::string::npos ? std::string::npos : feed - at));
        if (feed == std::string::npos) break;
        at = feed + 1;
    }
    ASSERT_EQ(lines.size(), 4u);  // rows -2..4 in pairs: -2, 0, 2, 4
    std::string white;
    for (int i = 0; i < 6; ++i) white += cell(false, false);
    EXPECT_EQ(lines.front(), white);  // the first line is quiet zone only
    EXPECT_EQ(lines.back(), white);
    // Odd height: the last code row's lower half is the light quiet zone.
    EXPECT_EQ(lines[2], cell(false, false) + cell(false, false) + cell(true, false) + cell(false, false) +
                            cell(false, false) + cell(false, false));
    EXPECT_EQ(withQuiet.back(), 'm');  // no line feed after the last line
}

// Writes the matrix as a greyscale image with `scale` pixels per module and a
// light border of 4 modules.
void writePgm(const fs::path& file, const DidadivuHost::Pairing::QRCodeMatrix& matrix, int scale) {
    const int border = 4;
    // The width serves for both axes, so the matrix must be square. At scale 4, pixels 0 to 15 map
    // to modules -4 to -1, which isDark has to report as light; pixel 16 is module 0.
    const int size = (matrix.width + 2 * border) * scale;
    std::ofstream out(file, std::ios::binary);
    out << "P5\n" << size << " " << size << "\n255\n";
    for (int py = 0; py < size; ++py)
        for (int px = 0; px < size; ++px)
            out.put(matrix.isDark(px / scale - border, py / scale - border) ? static_cast<char>(0)
                                                                            : static_cast<char>(255));
}

TEST(TerminalQRCodeRenderer, CodeDecodesToThePayload) {
    const auto zbarimg = Platform::ToolRunner::locate("zbarimg", {"/usr/bin", "/bin"});
    if (!zbarimg) GTEST_SKIP() << "zbarimg is not installed";
    DidadivuProtocol::ConnectionPayload payload{"Desk", "192.168.1.20", "100.64.0.1", std::int64_t{8484}, fingerprint};
    const auto matrix = DidadivuHost::Pairing::TerminalQRCodeRenderer::encode(payload.json());
    ASSERT_TRUE(matrix);
    EXPECT_EQ(matrix->width, matrix->height);
    // A QR side is 17 + 4 x version modules, 21 for version 1, so it is odd whatever the version.
    EXPECT_EQ(matrix->width % 2, 1);

    const fs::path image = fs::temp_directory_path() / ("didadivu-qr-" + Support::Uuid::random().string() + ".pgm");
    writePgm(image, *matrix, 4);
    Platform::PosixToolRunner runner;
    // With --raw the decoder prints the bare data without the symbology name and ends it with a
    // line feed, which the last comparison adds to the payload.
    const auto result = runner.run(*zbarimg, {"--raw", "-q", image.string()}, std::chrono::seconds(20), true);
    // Removed before the checks, since a failed ASSERT returns at once and would leave the image
    // behind.
    fs::remove(image);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->output, payload.json() + "\n");
}

TEST(TerminalPairingQR, PrintedText) {
    QR::Sources sources;
    sources.interfaces = [] { return std::vector<NetworkInterfaceAddress>{up("enp3s0", "192.168.1.20")}; };
    sources.ifconfigOutput = [] { return std::optional<std::string>(); };
    sources.computerName = [] { return std::string("Desk"); };
    const std::string lan = QR::text(8484, fingerprint, sources);
    ASSERT_TRUE(lan.starts_with("\nDidadivu Android QR 192.168.1.20:8484\n\x1b[37;47m\u2580\x1b[0m")) << lan;
    EXPECT_TRUE(lan.ends_with("\x1b[0m\n"));

    // An overlay address found in the ifconfig text wins over the LAN address, which the interface
    // source still returns.
    sources.ifconfigOutput = [] { return std::optional<std::string>("inet 100.70.1.2 netmask"); };
    EXPECT_TRUE(QR::text(8484, fingerprint, sources).starts_with("\nDidadivu Android QR 100.70.1.2:8484\n"));

    sources.interfaces = [] { return std::vector<NetworkInterfaceAddress>{}; };
    // An empty std::function throws when called, so text() has to test for it; with no address
    // from either source it falls back to 127.0.0.1.
    sources.ifconfigOutput = {};
    EXPECT_TRUE(QR::text(9000, fingerprint, sources).starts_with("\nDidadivu Android QR 127.0.0.1:9000\n"));

    // Too much for any QR code: the unavailable text.
    EXPECT_EQ(QR::text(9000, std::string(8000, 'A'), sources), "Didadivu terminal QR unavailable\n");

    // print() writes the same block.
    std::FILE* file = std::tmpfile();
    QR::print(9000, fingerprint, file, sources);
    std::rewind(file);
    std::string written;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) written.push_back(static_cast<char>(c));
    std::fclose(file);
    EXPECT_EQ(written, QR::text(9000, fingerprint, sources));
}

}  // namespace
