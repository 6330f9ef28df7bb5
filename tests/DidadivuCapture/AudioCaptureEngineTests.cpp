/*
 * Drives AudioCaptureEngine with a fake recorder and a hand-moved clock, so timing, numbering and
 * queueing can be checked without an audio server. A test pushes chunks into the recorder, the
 * engine stamps and numbers them and hands them to SampleSink on another thread, and the test
 * waits on the sink before it looks at the results. Holding the sink blocks the engine's delivery
 * inside the callback, which lets buffers pile up behind it. Because delivery is asynchronous,
 * expectations on samples come after a wait.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "DidadivuCapture/AudioCaptureEngine.h"
#include "fakes/FakeAudioRecorder.h"
#include "fakes/ManualClock.h"

namespace {

using DidadivuCapture::AudioCaptureEngine;
using DidadivuCapture::AudioCaptureEngineConfiguration;
using DidadivuCapture::AudioCaptureEngineError;
using DidadivuCapture::CapturedAudioSample;

// Every sample has the same value, so a test can recognise a chunk by its first sample. The
// samples vector counts all channels: 480 stereo frames make 960 floats.
Support::PcmAudioBuffer chunkOf(std::size_t frames, float value, std::int32_t channels = 2) {
    Support::PcmAudioBuffer chunk;
    chunk.sampleRate = 48000;
    chunk.channels = channels;
    chunk.samples.assign(frames * static_cast<std::size_t>(channels), value);
    return chunk;
}

// Collects delivered samples; a test can hold the sample queue inside the
// callback until it releases it.
class SampleSink {
public:
    // The sample is stored before the callback blocks, so waitFor can see the very buffer that
    // holds the queue. Waiting on the condition gives up the mutex, which keeps the other methods
    // usable meanwhile.
    void operator()(const CapturedAudioSample& sample) {
        std::unique_lock lock(mutex_);
        samples_.push_back(sample);
        threadIds_.push_back(std::this_thread::get_id());
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Counts everything since the sink was made, across engine restarts. After ten seconds it
    // returns whatever has come, so callers check the size themselves.
    std::vector<CapturedAudioSample> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return samples_.size() >= count; });
        return samples_;
    }
    // Waits until a delivered buffer starts with `value`.
    std::vector<CapturedAudioSample> waitForValue(float value) {
        // Only the newest sample is compared, which suits a value that is pushed last.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10),
                          [&] { return !samples_.empty() && samples_.back().sampleBuffer->samples.front() == value; });
        return samples_;
    }
    std::vector<CapturedAudioSample> current() {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threadIds_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CapturedAudioSample> samples_;
    std::vector<std::thread::id> threadIds_;
    bool held_ = false;
};

// Waits until the engine's queue has delivered everything pushed so far.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// The engine is declared last and so destroyed first, while the sink its callback writes to still
// exists.
struct Engine {
    std::shared_ptr<Fakes::FakeAudioRecorder> recorder = std::make_shared<Fakes::FakeAudioRecorder>();
    std::shared_ptr<Fakes::ManualClock> clock = std::make_shared<Fakes::ManualClock>(5'000'000);
    SampleSink sink;
    AudioCaptureEngine engine{AudioCaptureEngineConfiguration(48000, 2), recorder, clock};

    Engine() {
        // The callback keeps a pointer to this object, so an Engine has to stay where it was
        // built.
        engine.setOnSample([this](const CapturedAudioSample& sample) { sink(sample); });
    }
};

TEST(AudioCaptureEngineConfiguration, LimitsRateAndChannels) {
    struct Case {
        std::int64_t rate, channels, expectedRate, expectedChannels;
    };
    // A rate below 8000 is raised to 8000 and channels are held between 1 and 2: {4000, 0} becomes
    // {8000, 1}, and {48000, 6} becomes {48000, 2}. Zero and negative input follow the same rule.
    for (const auto& c : std::vector<Case>{
             {4000, 0, 8000, 1}, {48000, 6, 48000, 2}, {44100, 1, 44100, 1}, {-1, -3, 8000, 1}, {8000, 2, 8000, 2}}) {
        const AudioCaptureEngineConfiguration configuration(c.rate, c.channels);
        EXPECT_EQ(configuration.sampleRate, c.expectedRate) << c.rate;
        EXPECT_EQ(configuration.channels, c.expectedChannels) << c.channels;
    }
}

TEST(AudioCaptureEngine, DeliversNumberedTimestampedBuffersOnItsQueue) {
    Engine e;
    EXPECT_FALSE(e.engine.isRunning());
    e.engine.start();
    EXPECT_TRUE(e.engine.isRunning());
    EXPECT_EQ(e.recorder->lastFormat().sampleRate, 48000);
    EXPECT_EQ(e.recorder->lastFormat().channels, 2);

    // 480 frames at 48 kHz last 10 ms: the stamp is the first frame's time.
    ASSERT_TRUE(e.recorder->push(chunkOf(480, 0.25f)));
    e.clock->advance(std::chrono::milliseconds(10));
    ASSERT_TRUE(e.recorder->push(chunkOf(480, 0.5f)));
    const auto samples = e.sink.waitFor(2);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].packetID, 1u);
    EXPECT_EQ(samples[1].packetID, 2u);
    EXPECT_EQ(samples[0].timestampUs, 5'000'000u - 10'000u);
    // The clock now reads 5,010,000 and the buffer lasts 10,000 us, so its first frame is at
    // 5,000,000, exactly where the first buffer ended.
    EXPECT_EQ(samples[1].timestampUs, 5'000'000u);
    EXPECT_EQ(samples[1].sampleBuffer->frameCount(), 480u);
    EXPECT_EQ(samples[1].sampleBuffer->samples.front(), 0.5f);
    for (const auto& id : e.sink.threads()) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(AudioCaptureEngine, StampsContinueThroughUnevenArrivalAndRestartAfterAGap) {
    Engine e;
    e.engine.start();
    // The third buffer arrives at 5,033,000; by arrival its stamp would be 5,023,000, but the 13
    // ms difference is ignored and it follows the second at 5,010,000. The fourth arrives at
    // 6,033,000, about a second past the expected 5,020,000, so it is stamped by arrival again:
    // 6,033,000 - 10,000 = 6,023,000.
    const std::vector<std::pair<int, std::uint64_t>> arrivals = {
        // milliseconds since the previous buffer, expected stamp
        {0, 4'990'000},     // first buffer: arrival minus its 10 ms
        {3, 5'000'000},     // early: continues from the previous buffer
        {30, 5'010'000},    // late: still continues
        {1000, 6'023'000},  // a second of nothing: starts afresh
        {10, 6'033'000},
    };
    for (const auto& [elapsed, expected] : arrivals) {
        e.clock->advance(std::chrono::milliseconds(elapsed));
        e.recorder->push(chunkOf(480, 0.1f));
    }
    const auto samples = e.sink.waitFor(arrivals.size());
    ASSERT_EQ(samples.size(), arrivals.size());
    for (std::size_t i = 0; i < arrivals.size(); ++i) EXPECT_EQ(samples[i].timestampUs, arrivals[i].second) << i;
}

TEST(AudioCaptureEngine, SecondStartIsRefusedAndRestartNumbersFromOne) {
    Engine e;
    e.engine.start();
    // The inner catch checks the kind of error and rethrows, so EXPECT_THROW can still check its
    // type.
    EXPECT_THROW(
        {
            try {
                e.engine.start();
            } catch (const AudioCaptureEngineError& error) {
                EXPECT_EQ(error, AudioCaptureEngineError(AudioCaptureEngineError::Kind::alreadyRunning));
                throw;
            }
        },
        AudioCaptureEngineError);
    // The refused start must leave the running recording alone and not open the recorder a second
    // time.
    EXPECT_EQ(e.recorder->opens(), 1);
    e.recorder->push(chunkOf(10, 0.1f));
    e.recorder->push(chunkOf(10, 0.1f));
    // Both buffers have to be delivered before the stop, since a stop discards what is still
    // queued.
    e.sink.waitFor(2);

    e.engine.stop();
    EXPECT_FALSE(e.engine.isRunning());
    EXPECT_FALSE(e.recorder->isOpen());
    e.engine.stop();  // a second stop is harmless

    e.engine.start();
    e.recorder->push(chunkOf(10, 0.1f));
    // The sink still holds the two samples of the first run, so the restarted run's first sample
    // is the third.
    const auto samples = e.sink.waitFor(3);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[2].packetID, 1u);
}

TEST(AudioCaptureEngine, FailedStartKeepsNothingAndCanBeRetried) {
    Engine e;
    // Only the next open fails, which is why the second start below can succeed on the same
    // engine.
    e.recorder->failNextOpen(
        Platform::AudioServiceError(Platform::AudioServiceError::Kind::connectionFailed, "Connection refused"));
    try {
        e.engine.start();
        // Reached only if start did not throw; FAIL then ends the test.
        FAIL() << "start succeeded";
    } catch (const AudioCaptureEngineError& error) {
        EXPECT_EQ(error.kind(), AudioCaptureEngineError::Kind::audioServiceUnavailable);
        EXPECT_NE(error.detail().find("Connection refused"), std::string::npos);
    }
    EXPECT_FALSE(e.engine.isRunning());
    e.engine.start();
    EXPECT_TRUE(e.engine.isRunning());
}

TEST(AudioCaptureEngine, BuffersOfAClosedRecordingAreNotDelivered) {
    Engine e;
    e.engine.start();
    e.sink.hold();
    e.recorder->push(chunkOf(10, 1.0f));  // delivered; holds the queue
    e.sink.waitFor(1);
    e.recorder->push(chunkOf(10, 2.0f));  // waits behind it
    e.engine.stop();
    e.engine.start();
    // Belongs to the second recording, while the callback is still stuck on a buffer of the first.
    e.recorder->push(chunkOf(10, 3.0f));
    e.sink.release();
    // Returns as soon as two samples are in; the pause after it gives a wrongly kept 2.0 buffer
    // time to show up as a third.
    const auto samples = e.sink.waitFor(2);
    settle();
    const auto all = e.sink.current();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].sampleBuffer->samples.front(), 3.0f);
    // The new recording numbers from one, even though the old one's callback was still running
    // when it started.
    EXPECT_EQ(all[1].packetID, 1u);
}

TEST(AudioCaptureEngine, QueueKeepsAboutHalfASecondDroppingTheOldest) {
    Engine e;
    e.engine.start();
    e.sink.hold();
    // This buffer has left the queue and sits in the callback, so it does not count toward the
    // queue limit; the sum below therefore starts at index 1.
    e.recorder->push(chunkOf(480, 0.0f));
    e.sink.waitFor(1);
    // Two seconds of 10 ms buffers while the queue is held.
    for (int i = 1; i <= 200; ++i) e.recorder->push(chunkOf(480, static_cast<float>(i)));
    e.sink.release();
    const auto samples = e.sink.waitForValue(200.0f);
    std::size_t queuedFrames = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) queuedFrames += samples[i].sampleBuffer->frameCount();
    // 24,000 frames are half a second at 48 kHz, or 50 of these buffers. The lower bound lets 48
    // pass (23,040 frames) but not 47.
    EXPECT_LE(queuedFrames, 24000u);
    EXPECT_GE(queuedFrames, 23000u);
    // Of the 96,000 frames pushed while held, each one is either delivered or counted as dropped;
    // with 50 buffers kept, 72,000 are dropped.
    EXPECT_EQ(e.engine.droppedFrameCount(), 200u * 480u - queuedFrames);
    // The newest buffer survives, and numbering has no gaps.
    EXPECT_EQ(samples.back().sampleBuffer->samples.front(), 200.0f);
    // Numbers go to delivered buffers only, so the first one after the dropped stretch still gets
    // 2.
    for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i].packetID, i + 1);
}

// A stop that waited for the running callback to finish would wait for itself here.
TEST(AudioCaptureEngine, StopFromInsideTheCallbackReturns) {
    auto recorder = std::make_shared<Fakes::FakeAudioRecorder>();
    AudioCaptureEngine engine(AudioCaptureEngineConfiguration(48000, 2), recorder);
    std::mutex mutex;
    std::condition_variable done;
    bool stopped = false;
    engine.setOnSample([&](const CapturedAudioSample&) {
        engine.stop();
        // The flag is set only after stop has returned, so the wait below proves the return and
        // not just the call.
        std::lock_guard lock(mutex);
        stopped = true;
        done.notify_all();
    });
    engine.start();
    recorder->push(chunkOf(10, 0.1f));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return stopped; }));
    EXPECT_FALSE(engine.isRunning());
    EXPECT_FALSE(recorder->isOpen());
}

}  // namespace
