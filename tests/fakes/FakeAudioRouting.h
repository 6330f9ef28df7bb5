/*
 * Models a sound server with plain lists that tests fill and inspect directly. Streams refer to
 * sinks by index, while callers name sinks by name, so find() links the two. The overridden
 * operations first consult `failing` and throw before touching anything, and successful changes
 * are logged in order. The test's own helpers, such as addSink() and removeSink(), skip both the
 * failure check and the log. There is no locking, so use it from one thread at a time.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Platform/AudioRouting.h"
#include "Platform/AudioServiceError.h"

namespace Fakes {

// A sound server in memory: sinks, playing streams and the default sink.
// Operations named in `failing` throw; every call that changes something
// is logged in `changes`. Unloading a module moves the streams of its sinks
// to the default sink; removing the default sink picks the first remaining
// one, like the real server.
class FakeAudioRouting final : public Platform::AudioRouting {
public:
    std::vector<Platform::AudioSinkInfo> sinkList;
    std::vector<Platform::AudioPlaybackStream> streams;
    std::string defaultSink;
    std::set<std::string> failing;
    std::vector<std::string> changes;

    // The first sink added becomes the default, as does one added after all others were removed.
    std::uint32_t addSink(const std::string& name, std::uint32_t module = Platform::noAudioModule) {
        Platform::AudioSinkInfo sink;
        sink.index = nextSink_++;
        sink.name = name;
        sink.ownerModule = module;
        sinkList.push_back(sink);
        if (defaultSink.empty()) defaultSink = name;
        return sink.index;
    }
    // The sink must already exist, because the result of find() is used without a check.
    std::uint32_t addStream(const std::string& sinkName) {
        const std::uint32_t index = nextStream_++;
        streams.push_back({index, find(sinkName)->index});
        return index;
    }
    // Removes a sink as if its device went away.
    void removeSink(const std::string& name) {
        const auto* sink = find(name);
        if (!sink) return;
        // The index is copied because erasing from the vector invalidates the pointer that find()
        // returned.
        const std::uint32_t index = sink->index;
        sinkList.erase(
            std::remove_if(sinkList.begin(), sinkList.end(), [&](const auto& s) { return s.index == index; }),
            sinkList.end());
        // The new default must be chosen before the loop below, which moves the orphaned streams
        // to it.
        if (defaultSink == name) defaultSink = sinkList.empty() ? std::string() : sinkList.front().name;
        for (auto& stream : streams) {
            if (stream.sink != index) continue;
            // When no sink remains, the stream keeps its old index and sinkOfStream() returns an
            // empty name for it.
            if (const auto* fallback = find(defaultSink)) stream.sink = fallback->index;
        }
    }
    bool hasSink(const std::string& name) const { return find(name) != nullptr; }
    std::string sinkOfStream(std::uint32_t stream) const {
        for (const auto& s : streams) {
            if (s.index != stream) continue;
            for (const auto& sink : sinkList) {
                if (sink.index == s.sink) return sink.name;
            }
        }
        return {};
    }

    std::string defaultSinkName() override {
        check("defaultSinkName");
        return defaultSink;
    }
    std::vector<Platform::AudioSinkInfo> sinks() override {
        check("sinks");
        return sinkList;
    }
    std::vector<Platform::AudioPlaybackStream> playbackStreams() override {
        check("playbackStreams");
        return streams;
    }
    std::uint32_t loadNullSink(const Platform::NullSinkRequest& request) override {
        check("loadNullSink");
        // A second sink with the same name is refused, since find() would only ever reach the
        // first.
        if (hasSink(request.sinkName)) refuse("loadNullSink");
        const std::uint32_t module = nextModule_++;
        addSink(request.sinkName, module);
        // addSink() appends, so the last element is the sink just made.
        sinkList.back().properties = request.properties;
        changes.push_back("load " + request.sinkName);
        return module;
    }
    void unloadModule(std::uint32_t module) override {
        check("unloadModule");
        // Names are copied first because removeSink() erases from the list this loop walks
        // through. Streams moved as a result get no "move" entry in the log; only the unload is
        // recorded.
        std::vector<std::string> names;
        for (const auto& sink : sinkList) {
            if (sink.ownerModule == module) names.push_back(sink.name);
        }
        // A module that owns no sink is unknown here, so unloading the same module twice throws
        // the second time.
        if (names.empty()) refuse("unloadModule");
        for (const auto& name : names) removeSink(name);
        changes.push_back("unload " + std::to_string(module));
    }
    void setDefaultSink(const std::string& sinkName) override {
        check("setDefaultSink");
        if (!hasSink(sinkName)) refuse("setDefaultSink");
        defaultSink = sinkName;
        changes.push_back("default " + sinkName);
    }
    void moveStream(std::uint32_t stream, const std::string& sinkName) override {
        check("moveStream");
        const auto* sink = find(sinkName);
        auto it = std::find_if(streams.begin(), streams.end(), [&](const auto& s) { return s.index == stream; });
        // refuse() never returns, so both the sink and the stream are known to exist below this
        // line.
        if (!sink || it == streams.end()) refuse("moveStream");
        it->sink = sink->index;
        changes.push_back("move " + std::to_string(stream) + " " + sinkName);
    }

private:
    const Platform::AudioSinkInfo* find(const std::string& name) const {
        for (const auto& sink : sinkList) {
            if (sink.name == name) return &sink;
        }
        return nullptr;
    }
    void check(const std::string& operation) const {
        if (failing.count(operation)) refuse(operation);
    }
    [[noreturn]] static void refuse(const std::string& operation) {
        throw Platform::AudioServiceError(Platform::AudioServiceError::Kind::operationFailed, operation);
    }

    // Each kind counts up from its own start and numbers are not reused, so a removed sink's index
    // never comes to mean a new one.
    std::uint32_t nextSink_ = 0;
    std::uint32_t nextStream_ = 100;
    std::uint32_t nextModule_ = 20;
};

}  // namespace Fakes
