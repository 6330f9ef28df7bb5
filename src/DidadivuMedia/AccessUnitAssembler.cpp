/*
 * Splits a packet into NAL units, classifies each by its header byte and writes them out again
 * with uniform start codes. Parameter sets are remembered across packets, so one assembler must
 * see a stream's packets in order. Ordinary frames keep their unit order, while keyframes are
 * rebuilt around the remembered sets.
 */
#include "DidadivuMedia/AccessUnitAssembler.h"

#include "DidadivuMedia/DidadivuMediaError.h"
#include "DidadivuMedia/H264AnnexB.h"

namespace DidadivuMedia {

namespace {

void appendUnit(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit) {
    out.insert(out.end(), H264AnnexB::startCode.begin(), H264AnnexB::startCode.end());
    out.insert(out.end(), unit.begin(), unit.end());
}

// Zero bytes at the end of a unit are trailing_zero_8bits between units,
// not part of the unit.
std::span<const std::uint8_t> withoutTrailingZeros(std::span<const std::uint8_t> unit) {
    std::size_t size = unit.size();
    while (size > 0 && unit[size - 1] == 0) --size;
    return unit.first(size);
}

}  // namespace

// The unit must not be empty, as its first byte is read. The index is written only for parameter
// sets. In HEVC, 0x42 gives type 33 and index 1; in H.264, 0x68 gives type 8 and index 1.
AccessUnitAssembler::Role AccessUnitAssembler::roleOf(std::span<const std::uint8_t> unit,
                                                      int& parameterSetIndex) const {
    if (codec_ == VideoCodec::hevc) {
        const int type = (unit[0] >> 1) & 0x3F;
        if (type >= 32 && type <= 34) {
            parameterSetIndex = type - 32;
            return Role::parameterSet;
        }
        if (type == 35) return Role::delimiter;
        if (type >= 19 && type <= 21) return Role::idr;
        return Role::other;
    }
    const int type = unit[0] & 0x1F;
    if (type == 7 || type == 8) {
        parameterSetIndex = type - 7;
        return Role::parameterSet;
    }
    if (type == 9) return Role::delimiter;
    if (type == 5) return Role::idr;
    return Role::other;
}

EncodedAccessUnit AccessUnitAssembler::assemble(std::span<const std::uint8_t> packet, bool keyframeFlag,
                                                std::uint64_t frameID, std::uint64_t timestampUs) {
    struct Unit {
        std::span<const std::uint8_t> bytes;
        Role role;
        int parameterSetIndex;
    };
    std::vector<Unit> units;
    bool idrSeen = false;
    std::size_t payloadBytes = 0;
    for (auto raw : H264AnnexB::nalUnits(packet)) {
        auto bytes = withoutTrailingZeros(raw);
        if (bytes.empty()) continue;
        int index = -1;
        const Role role = roleOf(bytes, index);
        if (role == Role::idr) idrSeen = true;
        // Stored for non-keyframe packets too, so a later keyframe can use sets that arrived
        // earlier.
        if (role == Role::parameterSet) parameterSets_[index].assign(bytes.begin(), bytes.end());
        units.push_back({bytes, role, index});
        payloadBytes += bytes.size() + H264AnnexB::startCode.size();
    }
    if (units.empty()) throw DidadivuMediaError::emptyAccessUnit();

    EncodedAccessUnit unit;
    unit.frameID = frameID;
    unit.timestampUs = timestampUs;
    unit.codec = codec_;
    // Either sign is enough: the encoder's flag, or an IDR unit found in the packet.
    unit.isIDR = keyframeFlag || idrSeen;
    unit.includesConfiguration = unit.isIDR;

    auto& out = unit.data;
    if (!unit.isIDR) {
        out.reserve(payloadBytes);
        for (const auto& u : units) appendUnit(out, u.bytes);
        return unit;
    }

    // Keyframe: delimiter (if any) first, then every parameter set, then the
    // remaining units in their order.
    for (int i = 0; i < parameterSetCount(); ++i) {
        // A keyframe could not be decoded on its own without each set, so a missing one fails the
        // call before any output is built.
        if (parameterSets_[i].empty()) throw DidadivuMediaError::sampleDataUnavailable(0);
        payloadBytes += parameterSets_[i].size() + H264AnnexB::startCode.size();
    }
    out.reserve(payloadBytes);
    for (const auto& u : units) {
        if (u.role == Role::delimiter) appendUnit(out, u.bytes);
    }
    for (int i = 0; i < parameterSetCount(); ++i) appendUnit(out, parameterSets_[i]);
    for (const auto& u : units) {
        // The packet's own parameter sets are skipped here because their stored copies were just
        // written.
        if (u.role != Role::delimiter && u.role != Role::parameterSet) appendUnit(out, u.bytes);
    }
    return unit;
}

}  // namespace DidadivuMedia
