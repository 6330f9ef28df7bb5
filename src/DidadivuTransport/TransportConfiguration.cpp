/*
 * Checks the port while it is still 64 bits wide, so 4294967297 throws instead of being narrowed
 * to 1.
 */
#include "DidadivuTransport/TransportConfiguration.h"

#include "DidadivuTransport/TransportError.h"

namespace DidadivuTransport {

TransportConfiguration::TransportConfiguration(std::int64_t listenPort, bool enableDatagram)
    : listenPort_(0), enableDatagram_(enableDatagram) {
    if (listenPort < 1 || listenPort > 65535) throw TransportError::invalidPort(listenPort);
    listenPort_ = static_cast<int>(listenPort);
}

}  // namespace DidadivuTransport
