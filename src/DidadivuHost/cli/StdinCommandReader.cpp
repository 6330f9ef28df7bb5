#include "DidadivuHost/cli/StdinCommandReader.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <type_traits>

#include "DidadivuDiagnostics/HostEvents.h"

namespace DidadivuHost::CLI {

namespace HostEvents = DidadivuDiagnostics::HostEvents;
namespace HostCommands = DidadivuDiagnostics::HostCommands;

StdinCommandReader::StdinCommandReader(Handlers handlers, DidadivuDiagnostics::EventLinePrinter& printer)
    : handlers_(std::move(handlers)), printer_(printer) {}

StdinCommandReader::~StdinCommandReader() { stop(); }

void StdinCommandReader::start(int fd) {
    std::lock_guard lock(threadMutex_);
    if (thread_.joinable()) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    stopReadFd_ = fds[0];
    stopWriteFd_ = fds[1];
    const int stopFd = stopReadFd_;
    thread_ = std::thread([this, fd, stopFd] {
        ::pthread_setname_np(::pthread_self(), "didadivu-stdin");
        readLoop(fd, stopFd);
    });
}

void StdinCommandReader::stop() {
    std::lock_guard lock(threadMutex_);
    if (!thread_.joinable()) return;
    const char wake = 1;
    while (::write(stopWriteFd_, &wake, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(stopWriteFd_);
    ::close(stopReadFd_);
    stopWriteFd_ = stopReadFd_ = -1;
}

void StdinCommandReader::readLoop(int fd, int stopFd) {
    std::array<char, 64 * 1024> chunk{};
    while (!ended_) {
        std::array<pollfd, 2> watched{{{fd, POLLIN, 0}, {stopFd, POLLIN, 0}}};
        const int ready = ::poll(watched.data(), watched.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            endOfInput();
            return;
        }
        if (watched[1].revents != 0) return;
        if (watched[0].revents == 0) continue;
        if ((watched[0].revents & POLLNVAL) != 0) {
            endOfInput();
            return;
        }
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            endOfInput();  // an unreadable input ends like a closed one
            return;
        }
        receive(std::string_view(chunk.data(), static_cast<std::size_t>(count)));
    }
}

void StdinCommandReader::receive(std::string_view bytes) {
    if (ended_) return;
    if (bytes.empty()) {
        endOfInput();
        return;
    }
    while (!bytes.empty()) {
        const auto feed = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, feed);
        if (skippingOverlongLine_) {
            // The rest of a dropped line.
        } else if (buffer_.size() + piece.size() > maxLineBytes) {
            buffer_.clear();
            skippingOverlongLine_ = true;
        } else {
            buffer_.append(piece);
        }
        if (feed == std::string_view::npos) return;
        bytes.remove_prefix(feed + 1);
        if (skippingOverlongLine_) {
            skippingOverlongLine_ = false;
        } else {
            const std::string line = std::move(buffer_);
            buffer_.clear();
            processLine(line);
        }
        if (ended_) return;
    }
}

void StdinCommandReader::endOfInput() {
    if (ended_) return;
    ended_ = true;
    buffer_.clear();  // a partial last line is not processed
    printer_.print(HostEvents::stdinClosed());
    if (handlers_.onEndOfFile) handlers_.onEndOfFile();
}

void StdinCommandReader::processLine(std::string_view line) {
    if (auto command = HostCommands::parse(line)) dispatch(*command);
}

void StdinCommandReader::dispatch(const HostCommands::Command& command) {
    std::visit(
        [this](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, HostCommands::SetVirtualDisplays>) {
                if (handlers_.onSetVirtualDisplays) handlers_.onSetVirtualDisplays(c.count);
            } else if constexpr (std::is_same_v<T, HostCommands::SetVideoConfig>) {
                if (handlers_.onVideoConfig) handlers_.onVideoConfig(c);
            } else if constexpr (std::is_same_v<T, HostCommands::SetVerbose>) {
                if (handlers_.onSetVerbose) handlers_.onSetVerbose(c.enabled);
            } else if constexpr (std::is_same_v<T, HostCommands::PairingRespond>) {
                if (handlers_.onPairingRespond) handlers_.onPairingRespond(c.requestId, c.approve);
            } else if constexpr (std::is_same_v<T, HostCommands::ReloadCertificate>) {
                if (handlers_.onReloadCertificate) handlers_.onReloadCertificate();
            } else {
                if (handlers_.onDisconnectClient) handlers_.onDisconnectClient(c.reason);
            }
        },
        command);
}

}  // namespace DidadivuHost::CLI
