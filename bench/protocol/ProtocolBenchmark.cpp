// Control-message throughput: how many INPUT_EVENT messages and 5000-entry
// FILE_LIST_RESPONSE messages are encoded and decoded per second.
//
// Usage: protocol [seconds-per-figure]   (default 1)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DidadivuProtocol/ControlCodec.h"
#include "Support/FixedFormat.h"

using namespace DidadivuProtocol;
using Clock = std::chrono::steady_clock;

namespace {

// Each benchmark result is added here. Because the variable is volatile, the compiler must keep
// every read and store, so the timed calls cannot be dropped as having no effect.
volatile std::size_t sink = 0;

ControlMessage inputEvent() {
    return ControlMessage({.type = ControlMessageType::inputEvent,
                           .sessionID = Support::Uuid::random(),
                           .timestampUs = 1712345678901234,
                           .eventType = InputEventType::mouseDown,
                           .x = 0.4271,
                           .y = 0.83125,
                           .button = 0,
                           .clickCount = 1});
}

// Every tenth entry is a directory, starting with entry 0, so 5000 entries hold 500 directories.
// Sizes rise by 37 bytes per entry, from 1000 to 185963 for entry 4999, and the names grow in
// length too, so the entries are not all alike.
ControlMessage fileList(std::size_t entries) {
    std::vector<FileEntry> list;
    list.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        list.push_back({.name = "Document " + std::to_string(i) + ".pdf",
                        .isDirectory = i % 10 == 0,
                        .sizeBytes = 1000 + i * 37,
                        .modifiedAtUs = 1700000000000000 + i,
                        .isReadable = true,
                        .isTruncated = false});
    }
    return ControlMessage({.type = ControlMessageType::fileListResponse,
                           .requestID = Support::Uuid::random(),
                           .directoryPath = "/home/user/Documents",
                           .fileEntries = std::move(list)});
}

// Runs whole batches until the time is up, then divides the calls made by the time really taken.
// If 16 calls take 0.3 s and one second is asked for, four batches run and the result is 64 / 1.2,
// about 53 per second.
template <class F>
double perSecond(double seconds, F&& work) {
    std::size_t count = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    auto now = start;
    while (now < end) {
        // The clock is read once per 16 calls so that its cost hardly weighs on short work. The
        // price is an overrun of up to one batch.
        for (int i = 0; i < 16; ++i) work();
        count += 16;
        now = Clock::now();
    }
    return static_cast<double>(count) / std::chrono::duration<double>(now - start).count();
}

void report(const char* name, std::size_t frameBytes, double encodes, double decodes) {
    const double mib = 1024.0 * 1024.0;
    // The temporary strings behind the c_str() calls live until the whole printf statement ends.
    std::printf("%-28s %8zu bytes  encode %12s msg/s (%8s MiB/s)  decode %12s msg/s (%8s MiB/s)\n", name, frameBytes,
                Support::formatFixed(encodes, 0).c_str(),
                Support::formatFixed(encodes * static_cast<double>(frameBytes) / mib, 1).c_str(),
                Support::formatFixed(decodes, 0).c_str(),
                Support::formatFixed(decodes * static_cast<double>(frameBytes) / mib, 1).c_str());
}

void measure(const char* name, const ControlMessage& message, double seconds) {
    // Encoded once before timing, so the decode figure holds no encoding and the frame size is at
    // hand for the MiB/s columns.
    const Support::Bytes frame = ControlCodec::encode(message);
    const double encodes = perSecond(seconds, [&] { sink = sink + ControlCodec::encode(message).size(); });
    const double decodes =
        perSecond(seconds, [&] { sink = sink + static_cast<std::size_t>(ControlCodec::decode(frame).type()); });
    report(name, frame.size(), encodes, decodes);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 1.0;
    if (argc > 1) {
        seconds = std::strtod(argv[1], nullptr);
        // Text that is not a number parses as 0 and is turned away here. The test is written as a
        // negated range so that NaN, which fails every comparison, is refused as well.
        if (!(seconds > 0 && seconds <= 600)) {
            std::fprintf(stderr, "usage: %s [seconds-per-figure (0..600]]\n", argv[0]);
            return 2;
        }
    }
    std::printf("Control messages through ControlCodec (one thread, %s s per figure)\n",
                Support::formatFixed(seconds, 1).c_str());
    measure("INPUT_EVENT mouse_down", inputEvent(), seconds);
    measure("FILE_LIST_RESPONSE 5000", fileList(5000), seconds);
    return 0;
}
