/*
 * Keeps the requested configuration in config_ and derives the effective one from it on each call,
 * so a change of quality level or display shows up without being stored. Client messages change
 * the request, and sendVideoConfig reports the derived result. mutex_ guards the request, the
 * display selection and the preferences, statsMutex_ the quality state; they are taken one after
 * the other, never nested. effectiveVideoConfig takes both, so it is called with neither held.
 */
#include <algorithm>
#include <limits>

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/CLIStreamingSession.h"
#include "DidadivuHost/media/DisplaySnapshot.h"
#include "DidadivuHost/media/VideoConfigFitting.h"
#include "DidadivuMedia/AudioEncoderConfig.h"

// The requested video configuration, its effective form (quality cap and
// display fitting), the VIDEO_CONFIG and AUDIO_CONFIG messages and the
// client's preferences.

namespace DidadivuHost {

namespace Events = DidadivuDiagnostics::HostEvents;
using DidadivuCapture::ScreenCaptureDisplaySelection;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageType;

namespace {

// Any codec other than HEVC is written as "h264".
std::string codecText(DidadivuMedia::VideoCodec codec) {
    return codec == DidadivuMedia::VideoCodec::hevc ? "hevc" : "h264";
}

std::string sessionIDText(const std::optional<Support::Uuid>& id) { return id ? id->string() : std::string(); }

// The lower bound is 1, so a zero or negative value is sent as 1. For 16 bits, 70000 becomes 65535
// instead of wrapping to 4464.
template <typename T>
T clampToWire(std::int64_t value) {
    return static_cast<T>(std::clamp<std::int64_t>(value, 1, std::numeric_limits<T>::max()));
}

}  // namespace

// Copies the shared state under the locks, then works on the copies: first the quality cap, then
// the fit to the selected display, last the codec, which depends on the final size.
DidadivuMedia::VideoEncoderConfig CLIStreamingSession::effectiveVideoConfig() const {
    DidadivuMedia::AdaptiveQualityLevel level;
    {
        std::lock_guard lock(statsMutex_);
        level = qualityLevel_;
    }
    DidadivuMedia::VideoEncoderConfig config;
    ScreenCaptureDisplaySelection selection = ScreenCaptureDisplaySelection::main();
    {
        std::lock_guard lock(mutex_);
        config = config_;
        selection = display_.selection;
    }
    const DidadivuMedia::VideoEncoderConfig capped = DidadivuMedia::encoderConfig(level, config);
    // One snapshot serves the whole calculation, so the main display, the rectangles and the
    // display count belong to the same moment.
    const DisplaySnapshot snapshot = DisplaySnapshot::of(*displaySource_);
    DidadivuMedia::VideoEncoderConfig effective = [&] {
        switch (selection.kind()) {
        case ScreenCaptureDisplaySelection::Kind::single:
            return VideoConfigFitting::fittedTo(capped,
                                                snapshot.rect(selection.displayID(), config.width, config.height));
        case ScreenCaptureDisplaySelection::Kind::main: {
            // With no main display the requested size stands in for it: 1920x1080 gives the
            // rectangle 0, 0, 1920, 1080. The size is taken from before the quality cap.
            const Platform::DisplayRect rect = snapshot.mainDisplayID
                                                   ? snapshot.rect(*snapshot.mainDisplayID, config.width, config.height)
                                                   : Platform::DisplayRect{0, 0, config.width, config.height};
            return VideoConfigFitting::fittedTo(capped, rect);
        }
        // The combined area of the displays can be far larger than the request, which is why the
        // sender clamps its fields.
        case ScreenCaptureDisplaySelection::Kind::all:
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

DidadivuMedia::VideoCodec CLIStreamingSession::encodableCodec(const DidadivuMedia::VideoEncoderConfig& config) const {
    // Without an encodability hook the configured codec is kept.
    return media_.encodableCodec ? media_.encodableCodec(config) : config.codec;
}

void CLIStreamingSession::sendVideoConfig(std::optional<Support::Uuid> sessionID) {
    const DidadivuMedia::VideoEncoderConfig effective = effectiveVideoConfig();
    // The message carries sizes and frame rate in 16 bits and the bit rate in
    // 32: larger values (an all-monitors expansion) are sent at their limit.
    DidadivuProtocol::ControlMessageFields fields;
    fields.type = ControlMessageType::videoConfig;
    fields.sessionID = sessionID;
    fields.defaultWidth = clampToWire<std::uint16_t>(effective.width);
    fields.defaultHeight = clampToWire<std::uint16_t>(effective.height);
    fields.defaultFPS = clampToWire<std::uint16_t>(effective.framesPerSecond);
    fields.targetBitrateBps = clampToWire<std::uint32_t>(effective.targetBitrateBps);
    fields.codec = codecText(effective.codec);
    try {
        server_.sendControl(ControlMessage(std::move(fields)));
    } catch (const std::exception& error) {
        // A failed send is printed and not passed on, so callers carry on with their next step.
        print(Events::videoConfigSendFailed(error.what()));
        return;
    }
    if (verbose()) {
        // Prints the effective values before clamping, so a very large width can differ from the
        // one in the message.
        print(Events::videoConfigSent(sessionIDText(sessionID), std::to_string(effective.width),
                                      std::to_string(effective.height), std::to_string(effective.framesPerSecond),
                                      codecText(effective.codec)));
    }
}

// Takes over what the client's message carries. The preferences come first because they apply even
// when the video part is incomplete or refused. The video values are just stored here: no
// VIDEO_CONFIG is sent and no video stream restarted.
void CLIStreamingSession::applyClientVideoConfig(const ControlMessage& message) {
    if (message.audioEnabled()) applyAudioPreference(*message.audioEnabled());
    if (message.privacyEnabled()) applyPrivacyPreference(*message.privacyEnabled());
    {
        std::lock_guard lock(mutex_);
        // An absent field leaves the earlier preference in place.
        if (message.lockScreen()) videoConfigLockScreen_ = message.lockScreen();
        if (message.sleepDisplay()) videoConfigSleepDisplay_ = message.sleepDisplay();
    }
    // The four values are taken together or not at all. A message with a size but no frame rate
    // changes nothing in config_, and its codec is ignored too.
    if (!message.defaultWidth() || !message.defaultHeight() || !message.defaultFPS() || !message.targetBitrateBps()) {
        return;
    }
    // Only a configuration the encoder and capture can run is taken; any
    // other keeps the one in force.
    if (!VideoConfigFitting::isAcceptedRequest(*message.defaultWidth(), *message.defaultHeight(),
                                               *message.defaultFPS(), *message.targetBitrateBps())) {
        return;
    }
    DidadivuMedia::VideoEncoderConfig applied;
    {
        std::lock_guard lock(mutex_);
        // A missing or unknown codec keeps the current one while the other values still change.
        if (message.codec() == "h264") {
            config_.codec = DidadivuMedia::VideoCodec::h264;
        } else if (message.codec() == "hevc") {
            config_.codec = DidadivuMedia::VideoCodec::hevc;
        }
        config_.width = *message.defaultWidth();
        config_.height = *message.defaultHeight();
        config_.framesPerSecond = *message.defaultFPS();
        config_.targetBitrateBps = *message.targetBitrateBps();
        applied = config_;
    }
    {
        std::lock_guard lock(statsMutex_);
        // Starts quality control afresh; otherwise a level lowered under the old settings would go
        // on capping the new ones.
        qualityMonitor_.reset();
        qualityLevel_ = DidadivuMedia::AdaptiveQualityLevel::high;
    }
    if (verbose()) {
        // Sizes and rates are printed as requested, but the codec is the effective one, so a
        // request for HEVC can be reported as h264.
        print(Events::videoConfigApplied(std::to_string(applied.width), std::to_string(applied.height),
                                         std::to_string(applied.framesPerSecond),
                                         std::to_string(applied.targetBitrateBps),
                                         codecText(effectiveVideoConfig().codec)));
    }
}

void CLIStreamingSession::applyAudioPreference(bool enabled) {
    std::optional<Support::Uuid> runningSession;
    {
        std::lock_guard lock(mutex_);
        // A repeated preference ends here, so it neither prints again nor restarts audio that is
        // already running. Check and change share one lock, so of two equal calls at once just one
        // goes on.
        if (audioRequested_ == enabled) return;
        audioRequested_ = enabled;
        if (running_) runningSession = activeSessionID_;
    }
    print(Events::audioPreferenceChanged(enabled));
    // With no running session the preference is just remembered. Otherwise audio is started or
    // stopped after mutex_ is released, because the streamer's check for the current session takes
    // that mutex itself.
    if (!runningSession) return;
    if (enabled) {
        startAudioStreaming(*runningSession);
    } else {
        stopAudioStreaming();
    }
}

// Records the wish and prints it once per change; nothing else is switched here.
void CLIStreamingSession::applyPrivacyPreference(bool enabled) {
    {
        std::lock_guard lock(mutex_);
        if (privacyRequested_ == enabled) return;
        privacyRequested_ = enabled;
    }
    print(Events::privacyModeRequested(enabled));
}

// Announces the default audio settings, whatever the client asked for. As with the video message,
// a failed send is printed and the caller continues.
void CLIStreamingSession::sendAudioConfig(std::optional<Support::Uuid> sessionID) {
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
        server_.sendControl(ControlMessage(std::move(fields)));
    } catch (const std::exception& error) {
        print(Events::audioConfigSendFailed(error.what()));
        return;
    }
    if (verbose()) {
        print(Events::audioConfigSent(sessionIDText(sessionID), codec, std::to_string(sampleRate),
                                      std::to_string(channels)));
    }
}

}  // namespace DidadivuHost
