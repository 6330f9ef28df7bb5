#pragma once

#include <string>
#include <vector>

struct sockaddr;

namespace Platform {

// One IPv4 address of a network interface, in the order the system lists them.
struct NetworkInterfaceAddress {
    std::string name;     // interface name, e.g. "enp3s0"
    std::string address;  // numeric IPv4 text
    bool up = false;
    bool running = false;
    bool loopback = false;
    friend bool operator==(const NetworkInterfaceAddress&, const NetworkInterfaceAddress&) = default;
};

// The IPv4 addresses of every interface (getifaddrs); empty on failure.
std::vector<NetworkInterfaceAddress> listNetworkInterfaces();

// The numeric host text of an address (getnameinfo, NI_NUMERICHOST); empty
// when it has none.
std::string numericHost(const sockaddr* address, unsigned addressLength);

}  // namespace Platform
