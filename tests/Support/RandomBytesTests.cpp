/*
 * Feeds fillRandomBytes from a scripted source to check its read loop, then runs it on the
 * kernel's own source. A script entry is one return value of the read call, and the source logs
 * the size requested each time, so a test can check both the bytes delivered and how the loop
 * asked for them. A complete fill returns normally; any failure must surface as a system_error
 * with the right code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "Support/RandomBytes.h"

namespace {

// One answer of the scripted source: a number of bytes (each written as
// 0xA0 + its index in the output) or -1 with an error.
struct Answer {
    ssize_t count;
    int error = 0;
};

// A source that answers from `script`, in order, and records what it was asked.
struct ScriptedSource {
    explicit ScriptedSource(std::vector<Answer> answers = {}) : script(std::move(answers)) {}

    std::vector<Answer> script;
    std::vector<std::size_t> asked;
    std::size_t written = 0;

    // The returned function holds a pointer to this object and updates its counters, so the source
    // must outlive it and serves one fill per script.
    Support::RandomRead read() {
        return [this](void* out, std::size_t size, unsigned int flags) -> ssize_t {
            EXPECT_EQ(flags, 0u) << "blocking read of the urandom source";
            asked.push_back(size);
            // The request was already logged, so a size above the script's length means one call
            // too many. It answers with a hard error rather than EINTR, which would make the
            // caller try again forever.
            if (asked.size() > script.size()) {
                ADD_FAILURE() << "read past the script";
                errno = EIO;
                return -1;
            }
            const Answer answer = script[asked.size() - 1];
            if (answer.count < 0) {
                errno = answer.error;
                return -1;
            }
            auto* bytes = static_cast<std::uint8_t*>(out);
            // A count past `size` is returned but not written.
            const std::size_t fill = std::min(static_cast<std::size_t>(answer.count), size);
            // written carries on across reads, so the answers 5, 1 and 10 put A0 to A4, A5 and A6
            // to AF in the output. A piece stored at the wrong offset breaks that run.
            for (std::size_t i = 0; i < fill; ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + written++);
            return answer.count;
        };
    }
};

TEST(RandomBytes, InterruptionsAndShortReadsAreReadAgainUntilFull) {
    struct Case {
        const char* label;
        std::vector<Answer> script;
        std::vector<std::size_t> asked;
    };
    // The asked sizes are what is still missing: 16, then 16 - 5 = 11, then 11 - 1 = 10. An
    // interruption delivers nothing, so the same size is asked again.
    const std::vector<Case> cases = {
        {"one read", {{16}}, {16}},
        {"interrupted first", {{-1, EINTR}, {-1, EINTR}, {16}}, {16, 16, 16}},
        {"short reads", {{5}, {1}, {10}}, {16, 11, 10}},
        {"interrupted between short reads", {{7}, {-1, EINTR}, {9}}, {16, 9, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedSource source(c.script);
        std::array<std::uint8_t, 16> out{};
        Support::fillRandomBytes(out, source.read());
        EXPECT_EQ(source.asked, c.asked);
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], 0xA0 + i) << "byte " << i;
    }
}

TEST(RandomBytes, AFailingSourceThrowsEvenAfterPartOfTheBytes) {
    struct Case {
        const char* label;
        std::vector<Answer> script;
        int code;
    };
    // A negative answer passes on its own errno. A read of 0, or of 17 when 16 were asked, sets no
    // errno, so the expected code is EIO; accepting 0 as progress would loop without end.
    const std::vector<Case> cases = {
        {"no getrandom", {{-1, ENOSYS}}, ENOSYS},
        {"fault after a short read", {{4}, {-1, EFAULT}}, EFAULT},
        {"a read of nothing", {{8}, {0}}, EIO},
        {"more than asked", {{17}}, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedSource source(c.script);
        std::array<std::uint8_t, 16> out{};
        // Caught by hand because EXPECT_THROW checks only the type, and the code matters here.
        try {
            Support::fillRandomBytes(out, source.read());
            ADD_FAILURE() << "returned without throwing";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::error_code(c.code, std::generic_category()));
        }
    }
}

TEST(RandomBytes, TheKernelSourceFillsEveryByte) {
    // 4096 bytes all zero from a working source happen with probability 2^-32768.
    std::vector<std::uint8_t> first(4096), second(4096);
    Support::fillRandomBytes(first);
    Support::fillRandomBytes(second);
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](std::uint8_t b) { return b != 0; }));

    // With an empty script any read would itself fail the test, so an empty span has to return
    // before the source is called.
    ScriptedSource unused;
    Support::fillRandomBytes(std::span<std::uint8_t>{}, unused.read());
    EXPECT_TRUE(unused.asked.empty()) << "nothing to fill, nothing read";
}

}  // namespace
