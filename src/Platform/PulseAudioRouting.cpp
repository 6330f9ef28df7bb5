/*
 * Offers blocking queries and changes of the sound server's sinks, streams and modules over one
 * shared connection. A call puts a Reply on its stack, takes the loop lock, sends a request with
 * the Reply's address and sleeps in waitFor(). The callback on the loop thread fills the Reply and
 * signals, after which the call returns the value or throws operationFailed. Requests that answer
 * just yes or no share runSuccessOperation() and onSuccess().
 */
#include "Platform/PulseAudioRouting.h"

#include <pulse/pulseaudio.h>

#include "Platform/AudioServiceError.h"

namespace Platform {

namespace {

// Shared by a waiting call and the callbacks of its operation.
template <typename T>
struct Reply {
    // Has to stay the first member, because the calls initialise it by position with
    // `{context_.get()}`.
    PulseAudioContext* context = nullptr;
    T value{};
    // Starts true because the list callbacks touch it just to report an error; onSuccess()
    // overwrites it either way.
    bool success = true;
    // Starts invalid, the same value that a failed module load reports, so loadNullSink() needs
    // one test.
    std::uint32_t index = PA_INVALID_INDEX;
};

std::map<std::string, std::string> propertiesOf(const pa_proplist* list) {
    std::map<std::string, std::string> result;
    void* state = nullptr;
    while (const char* key = pa_proplist_iterate(list, &state)) {
        // A property that is not valid text gives null here and is left out of the map.
        if (const char* value = pa_proplist_gets(list, key)) result.emplace(key, value);
    }
    return result;
}

// Quotes, backslash, '=' and blanks are missing because they have a meaning in module arguments.
// Bytes outside ASCII are refused too, so a description with an accented letter is rejected.
bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == ':' || c == '@' || c == '+';
}

// Empty text is refused even with blanks allowed, so a property with an empty value makes the
// whole request fail.
bool isSafeText(const std::string& text, bool allowBlank) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!isNameCharacter(c) && !(allowBlank && c == ' ')) return false;
    }
    return true;
}

}  // namespace

PulseAudioRouting::PulseAudioRouting(const PulseAudioServer& server)
    : context_(std::make_unique<PulseAudioContext>(server)) {}

std::string PulseAudioRouting::defaultSinkName() {
    Reply<std::string> reply{context_.get()};
    PulseAudioContext::Lock lock(*context_);
    context_->waitFor(pa_context_get_server_info(
                          context_->context(),
                          [](pa_context*, const pa_server_info* info, void* userdata) {
                              auto* r = static_cast<Reply<std::string>*>(userdata);
                              // Copied, since the info is valid just during the callback. Without
                              // a default sink the result is an empty string.
                              if (info && info->default_sink_name) r->value = info->default_sink_name;
                              r->context->signal();
                          },
                          &reply),
                      "server info");
    return reply.value;
}

std::vector<AudioSinkInfo> PulseAudioRouting::sinks() {
    Reply<std::vector<AudioSinkInfo>> reply{context_.get()};
    PulseAudioContext::Lock lock(*context_);
    context_->waitFor(pa_context_get_sink_info_list(
                          context_->context(),
                          [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                              auto* r = static_cast<Reply<std::vector<AudioSinkInfo>>*>(userdata);
                              // The list arrives one entry per call: two sinks give eol 0, 0 and
                              // then a positive value without info. A negative value reports an
                              // error.
                              if (eol < 0) r->success = false;
                              if (info && eol == 0) {
                                  AudioSinkInfo sink;
                                  sink.index = info->index;
                                  sink.name = info->name ? info->name : "";
                                  // Translates the library's "no owner" mark into the interface's
                                  // own, so that callers need no PulseAudio constant.
                                  sink.ownerModule =
                                      info->owner_module == PA_INVALID_INDEX ? noAudioModule : info->owner_module;
                                  if (info->proplist) sink.properties = propertiesOf(info->proplist);
                                  r->value.push_back(std::move(sink));
                              }
                              // Wakes the waiter after each entry as well; it finds the operation
                              // still running and sleeps again until the list is complete.
                              r->context->signal();
                          },
                          &reply),
                      "sink list");
    // Entries received before an error are discarded, so a caller does not mistake a partial list
    // for the full one.
    if (!reply.success)
        throw AudioServiceError(AudioServiceError::Kind::operationFailed, "sink list: " + context_->lastError());
    return reply.value;
}

