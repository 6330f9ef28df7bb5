#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Support/SerialQueue.h"

namespace Platform {

// A registration the Avahi daemon refused or could not take; what() says why.
class ServiceAdvertisingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Announces the running host on the local network with DNS-SD through the
// Avahi daemon: one service of type "_didadivu._udp" on the listen port,
// named after the computer, with a text record holding the certificate
// fingerprint ("fp"), the name ("name") and the protocol version ("v").
// Name conflicts are resolved with Avahi's alternative names; the name
// finally registered is reported through onRegistered. Both callbacks run
// on the advertiser's own serial queue, never on the caller's thread.
class ServiceAdvertiser {
public:
    static constexpr std::string_view serviceType = "_didadivu._udp";
    static constexpr std::string_view fingerprintKey = "fp";
    static constexpr std::string_view nameKey = "name";
    static constexpr std::string_view versionKey = "v";

    using TextHandler = std::function<void(const std::string&)>;

    // Called with the registered service name. Set before start().
    TextHandler onRegistered;
    // Called with a failure reported after registration. Set before start().
    TextHandler onFailure;

    ServiceAdvertiser();
    // Ends the registration, if any.
    ~ServiceAdvertiser();
    ServiceAdvertiser(const ServiceAdvertiser&) = delete;
    ServiceAdvertiser& operator=(const ServiceAdvertiser&) = delete;

    // Registers the service; does nothing while a registration exists.
    // Throws ServiceAdvertisingError for a port outside 1...65535 and when
    // the daemon refuses or cannot be reached.
    void start(const std::string& name, std::int64_t port, const std::string& fingerprint,
               std::uint16_t protocolVersion);
    // Ends the registration, if any; no callback runs after it returns. Never fails.
    void stop();
    bool isAdvertising() const;

    // The name trimmed of white space at both ends, "Didadivu" when empty,
    // cut after the last whole character (grapheme cluster) within 63 bytes.
    static std::string serviceName(std::string_view name);
    // DNS-SD text record: per pair one length byte and key=value; entries of
    // 0 or more than 255 bytes are left out.
    static std::vector<std::uint8_t> txtRecord(const std::vector<std::pair<std::string, std::string>>& entries);
    // Without ":", "-" and white space, upper case.
    static std::string normalizedFingerprint(std::string_view fingerprint);

private:
    struct Registration;

    mutable std::mutex lock_;  // guards serviceRef_
    std::shared_ptr<Registration> serviceRef_;
    // Last member: destroyed first, so no callback job outlives the handlers.
    std::shared_ptr<Support::SerialQueue> queue_;
};

}  // namespace Platform
