#pragma once

#include <cstdint>
#include <memory>

#include "Support/PcmAudioBuffer.h"

namespace DidadivuCapture {

// One captured audio buffer, numbered from 1 at every start of its engine.
// `timestampUs` is the wall-clock time of its first frame, microseconds
// since 1970. The buffer is shared, not copied.
struct CapturedAudioSample {
    std::uint64_t packetID = 0;
    std::uint64_t timestampUs = 0;
    std::shared_ptr<const Support::PcmAudioBuffer> sampleBuffer;
};

}  // namespace DidadivuCapture
