#include "DidadivuMedia/EncodableCodecCache.h"

namespace DidadivuMedia {

EncodableCodecCache::EncodableCodecCache(Probe probe) : probe_(std::move(probe)) {}

VideoCodec EncodableCodecCache::encodableCodec(const VideoEncoderConfig& config) {
    if (config.codec != VideoCodec::hevc) return config.codec;
    std::shared_ptr<Answer> answer;
    {
        std::lock_guard lock(mutex_);
        const std::pair<int, int> size{config.width & ~1, config.height & ~1};
        // Sizes follow the displays and the client's requests; the answers
        // kept stay few (an asker still holds the answer it is waiting for).
        if (answers_.size() >= maxSizesKept && !answers_.contains(size)) answers_.clear();
        auto& slot = answers_[size];
        if (!slot) slot = std::make_shared<Answer>();
        answer = slot;
    }
    // Outside the map's lock: a probe opens a device and may take a while;
    // a second asker for the same size waits for the first one's answer.
    std::call_once(answer->probed, [&] { answer->hevc = probe_ && probe_(config) == HevcProbeOutcome::encoderOpens; });
    return answer->hevc ? VideoCodec::hevc : VideoCodec::h264;
}

}  // namespace DidadivuMedia
