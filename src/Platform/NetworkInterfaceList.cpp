/*
 * Walks the system's interface list and turns each IPv4 entry into a name, a numeric address and
 * its state flags. An interface with several IPv4 addresses appears once for each of them.
 */
#include "Platform/NetworkInterfaceList.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <memory>

namespace Platform {

namespace {

struct InterfaceListFree {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

}  // namespace

std::string numericHost(const sockaddr* address, unsigned addressLength) {
    std::array<char, NI_MAXHOST> host{};
    // NI_NUMERICHOST formats the address without a name lookup, so no name server is asked.
    if (::getnameinfo(address, addressLength, host.data(), host.size(), nullptr, 0, NI_NUMERICHOST) != 0) return {};
    return std::string(host.data());
}

std::vector<NetworkInterfaceAddress> listNetworkInterfaces() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return {};
    // Owns the whole list, so it is freed on every way out, also when an allocation below throws.
    std::unique_ptr<ifaddrs, InterfaceListFree> list(raw);

    std::vector<NetworkInterfaceAddress> result;
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        // ifa_addr is null for an interface without an address, so that test must come before the
        // family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr) continue;
        std::string text = numericHost(entry->ifa_addr, sizeof(sockaddr_in));
        if (text.empty()) continue;
        result.push_back({entry->ifa_name, std::move(text), (entry->ifa_flags & IFF_UP) != 0,
                          (entry->ifa_flags & IFF_RUNNING) != 0, (entry->ifa_flags & IFF_LOOPBACK) != 0});
    }
    return result;
}

}  // namespace Platform
