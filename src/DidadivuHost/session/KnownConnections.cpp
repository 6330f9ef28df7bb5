/*
 * Stores connection records in a map sorted by generation, with one mutex held for the whole of
 * each method.
 */
#include "DidadivuHost/session/KnownConnections.h"

#include <utility>

namespace DidadivuHost::Session {

void KnownConnections::note(std::uint64_t generation, Connection connection) {
    std::lock_guard lock(mutex_);
    // Noting a generation again replaces its record.
    connections_[generation] = std::move(connection);
    // Generations only grow: the oldest go.
    while (connections_.size() > capacity) connections_.erase(connections_.begin());
}

std::optional<KnownConnections::Connection> KnownConnections::find(std::uint64_t generation) const {
    std::lock_guard lock(mutex_);
    const auto found = connections_.find(generation);
    if (found == connections_.end()) return std::nullopt;
    // The record is copied while the lock is held, so a later eviction cannot touch what the
    // caller got.
    return found->second;
}

std::size_t KnownConnections::size() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

}  // namespace DidadivuHost::Session