std::vector<AudioPlaybackStream> PulseAudioRouting::playbackStreams() {
    Reply<std::vector<AudioPlaybackStream>> reply{context_.get()};
    PulseAudioContext::Lock lock(*context_);
    context_->waitFor(pa_context_get_sink_input_info_list(
                          context_->context(),
                          [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
                              auto* r = static_cast<Reply<std::vector<AudioPlaybackStream>>*>(userdata);
                              if (eol < 0) r->success = false;
                              // The second number is the index of the sink the stream plays on, to
                              // be matched with AudioSinkInfo::index.
                              if (info && eol == 0) r->value.push_back({info->index, info->sink});
                              r->context->signal();
                          },
                          &reply),
                      "stream list");
    if (!reply.success) {
        throw AudioServiceError(AudioServiceError::Kind::operationFailed, "stream list: " + context_->lastError());
    }
    return reply.value;
}

// Nests two levels of quotes: single ones around a value, double ones around the whole property
// list. The name "cast" with the description "Living Room" gives sink_name=cast
// sink_properties="device.description='Living Room'". Further properties follow inside the double
// quotes, separated by a blank.
std::string PulseAudioRouting::nullSinkArguments(const NullSinkRequest& request) {
    if (!isSafeText(request.sinkName, false)) {
        throw AudioServiceError(AudioServiceError::Kind::invalidArgument, "sink name");
    }
    std::string properties;
    auto add = [&](const std::string& key, const std::string& value) {
        if (!isSafeText(key, false) || !isSafeText(value, true)) {
            throw AudioServiceError(AudioServiceError::Kind::invalidArgument, "sink property " + key);
        }
        if (!properties.empty()) properties += ' ';
        properties += key + "='" + value + "'";
    };
    // An empty description is skipped rather than passed to add(), which would throw for it.
    if (!request.description.empty()) add("device.description", request.description);
    for (const auto& [key, value] : request.properties) add(key, value);
    std::string arguments = "sink_name=" + request.sinkName;
    if (!properties.empty()) arguments += " sink_properties=\"" + properties + "\"";
    return arguments;
}

std::uint32_t PulseAudioRouting::loadNullSink(const NullSinkRequest& request) {
    // Built before the lock is taken, so an invalid request throws without reaching the server.
    const std::string arguments = nullSinkArguments(request);
    Reply<int> reply{context_.get()};
    PulseAudioContext::Lock lock(*context_);
    context_->waitFor(pa_context_load_module(
                          context_->context(), "module-null-sink", arguments.c_str(),
                          [](pa_context*, std::uint32_t index, void* userdata) {
                              auto* r = static_cast<Reply<int>*>(userdata);
                              r->index = index;
                              r->context->signal();
                          },
                          &reply),
                      "load null sink");
    if (reply.index == PA_INVALID_INDEX) {
        throw AudioServiceError(AudioServiceError::Kind::operationFailed, "load null sink: " + context_->lastError());
    }
    // This index is what unloadModule() takes, and sinks() shows it as the ownerModule of the new
    // sink.
    return reply.index;
}

// `start` is called with the lock held and must hand the pointer it gets to onSuccess() as
// userdata. The pointer is untyped so that the header need not know Reply.
void PulseAudioRouting::runSuccessOperation(const char* what, const std::function<pa_operation*(void*)>& start) {
    Reply<int> reply{context_.get()};
    PulseAudioContext::Lock lock(*context_);
    context_->waitFor(start(&reply), what);
    if (!reply.success) {
        throw AudioServiceError(AudioServiceError::Kind::operationFailed,
                                std::string(what) + ": " + context_->lastError());
    }
}

namespace {

void onSuccess(pa_context*, int success, void* userdata) {
    // The cast must match the Reply<int> created in runSuccessOperation().
    auto* r = static_cast<Reply<int>*>(userdata);
    r->success = success != 0;
    r->context->signal();
}

}  // namespace

void PulseAudioRouting::unloadModule(std::uint32_t module) {
    runSuccessOperation("unload module", [&](void* reply) {
        return pa_context_unload_module(context_->context(), module, onSuccess, reply);
    });
}

void PulseAudioRouting::setDefaultSink(const std::string& sinkName) {
    runSuccessOperation("set default sink", [&](void* reply) {
        return pa_context_set_default_sink(context_->context(), sinkName.c_str(), onSuccess, reply);
    });
}

// `stream` is an index from playbackStreams(). A stream that has ended since then makes the server
// refuse, which throws operationFailed.
void PulseAudioRouting::moveStream(std::uint32_t stream, const std::string& sinkName) {
    runSuccessOperation("move stream", [&](void* reply) {
        return pa_context_move_sink_input_by_name(context_->context(), stream, sinkName.c_str(), onSuccess, reply);
    });
}

}  // namespace Platform
