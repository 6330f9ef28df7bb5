/*
 * Opens an ICU collator at construction and compares names with it. A locale that cannot be opened
 * gives way to the root order, and without any collator the comparison goes by bytes, so callers
 * get an order in every case.
 */
#include "DidadivuHost/files/FileNameCollator.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cctype>

namespace DidadivuHost::Files {
namespace {

// Compares a lower-case copy but returns the name as given: "ko_KR" stays, "C.UTF-8" becomes "",
// the root order.
std::string effectiveLocale(std::string locale) {
    if (locale.empty()) {
        const char* current = uloc_getDefault();
        locale = current != nullptr ? current : "";
    }
    std::string lower = locale;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The POSIX tailoring sorts every capital before every small letter.
    if (lower == "c" || lower == "posix" || lower.rfind("en_us_posix", 0) == 0 || lower.rfind("c.", 0) == 0) {
        return "";
    }
    return locale;
}

}  // namespace

void FileNameCollator::Close::operator()(UCollator* collator) const { ucol_close(collator); }

FileNameCollator::FileNameCollator(std::string locale) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string name = effectiveLocale(std::move(locale));
    collator_.reset(ucol_open(name.c_str(), &status));
    if (U_FAILURE(status) || !collator_) {
        // ICU calls do nothing when handed a failed status, so it is cleared before each further
        // call.
        status = U_ZERO_ERROR;
        collator_.reset(ucol_open("", &status));
    }
    if (!collator_) return;
    status = U_ZERO_ERROR;
    ucol_setAttribute(collator_.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    status = U_ZERO_ERROR;
    // Secondary strength ignores case but keeps accents: "a" equals "A", yet differs from "á".
    ucol_setStrength(collator_.get(), UCOL_SECONDARY);
}

FileNameCollator::~FileNameCollator() = default;

int FileNameCollator::compare(std::string_view a, std::string_view b) const {
    // Byte order has no digit rule: here "file10" comes before "file9".
    if (!collator_) return a.compare(b);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = ucol_strcollUTF8(collator_.get(), a.data(), static_cast<int32_t>(a.size()),
                                                     b.data(), static_cast<int32_t>(b.size()), &status);
    if (U_FAILURE(status)) return a.compare(b);
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

}  // namespace DidadivuHost::Files
