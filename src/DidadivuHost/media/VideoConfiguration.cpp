/*
 * Keeps the requested video settings and the audio, privacy and disconnect wishes, and works out
 * from the settings what is really encoded. Settings arrive in the client's message or the
 * application's command; both ways check the ranges, store under `mutex_` and then reset the
 * quality level. effective() stores nothing: it recomputes its result from the settings, the
 * quality level, the display choice and the present displays. Hooks, sends and prints run after
 * the lock is released.
 */
#include "DidadivuHost/media/VideoConfiguration.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/media/DisplaySnapshot.h"
#include "DidadivuHost/media/VideoConfigCommand.h"
#include "DidadivuHost/media/VideoConfigFitting.h"
#include "DidadivuMedia/AudioEncoderConfig.h"
#include "Support/Uuid.h"

namespace DidadivuHost::Media {

namespace Events = DidadivuDiagnostics::HostEvents;
using DidadivuCapture::ScreenCaptureDisplaySelection;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageType;

namespace {

template <typename T>
T clampToWire(std::int64_t value) {
    // Clamped in 64 bits before the cast: 70000 for a 16-bit field becomes 65535, where a bare
    // cast would wrap to 4464. Zero and negative values become 1.
    return static_cast<T>(std::clamp<std::int64_t>(value, 1, std::numeric_limits<T>::max()));
}

}  // namespace

// The codec function may be empty, which encodableCodec() handles; the hooks are called unchecked
// and must be set.
VideoConfiguration::VideoConfiguration(Dependencies dependencies)
    : client_(dependencies.client),
      verboseState_(dependencies.verboseState),
      printer_(dependencies.printer),
      displaySource_(std::move(dependencies.displaySource)),
      encodableCodec_(std::move(dependencies.encodableCodec)),
      hooks_(std::move(dependencies.hooks)) {}

DidadivuMedia::VideoEncoderConfig VideoConfiguration::requested() const {
    std::lock_guard lock(mutex_);
    return config_;
}

DidadivuMedia::VideoEncoderConfig VideoConfiguration::effective() const {
    const DidadivuMedia::AdaptiveQualityLevel level = hooks_.qualityLevel();
    // The requested configuration and the display choice are read one after
    // the other, not at one moment: whoever changes either of them sends the
    // configuration (or restarts the stream) afterwards, and that reads both
    // again.
    const DidadivuMedia::VideoEncoderConfig config = requested();
    const ScreenCaptureDisplaySelection selection = hooks_.displaySelection();
    // The quality level is applied before the shaping, so the all-monitors pixel budget multiplies
    // the adjusted size, not the requested one.
    const DidadivuMedia::VideoEncoderConfig capped = DidadivuMedia::encoderConfig(level, config);
    const DisplaySnapshot snapshot = DisplaySnapshot::of(*displaySource_);
    DidadivuMedia::VideoEncoderConfig effective = [&] {
        switch (selection.kind()) {
        case ScreenCaptureDisplaySelection::Kind::single:
            // fittedTo uses just the ratio of the rectangle, so passing the requested size as its
            // fallback does not undo the quality level.
            return VideoConfigFitting::fittedTo(capped,
                                                snapshot.rect(selection.displayID(), config.width, config.height));
        case ScreenCaptureDisplaySelection::Kind::main: {
            const Platform::DisplayRect rect = snapshot.mainDisplayID
                                                   ? snapshot.rect(*snapshot.mainDisplayID, config.width, config.height)
                                                   : Platform::DisplayRect{0, 0, config.width, config.height};
            return VideoConfigFitting::fittedTo(capped, rect);
        }
        case ScreenCaptureDisplaySelection::Kind::all:
            // Two 1920 x 1080 displays side by side turn a 1920 x 1080 configuration into 3840 x
            // 1080 with twice the bit rate.
            return VideoConfigFitting::expanded(capped, snapshot.allDisplaysRect(config.width, config.height),
                                                static_cast<std::int64_t>(snapshot.displays.size()));
        }
        return capped;
    }();
    // What is reported and what the encoder is made with is the codec that
    // can really be encoded here, at the size the encoder gets.
    effective.codec = encodableCodec(effective);
    return effective;
}

DidadivuMedia::VideoCodec VideoConfiguration::encodableCodec(const DidadivuMedia::VideoEncoderConfig& config) const {
    return encodableCodec_ ? encodableCodec_(config) : config.codec;
}

// A failed send is printed, not thrown, so applyCommand goes on to restart the stream even if the
// client could not be told.
void VideoConfiguration::sendVideoConfig(std::optional<Support::Uuid> sessionID) {
    const DidadivuMedia::VideoEncoderConfig effective = this->effective();
    // The message carries sizes and frame rate in 16 bits and the bit rate in
    // 32: larger values (an all-monitors expansion) are sent at their limit.
    DidadivuProtocol::ControlMessageFields fields;
    fields.type = ControlMessageType::videoConfig;
    fields.sessionID = sessionID;
    fields.defaultWidth = clampToWire<std::uint16_t>(effective.width);
    fields.defaultHeight = clampToWire<std::uint16_t>(effective.height);
    fields.defaultFPS = clampToWire<std::uint16_t>(effective.framesPerSecond);
    fields.targetBitrateBps = clampToWire<std::uint32_t>(effective.targetBitrateBps);
    fields.codec = std::string(DidadivuMedia::rawValue(effective.codec));
    try {
        client_.sendControl(ControlMessage(std::move(fields)));
    } catch (const std::exception& error) {
        print(Events::videoConfigSendFailed(error.what()));
        return;
    }
    if (verbose()) {
        print(Events::videoConfigSent(Support::uuidText(sessionID), std::to_string(effective.width),
                                      std::to_string(effective.height), std::to_string(effective.framesPerSecond),
                                      std::string(DidadivuMedia::rawValue(effective.codec))));
    }
}

// Audio, privacy and the disconnect wishes are taken even when the video part that follows is
// incomplete or refused. New video settings are just stored here: unlike applyCommand, this
// neither sends the configuration nor restarts a running stream.
void VideoConfiguration::applyClientVideoConfig(const ControlMessage& message) {
    if (message.audioEnabled()) applyAudioPreference(*message.audioEnabled());
    if (message.privacyEnabled()) applyPrivacyPreference(*message.privacyEnabled());
    {
        std::lock_guard lock(mutex_);
        // An absent field keeps the earlier wish; an explicit false replaces it.
        if (message.lockScreen()) disconnectWishes_.lockScreen = message.lockScreen();
        if (message.sleepDisplay()) disconnectWishes_.sleepDisplay = message.sleepDisplay();
    }
    // The four numbers count together: a message with a width but no bit rate changes none of
    // them.
    if (!message.defaultWidth() || !message.defaultHeight() || !message.defaultFPS() || !message.targetBitrateBps()) {
        return;
    }
    // Only a configuration the encoder and capture can run is taken; any
    // other keeps the one in force.
    if (!VideoConfigFitting::isAcceptedRequest(*message.defaultWidth(), *message.defaultHeight(), *message.defaultFPS(),
                                               *message.targetBitrateBps())) {
        return;
    }
    DidadivuMedia::VideoEncoderConfig applied;
    {
        std::lock_guard lock(mutex_);
        // An absent or unknown codec name keeps the present codec while the numbers still change;
        // applyCommand refuses such a request as a whole.
        if (message.codec() == "h264") {
            config_.codec = DidadivuMedia::VideoCodec::h264;
        } else if (message.codec() == "hevc") {
            config_.codec = DidadivuMedia::VideoCodec::hevc;
        }
        config_.width = *message.defaultWidth();
        config_.height = *message.defaultHeight();
        config_.framesPerSecond = *message.defaultFPS();
        config_.targetBitrateBps = *message.targetBitrateBps();
        // Copied for the event line, which is printed without the lock.
        applied = config_;
    }
    hooks_.resetQuality();
    if (verbose()) {
        print(Events::videoConfigApplied(
            std::to_string(applied.width), std::to_string(applied.height), std::to_string(applied.framesPerSecond),
            std::to_string(applied.targetBitrateBps), std::string(DidadivuMedia::rawValue(effective().codec))));
    }
}

void VideoConfiguration::applyAudioPreference(bool enabled) {
    {
        std::lock_guard lock(mutex_);
        // Compare and store share one lock, so two equal wishes arriving together start or stop
        // audio once.
        if (audioRequested_ == enabled) return;
        audioRequested_ = enabled;
    }
    // Asked after the wish was stored: a video start that comes in meanwhile
    // sees the wish, or this sees its stream.
    const std::optional<Support::Uuid> runningSession = hooks_.runningSessionID();
    print(Events::audioPreferenceChanged(enabled));
    // Without a stream the wish just stays stored, where audioRequested() reports it.
    if (!runningSession) return;
    if (enabled) {
        hooks_.startAudio(*runningSession);
    } else {
        hooks_.stopAudio();
    }
}

void VideoConfiguration::applyPrivacyPreference(bool enabled) {
    {
        std::lock_guard lock(mutex_);
        // An empty preference equals neither true nor false, so the first wish after
        // forgetPrivacyPreference is printed even when it is false.
        if (privacyRequested_ == enabled) return;
        privacyRequested_ = enabled;
    }
    print(Events::privacyModeRequested(enabled));
}

void VideoConfiguration::sendAudioConfig(std::optional<Support::Uuid> sessionID) {
    // Announces the default audio settings without looking at audioRequested_, so whether to send
    // them is up to the caller.
    const auto audio = DidadivuMedia::AudioEncoderConfig::defaultConfig();
    const std::string codec(DidadivuMedia::rawValue(audio.codec));
    const auto sampleRate = static_cast<std::uint32_t>(audio.sampleRate);
    const auto channels = static_cast<std::uint16_t>(audio.channels);
    try {
        DidadivuProtocol::ControlMessageFields fields;
        fields.type = ControlMessageType::audioConfig;
        fields.sessionID = sessionID;
        fields.targetBitrateBps = static_cast<std::uint32_t>(audio.bitrateBps);
        fields.sampleRate = sampleRate;
        fields.channelCount = channels;
        fields.streamID = DidadivuProtocol::audioStreamID;
        fields.codec = codec;
        client_.sendControl(ControlMessage(std::move(fields)));
    } catch (const std::exception& error) {
        print(Events::audioConfigSendFailed(error.what()));
        return;
    }
    if (verbose()) {
        print(Events::audioConfigSent(Support::uuidText(sessionID), codec, std::to_string(sampleRate),
                                      std::to_string(channels)));
    }
}

void VideoConfiguration::applyCommand(const std::string& codec, std::int64_t width, std::int64_t height,
                                      std::int64_t fps, std::int64_t bitrateBps) {
    const auto command = VideoConfigCommand::validated(codec, width, height, fps, bitrateBps);
    if (!command) {
        print(VideoConfigCommand::refusedLine());
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Built from config_ under the same lock that stores it, so a client configuration
        // arriving meanwhile cannot be mixed with this one.
        config_ = command->appliedTo(config_);
    }
    // Comes before the send because effective() reads the quality level.
    hooks_.resetQuality();
    const std::optional<Support::Uuid> sessionID = hooks_.runningSessionID();
    // Without a client the new settings wait for the next HELLO.
    if (hooks_.sessionActive()) sendVideoConfig(sessionID);
    if (sessionID) hooks_.restartVideoStreaming(*sessionID);
    // A copy in which just the codec is replaced: a request for hevc at 1920 x 1080 that can only
    // be encoded as h264 is reported as h264 with the size that was asked for.
    VideoConfigCommand told = *command;
    // The codec the encoder really sends at the size it gets.
    told.codec = effective().codec;
    print(told.changedLine());
}

bool VideoConfiguration::audioRequested() const {
    std::lock_guard lock(mutex_);
    return audioRequested_;
}

VideoConfiguration::DisconnectWishes VideoConfiguration::disconnectWishes() const {
    std::lock_guard lock(mutex_);
    return disconnectWishes_;
}

// Leaves no wish at all, not a wish for off, so a repeated request counts as new.
void VideoConfiguration::forgetPrivacyPreference() {
    std::lock_guard lock(mutex_);
    privacyRequested_.reset();
}

}  // namespace DidadivuHost::Media
