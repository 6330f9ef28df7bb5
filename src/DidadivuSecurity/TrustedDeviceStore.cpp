/*
 * Reads the trusted-device file into a list of devices and answers lookups by fingerprint. load
 * goes from file to text to JSON to checked entries, and a failure on the way gives an empty store
 * instead of an error. isTrusted and isBlocked both rest on device(), which compares keys made by
 * fingerprintKey, so stored and queried texts may differ in form and still match.
 */
#include "DidadivuSecurity/TrustedDeviceStore.h"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "DidadivuSecurity/FingerprintFormatter.h"
#include "Support/Paths.h"

namespace DidadivuSecurity {

namespace {

// A text without a normal form still gets a key, so it can match an entry holding the same text in
// another case: "zz?" would become "ZZ?". Only ASCII letters change, whatever the locale.
std::string fingerprintKey(std::string_view text) {
    try {
        return FingerprintFormatter::normalized(text);
    } catch (const DidadivuSecurityError&) {
        std::string upper(text);
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return upper;
    }
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // A missing file reports its error here, and an oversized one is turned away before it is
    // opened.
    if (error || size > TrustedDeviceStore::maximumFileSize) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is tested again because the file may have grown since file_size was asked.
    if (in.bad() || text.size() > TrustedDeviceStore::maximumFileSize) return std::nullopt;
    return text;
}

// A missing key and a value of another type both give an empty string, so neither costs the device
// its entry.
std::string stringOrEmpty(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Numbers are compared as double, so 1 and 1.0 both block, while 2 does not; a string such as
// "true" does not either.
bool blockedValue(const nlohmann::json& object) {
    const auto it = object.find("blocked");
    if (it == object.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) {
        const double value = it->get<double>();
        return value == 1.0;  // 1 is true, 0 and every other number false
    }
    return false;
}

}  // namespace

std::filesystem::path TrustedDeviceStore::defaultFileURL() {
    return Support::applicationSupportDirectory() / std::string(fileName);
}

TrustedDeviceStore TrustedDeviceStore::load(const std::filesystem::path& file) {
    const auto text = readWholeFile(file);
    if (!text) return {};
    // With exceptions off, malformed text yields a discarded value, which the next line tests.
    const auto root = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded() || !root.is_object()) return {};
    const auto list = root.find("devices");
    if (list == root.end() || !list->is_array()) return {};
    // One element that is not an object empties the whole store, while an object lacking a usable
    // name or fingerprint is merely skipped below: a good entry followed by {} is kept, but
    // followed by 5 it is lost too.
    for (const auto& element : *list) {
        if (!element.is_object()) return {};
    }

    std::vector<TrustedDevice> devices;
    for (const auto& element : *list) {
        const auto name = element.find("name");
        const auto fingerprint = element.find("fingerprint");
        // The type is tested before get_ref, which throws when the value is not a string.
        if (name == element.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
        if (fingerprint == element.end() || !fingerprint->is_string() ||
            fingerprint->get_ref<const std::string&>().empty()) {
            continue;
        }
        TrustedDevice device;
        device.id = stringOrEmpty(element, "id");
        device.name = name->get<std::string>();
        device.fingerprint = fingerprint->get<std::string>();
        device.blocked = blockedValue(element);
        device.addedAt = stringOrEmpty(element, "addedAt");
        if (const auto last = element.find("lastConnectedAt"); last != element.end() && last->is_string()) {
            device.lastConnectedAt = last->get<std::string>();
        }
        devices.push_back(std::move(device));
    }
    return TrustedDeviceStore(std::move(devices));
}

std::optional<TrustedDevice> TrustedDeviceStore::device(std::string_view matchingFingerprint) const {
    const std::string key = fingerprintKey(matchingFingerprint);
    // File order matters when two entries share a key: the earlier one is returned and the later
    // one is not reached.
    for (const auto& candidate : devices_) {
        if (fingerprintKey(candidate.fingerprint) == key) return candidate;
    }
    return std::nullopt;
}

// An unknown fingerprint is neither trusted nor blocked, so this is not the opposite of isBlocked.
bool TrustedDeviceStore::isTrusted(std::string_view fingerprint) const {
    const auto match = device(fingerprint);
    return match && !match->blocked;
}

bool TrustedDeviceStore::isBlocked(std::string_view fingerprint) const {
    const auto match = device(fingerprint);
    return match && match->blocked;
}

}  // namespace DidadivuSecurity
