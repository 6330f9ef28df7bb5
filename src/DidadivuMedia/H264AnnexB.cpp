/*
 * Splits an Annex-B byte string at its start codes and reads the unit types from the pieces. The
 * other two functions build on nalUnits. The spans it returns point into the caller's bytes, which
 * must outlive them.
 */
#include "DidadivuMedia/H264AnnexB.h"

namespace DidadivuMedia::H264AnnexB {

std::vector<std::span<const std::uint8_t>> nalUnits(std::span<const std::uint8_t> data) {
    std::vector<std::span<const std::uint8_t>> units;
    const std::size_t size = data.size();
    std::size_t unitStart = 0;
    bool inUnit = false;
    std::size_t i = 0;
    while (i + 3 <= size) {
        std::size_t codeLength = 0;
        // The longer code is tested first; otherwise its leading zero would be counted as the last
        // byte of the unit before.
        if (i + 4 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) {
            codeLength = 4;
        } else if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            codeLength = 3;
        }
        if (codeLength == 0) {
            ++i;
            continue;
        }
        // 00 00 00 01 67 AA 00 00 01 68 gives the units 67 AA and 68; the last one is added after
        // the loop.
        if (inUnit && i > unitStart) units.push_back(data.subspan(unitStart, i - unitStart));
        i += codeLength;
        unitStart = i;
        inUnit = true;
    }
    if (inUnit && size > unitStart) units.push_back(data.subspan(unitStart));
    return units;
}

std::vector<std::uint8_t> nalUnitTypes(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> types;
    // Reading the first byte is valid because nalUnits returns no empty unit.
    for (auto unit : nalUnits(data)) types.push_back(unit[0] & 0x1F);
    return types;
}

bool hasParameterSetsBeforeIDR(std::span<const std::uint8_t> data) {
    bool sps = false;
    bool pps = false;
    for (auto type : nalUnitTypes(data)) {
        if (type == 7) sps = true;
        if (type == 8) pps = true;
        // The first IDR unit decides; parameter sets after it do not count.
        if (type == 5) return sps && pps;
    }
    return false;
}

}  // namespace DidadivuMedia::H264AnnexB
