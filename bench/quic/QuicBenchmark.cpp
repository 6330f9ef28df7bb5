// Loopback figures of the QUIC server: video-stream throughput and the
// server's CPU per MiB, datagram round-trip time idle and under load, and the
// resident memory while a 1 GiB download streams through the file stream.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>
#include <vector>

#include "DidadivuDiagnostics/LineWriter.h"
#include "DidadivuProtocol/AudioDatagram.h"
#include "DidadivuProtocol/ControlCodec.h"
#include "DidadivuSecurity/SelfSignedCertificateGenerator.h"
#include "DidadivuTransport/QuicServer.h"
#include "DidadivuTransport/TransportError.h"
#include "DidadivuTransportTestSupport/QuicLoopbackClient.h"
#include "Support/FixedFormat.h"

using namespace DidadivuTransport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t mebibyte = 1u << 20;

// Binds to port 0, for which the kernel picks an unused port, then reads the choice back with
// getsockname. The socket is closed again so that the server can bind the port itself.
int freeUdpPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Counts the CPU time of the calling thread only, so both readings of a difference must be taken
// on the thread being measured.
double threadCPUSeconds() {
    timespec spent{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
    return double(spent.tv_sec) + double(spent.tv_nsec) / 1e9;
}

// The second field of statm is the resident size in pages: with 4 KiB pages, 25600 pages give 100
// MiB. If the file cannot be read, the result is 0.
double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / double(mebibyte);
}

std::string fixed(double value, int digits) { return Support::formatFixed(value, digits); }

// Server datagram out, client answers with a PING on its control stream,
// the server's poll sees it: one round trip through both directions.
std::vector<double> datagramRoundTrips(QuicServer& server, QuicLoopbackClient& client, int samples,
                                       std::atomic<bool>* keepGoing = nullptr) {
    std::vector<double> millis;
    // Without keepGoing all samples are taken. With it the loop also ends once the flag turns
    // false, so the result can be shorter than asked for, or empty.
    for (int i = 0; i < samples && (!keepGoing || *keepGoing); ++i) {
        auto start = Clock::now();
        server.sendAudioDatagram(
            DidadivuProtocol::AudioDatagram(static_cast<std::uint64_t>(i), 0, Support::Bytes(200, 1)));
        // A datagram that does not arrive within two seconds gives no sample, and the loop goes on
        // with the next one.
        if (!client.receiveDatagram(2s)) continue;
        DidadivuProtocol::ControlMessage::Fields fields;
        fields.type = DidadivuProtocol::ControlMessageType::ping;
        fields.sessionID = Support::Uuid::random();
        fields.sequence = static_cast<std::uint64_t>(i);
        client.sendControl(DidadivuProtocol::ControlMessage(fields));
        // The two seconds count from the sending of the datagram, not from the PING. Polling every
        // 20 us keeps the waiting thread off the CPU but adds up to about that much to a sample.
        while (Clock::now() - start < 2s) {
            if (auto message = server.receiveControl()) break;
            std::this_thread::sleep_for(20us);
        }
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // This pause comes after the sample is stored, so it spaces the probes without counting
        // towards them.
        std::this_thread::sleep_for(5ms);
    }
    return millis;
}

