#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DidadivuCapture/ScreenCaptureDisplaySelection.h"
#include "DidadivuDiagnostics/CLIVerboseState.h"
#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuHost/media/VideoClientPort.h"
#include "DidadivuMedia/AdaptiveQualityLevel.h"
#include "DidadivuMedia/VideoEncoderConfig.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "Platform/DisplaySource.h"
#include "Support/Uuid.h"

namespace DidadivuHost::Media {

// The video configuration of the client session: the one requested (by the
// client's VIDEO_CONFIG or START_VIDEO, or the application's
// setVideoConfig), the one in effect (capped by the quality level, fitted to
// the displays captured, with a codec that can really be encoded), the
// VIDEO_CONFIG and AUDIO_CONFIG messages, and the client's audio, privacy,
// screen-lock and display-sleep wishes.
//
// Threads: the client's messages arrive on the poll queue, setVideoConfig on
// the standard-input queue; the messages are sent from the session's control
// queue too. Locks: `mutex_` guards the requested configuration and the
// wishes; it is never held while sending, printing or calling a hook.
class VideoConfiguration {
public:
    // What the configuration asks of the rest of the session. Called
    // without the configuration's lock.
    struct Hooks {
        // The adaptive quality level now in force, and its reset when a new
        // configuration is asked for.
        std::function<DidadivuMedia::AdaptiveQualityLevel()> qualityLevel;
        std::function<void()> resetQuality;
        // The displays capture shows.
        std::function<DidadivuCapture::ScreenCaptureDisplaySelection()> displaySelection;
        // The session of the running video stream, if one runs.
        std::function<std::optional<Support::Uuid>()> runningSessionID;
        std::function<void(const Support::Uuid& sessionID)> startAudio;
        std::function<void()> stopAudio;
        // Whether a client is connected.
        std::function<bool()> sessionActive;
        // Stops and starts the running stream again with the configuration
        // then in force.
        std::function<void(const Support::Uuid& sessionID)> restartVideoStreaming;
    };

    struct Dependencies {
        VideoClientPort& client;
        DidadivuDiagnostics::CLIVerboseState& verboseState;
        DidadivuDiagnostics::EventLinePrinter& printer;
        std::shared_ptr<Platform::DisplaySource> displaySource;
        // The codec an encoder made with a configuration really encodes;
        // empty: the one asked for.
        std::function<DidadivuMedia::VideoCodec(const DidadivuMedia::VideoEncoderConfig&)> encodableCodec;
        Hooks hooks;
    };

    // What a client's VIDEO_CONFIG asked for the end of its session.
    struct DisconnectWishes {
        std::optional<bool> lockScreen;
        std::optional<bool> sleepDisplay;
    };

    explicit VideoConfiguration(Dependencies dependencies);
    VideoConfiguration(const VideoConfiguration&) = delete;
    VideoConfiguration& operator=(const VideoConfiguration&) = delete;

    DidadivuMedia::VideoEncoderConfig requested() const;
    DidadivuMedia::VideoEncoderConfig effective() const;
    // The codec an encoder made with `config` really encodes.
    DidadivuMedia::VideoCodec encodableCodec(const DidadivuMedia::VideoEncoderConfig& config) const;

    void sendVideoConfig(std::optional<Support::Uuid> sessionID);
    void sendAudioConfig(std::optional<Support::Uuid> sessionID);

    // The client's VIDEO_CONFIG (or the configuration of its START_VIDEO).
    void applyClientVideoConfig(const DidadivuProtocol::ControlMessage& message);
    // setVideoConfig: a new requested configuration from the application.
    void applyCommand(const std::string& codec, std::int64_t width, std::int64_t height, std::int64_t fps,
                      std::int64_t bitrateBps);

    bool audioRequested() const;
    DisconnectWishes disconnectWishes() const;
    // A new connection starts without a privacy wish.
    void forgetPrivacyPreference();

private:
    // The wishes of a VIDEO_CONFIG; each change is printed.
    void applyAudioPreference(bool enabled);
    void applyPrivacyPreference(bool enabled);
    void print(const DidadivuDiagnostics::EventLine& line) { printer_.print(line); }
    bool verbose() const { return verboseState_.isEnabled(); }

    VideoClientPort& client_;
    DidadivuDiagnostics::CLIVerboseState& verboseState_;
    DidadivuDiagnostics::EventLinePrinter& printer_;
    const std::shared_ptr<Platform::DisplaySource> displaySource_;
    const std::function<DidadivuMedia::VideoCodec(const DidadivuMedia::VideoEncoderConfig&)> encodableCodec_;
    const Hooks hooks_;

    // ---- guarded by mutex_ ----
    mutable std::mutex mutex_;
    DidadivuMedia::VideoEncoderConfig config_ = DidadivuMedia::VideoEncoderConfig::defaultConfig();
    bool audioRequested_ = false;
    std::optional<bool> privacyRequested_;
    DisconnectWishes disconnectWishes_;
};

}  // namespace DidadivuHost::Media