// Takes the samples by value because it sorts them, which leaves the caller's order alone.
void printRoundTrips(const char* label, std::vector<double> millis) {
    if (millis.empty()) {
        std::printf("%-34s no samples\n", label);
        return;
    }
    std::sort(millis.begin(), millis.end());
    double median = millis[millis.size() / 2];
    // With 50 samples the index is 50 * 95 / 100 = 47, the 48th smallest value. The median above
    // is index 25, the upper of the two middle values. The min keeps the index inside the list.
    double p95 = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
    std::printf("%-34s median %s ms, p95 %s ms (%zu samples)\n", label, fixed(median, 3).c_str(), fixed(p95, 3).c_str(),
                millis.size());
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering shows each figure as soon as it is printed, even when the output goes to a
    // pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::uint64_t videoMiB = 100, downloadMiB = 1024;
    if (argc > 1) videoMiB = std::strtoull(argv[1], nullptr, 10);
    if (argc > 2) downloadMiB = std::strtoull(argv[2], nullptr, 10);

    auto certificate = DidadivuSecurity::SelfSignedCertificateGenerator::generate("Didadivu Bench Host", 30);
    const int port = freeUdpPort();
    std::FILE* sink = std::fopen("/dev/null", "w");
    // The server gets this writer for both its error and output lines, so its messages stay out of
    // the printed figures. Writer and sink must both last until the server has stopped.
    DidadivuDiagnostics::LineWriter quiet(sink);
    QuicServerTuning tuning;
    tuning.errorLines = &quiet;
    tuning.outputLines = &quiet;
    QuicServer server(TransportConfiguration(port, true), certificate, nullptr, false, tuning);
    server.startListening();

    QuicLoopbackClient::Options options;
    // Client and server share this process, so stream data kept by the client would count in the
    // resident memory measured below.
    options.retainStreamData = false;
    QuicLoopbackClient client(options);
    client.connect("127.0.0.1", port, 5s);
    while (!server.currentConnection()) std::this_thread::sleep_for(1ms);
    // Taken once the connection stands, so the memory for setting it up belongs to the baseline
    // and not to the download.
    const double idleResident = residentMiB();

    std::printf("QUIC loopback benchmark (ngtcp2 %s, one I/O thread)\n", "0.12");
    printRoundTrips("datagram round trip, idle:", datagramRoundTrips(server, client, 50));

    // ---- 1: video stream throughput ----
    const std::size_t frameBytes = 256 * 1024;
    // The default of 100 MiB is 104857600 bytes, or 400 frames of 262144 bytes. A whole number of
    // MiB always divides evenly into such frames.
    const std::uint64_t total = videoMiB * mebibyte;
    std::atomic<bool> loading{true};
    std::vector<double> loadedTrips;
    std::uint64_t sent = 0, congestedRetries = 0;
    // The thread's CPU clock has been running since before this phase, so the start value is
    // subtracted later to leave out the idle round trips.
    const double ioStart = server.ioThreadCPUSeconds();
    double senderCPU = 0;
    auto start = Clock::now();
    std::thread sender([&] {
        const double cpuStart = threadCPUSeconds();
        DidadivuProtocol::VideoStreamFrame frame{
            Support::Uuid::random(), 0, 0, {}, Support::Bytes(frameBytes - 40, 0x5A)};
        while (sent < total) {
            try {
                server.sendVideoFrame(frame);
                // The count and the frame ID advance only after a send that did not throw, so a
                // congested frame is tried again with the same ID and is not counted twice.
                sent += frameBytes;
                ++frame.frameID;
            } catch (const TransportError& error) {
                // Congestion is the expected answer when frames are offered faster than they
                // drain, so it is waited out. Other errors are not handled on this thread.
                if (error.kind() != TransportError::Kind::congested) throw;
                ++congestedRetries;
                std::this_thread::sleep_for(100us);
            }
        }
        senderCPU = threadCPUSeconds() - cpuStart;
    });
    // Probes while the sender fills the connection, for 40 samples at most, and stops early when
    // the video phase is over.
    std::thread prober([&] { loadedTrips = datagramRoundTrips(server, client, 40, &loading); });
    const bool complete = client.waitForByteCount(3, total, 120s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Cleared before the joins so that the prober ends after its current sample. The values the
    // two threads write, such as senderCPU and loadedTrips, may be read only once both are joined.
    loading = false;
    sender.join();
    prober.join();
    const double ioCPU = server.ioThreadCPUSeconds() - ioStart;
    // Uses the bytes that really arrived, so a run that timed out still gets figures for what was
    // delivered.
    const double mib = double(client.receivedByteCount(3)) / double(mebibyte);

    std::printf("video stream: %s MiB in %s s%s\n", fixed(mib, 1).c_str(), fixed(seconds, 3).c_str(),
                complete ? "" : " (INCOMPLETE)");
    // Converts MiB to decimal megabytes: 100 MiB in 0.5 s is 100 * 1.048576 / 0.5 = 209.7 MB/s.
    std::printf("%-34s %s MB/s   (target >= 100 MB/s)\n", "throughput:", fixed(mib * 1.048576 / seconds, 1).c_str());
    // CPU seconds become milliseconds per MiB: 0.8 s spent on 100 MiB gives 8.00.
    std::printf("%-34s %s ms per MiB   (target < 8 ms; measured baseline 7-10 ms)\n",
                "server I/O thread CPU:", fixed(ioCPU * 1000.0 / mib, 2).c_str());
    std::printf("%-34s %s ms per MiB (%llu congested retries)\n",
                "sending thread CPU:", fixed(senderCPU * 1000.0 / mib, 2).c_str(),
                static_cast<unsigned long long>(congestedRetries));
    printRoundTrips("datagram round trip, under load:", loadedTrips);

    // ---- 2: a download-sized stream through the file stream ----
    server.openFileStream();
    // The tag goes out ahead of the chunks and takes one byte of the stream, which is why
    // frameTotal starts at 1.
    server.sendChannelTag(2);
    while (!server.isFileStreamReady()) std::this_thread::sleep_for(1ms);
    const std::uint64_t downloadBytes = downloadMiB * mebibyte;
    // Starts from the present value, so there is a peak even before the first sample. While the
    // sampler runs only that thread touches it, and it is read again after the join.
    double peakResident = residentMiB();
    std::atomic<bool> downloading{true};
    std::thread sampler([&] {
        while (downloading) {
            peakResident = std::max(peakResident, residentMiB());
            std::this_thread::sleep_for(20ms);
        }
    });
    auto downloadStart = Clock::now();
    DidadivuProtocol::FileChunk chunk{Support::Uuid::random(),
                                      0,
                                      downloadBytes,
                                      {},
                                      Support::Bytes(DidadivuProtocol::FileChunk::maxPayloadBytes, 0x33)};
    std::uint64_t frameTotal = 1;  // the channel tag
    // One chunk object is reused with a new offset each time, so the benchmark's own payload
    // buffer stays at a single chunk whatever the download size.
    for (std::uint64_t offset = 0; offset < downloadBytes; offset += chunk.payload.size()) {
        chunk.offset = offset;
        server.sendFileChunk(chunk);
        // The client counts raw stream bytes, so the headers belong in the total it waits for.
        frameTotal += chunk.payload.size() + DidadivuProtocol::FileChunk::headerSize;
    }
    const bool downloaded = client.waitForByteCount(5, frameTotal, 300s);
    const double downloadSeconds = std::chrono::duration<double>(Clock::now() - downloadStart).count();
    downloading = false;
    sampler.join();
    std::printf("download stream: %s MiB in %s s (%s MB/s)%s\n", fixed(double(downloadMiB), 0).c_str(),
                fixed(downloadSeconds, 2).c_str(),
                fixed(double(client.receivedByteCount(5)) / 1e6 / downloadSeconds, 1).c_str(),
                downloaded ? "" : " (INCOMPLETE)");
    std::printf("%-34s %s MiB above idle (idle %s MiB; target < 64 MiB)\n",
                "resident memory peak:", fixed(peakResident - idleResident, 1).c_str(), fixed(idleResident, 1).c_str());

    // The order matters: the server is stopped before the sink is closed, because its log lines go
    // there.
    client.close();
    server.stop();
    std::fclose(sink);
    // Only missing data makes the run fail. The printed targets do not affect the exit code.
    return complete && downloaded ? 0 : 1;
}
