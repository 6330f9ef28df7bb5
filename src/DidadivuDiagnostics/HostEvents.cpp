/*
 * Builds the EventLine value for each kind of host event; nothing is written out here, the caller
 * gets the value back. Ordinary lines go through make, which stores plain text, while lines with
 * typed or nested JSON values go through raw, which marks them verbatim and needs values already
 * encoded. Routine traffic is marked verbose through a third helper, and warning adds a level
 * member to a message. Text from a client passes through client before it is stored, and in a
 * verbatim line before it is encoded. Members keep the order in which they are listed.
 */
#include "DidadivuDiagnostics/HostEvents.h"

#include <initializer_list>

#include "DidadivuDiagnostics/JSONEscaping.h"
#include "DidadivuDiagnostics/RawJSON.h"
#include "DidadivuDiagnostics/StatsLine.h"
#include "Support/ClientText.h"

namespace DidadivuDiagnostics::HostEvents {

namespace {

// Borrows both texts. Temporaries such as client(...) or std::to_string(...) in a member list live
// until the full call expression ends, and make copies them before that. A Member kept for longer
// would dangle.
struct Member {
    std::string_view key;
    std::string_view value;
};

// Copies the members in the given order into owned strings, so the line does not depend on the
// caller's buffers. The form stays at the EventLine default, so values are given as plain text,
// without JSON quotes or escapes.
EventLine make(std::string_view name, std::initializer_list<Member> members,
               EventVerbosity verbosity = EventVerbosity::always) {
    EventLine line;
    line.event = std::string(name);
    line.verbosity = verbosity;
    line.fields.reserve(members.size());
    for (const auto& m : members) line.fields.emplace_back(std::string(m.key), std::string(m.value));
    return line;
}

// Sets the verbosity mark and nothing else; the line is built in full whether or not it is wanted
// in the output.
EventLine verbose(std::string_view name, std::initializer_list<Member> members) {
    return make(name, members, EventVerbosity::verbose);
}

// Verbatim lines: the values are JSON text already.
EventLine raw(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> members) {
    // The values are owned strings, since callers build them on the spot with RawJSON or
    // quotedJSONText. An unquoted text put in here would break the JSON of the line. Verbosity has
    // no parameter and stays at the EventLine default.
    EventLine line;
    line.event = std::string(name);
    line.form = EventLineForm::verbatim;
    for (const auto& [key, value] : members) line.fields.emplace_back(std::string(key), value);
    return line;
}

// A value that came from a client.
std::string client(Text text) { return Support::boundedClientText(text); }

// For members of make lines, which take text. Verbatim lines use RawJSON::boolean instead. The
// views point to literals, so they stay valid.
std::string_view flag(bool value) { return value ? "true" : "false"; }

// Fits events that carry a message alone. Builders with further members, such as
// videoFrameSendFailed, list the level member themselves.
EventLine warning(std::string_view name, Text message) {
    return make(name, {{"level", warningLevel}, {Field::message, message}});
}

}  // namespace

// Has no level member, unlike the events built through warning.
EventLine hostError(Text message) { return make(Name::hostError, {{Field::message, message}}); }

// Joins the flags into a JSON array by hand: two flags a and b give ["a","b"], and an empty list
// gives []. The test for empty entries puts a comma before each item but the first, which works
// because a quoted item is never empty itself.
EventLine hostHelp(const std::vector<std::string>& supportedFlags) {
    std::string entries;
    for (const auto& flagText : supportedFlags) {
        if (!entries.empty()) entries += ',';
        entries += quotedJSONText(flagText);
    }
    return raw(Name::hostHelp, {{"supported_flags", "[" + entries + "]"}});
}

// The protocol version, fake_send and capture_smoke are fixed texts here, not taken from the
// fields. A change of protocol version has to be made in this list too.
EventLine hostStarted(const HostStartedFields& f) {
    EventLine line = make(Name::hostStarted, {{"protocol_version", "2"},
                                              {"listen_port", f.listenPort},
                                              {"listen", flag(f.listen)},
                                              {"fake_send", "false"},
                                              {"capture_smoke", "false"},
                                              {"duration", f.duration},
                                              {"expected_pin", f.expectedPin}});
    // Without a fingerprint the key is left out altogether, so a reader has to cope with its
    // absence.
    if (f.fingerprint) line.fields.emplace_back(Field::fingerprint, *f.fingerprint);
    return line;
}

// The fingerprint is a required argument here, while hostStarted may leave it out.
EventLine listenerStarted(Text listenPort, Text duration, Text fingerprint) {
    return make(Name::listenerStarted,
                {{"listen_port", listenPort}, {"duration", duration}, {Field::fingerprint, fingerprint}});
}

// The counters arrive as finished text, so their formatting is up to the caller.
EventLine listenerStopped(Text listenPort, Text exitReason, Text controlReceived, Text datagramsReceived,
                          Text datagramsSent) {
    return make(Name::listenerStopped, {{"listen_port", listenPort},
                                        {"exit_reason", exitReason},
                                        {"control_received", controlReceived},
                                        {"datagrams_received", datagramsReceived},
                                        {"datagrams_sent", datagramsSent}});
}

EventLine pollError(Text message) { return make(Name::pollError, {{Field::message, message}}); }

// Marked verbose. The client's name and reason are bounded by client before they are stored; the
// remaining members are copied as given. There is a member for the length of a text but none for
// the text itself.
EventLine controlReceived(const ControlReceivedFields& f) {
    return verbose(Name::controlReceived, {{"count", f.count},
                                           {"type", f.type},
                                           {"session_id", f.sessionId},
                                           {Field::clientName, client(f.clientName)},
                                           {"supports_datagram", f.supportsDatagram},
                                           {"requested_video_stream_id", f.requestedVideoStreamId},
                                           {"video_stream_id", f.videoStreamId},
                                           {Field::reason, client(f.reason)},
                                           {"event_type", f.eventType},
                                           {"x", f.x},
                                           {"y", f.y},
                                           {"button", f.button},
                                           {"click_count", f.clickCount},
                                           {"text_length", f.textLength}});
}

EventLine bonjourRegistered(Text serviceName, Text serviceType, Text listenPort) {
    return make(Name::bonjourRegistered,
                {{"service_name", serviceName}, {"service_type", serviceType}, {"listen_port", listenPort}});
}

EventLine bonjourUnavailable(Text message) { return warning(Name::bonjourUnavailable, message); }
// Lists the level itself because warning has no room for the display member. The message is fixed
// and tells the reader what stops and what goes on working.
EventLine displayServerLost(Text display) {
    return make(Name::displayServerLost,
                {{"level", warningLevel},
                 {"display", display},
                 {Field::message,
                  "the X server went away: screen capture and input stopped; files, pairing and a clean "
                  "stop still work"}});
}

// Carries the requested value next to the message and no level member, so a reader that filters on
// level will not find one.
EventLine privacyModeUnavailable(Text requested, Text message) {
    return make(Name::privacyModeUnavailable, {{"requested", requested}, {Field::message, message}});
}

EventLine stdinClosed() { return make(Name::stdinClosed, {{"action", "shutting_down"}}); }

// Verbatim, so enabled is a bare JSON true or false. audioPreferenceChanged and
// privacyModeRequested write the same key through flag, as text.
EventLine verboseChanged(bool enabled) {
    return raw(Name::verboseChanged, {{Field::enabled, RawJSON::boolean(enabled)}});
}

// RawJSON::string supplies the quotes and escapes, because a verbatim line takes the value as it
// stands.
EventLine certificateReloaded(Text fingerprint) {
    return raw(Name::certificateReloaded, {{Field::fingerprint, RawJSON::string(fingerprint)}});
}

EventLine certificateReloadFailed(Text message) { return warning(Name::certificateReloadFailed, message); }

// For client text the order is client first, then RawJSON::string. The other way round, the
// bounding would work on encoded text, with its quotes and escapes, and could damage them. The
// verified flag is a JSON boolean, separate from the fingerprint text.
EventLine pairingRequest(Text requestId, Text deviceName, Text fingerprint, bool fingerprintVerified,
                         Text remoteAddress) {
    return raw(Name::pairingRequest, {{Field::requestId, RawJSON::string(requestId)},
                                      {Field::deviceName, RawJSON::string(client(deviceName))},
                                      {Field::fingerprint, RawJSON::string(client(fingerprint))},
                                      {Field::fingerprintVerified, RawJSON::boolean(fingerprintVerified)},
                                      {Field::remoteAddress, RawJSON::string(remoteAddress)}});
}

// The outcome is given twice: approved as a JSON boolean and reason as text, for which
// PairingReason holds the names. Nothing here checks that the two agree, so the caller must pass a
// matching pair.
EventLine pairingResult(Text deviceName, bool approved, Text reason, std::optional<Text> requestId,
                        std::optional<Text> fingerprint) {
    EventLine line = raw(Name::pairingResult, {{Field::deviceName, RawJSON::string(client(deviceName))},
                                               {Field::approved, RawJSON::boolean(approved)},
                                               {Field::reason, RawJSON::string(reason)}});
    // Both members are optional and left out when absent. The line is verbatim already, so values
    // appended here have to be encoded just like those in the list above.
    if (requestId) line.fields.emplace_back(Field::requestId, RawJSON::string(*requestId));
    if (fingerprint) line.fields.emplace_back(Field::fingerprint, RawJSON::string(client(*fingerprint)));
    return line;
}

// The key is request_id here, while pairingRequest and pairingResult use requestId. Readers match
// exact keys, so the two spellings are not interchangeable.
EventLine pairingResponseIgnored(Text requestId, Text message) {
    return make(Name::pairingResponseIgnored,
                {{"level", warningLevel}, {"request_id", client(requestId)}, {Field::message, message}});
}

// Writes the name under device_name, not under the deviceName key of the pairing request and
// result.
EventLine pairingAccepted(Text deviceName) {
    return make(Name::pairingAccepted, {{Field::deviceNameSnakeCase, client(deviceName)}});
}

EventLine pairingResponseSendFailed(Text message) { return warning(Name::pairingResponseSendFailed, message); }

EventLine pairingRejectSendFailed(Text message) { return warning(Name::pairingRejectSendFailed, message); }

// Takes numbers and turns them into decimal text, so 12 is stored as "12". The message is a shared
// constant; the figures are found in their own members.
EventLine pairingRequestsRefused(std::int64_t refused, std::int64_t unanswered, std::int64_t windowSeconds) {
    return make(Name::pairingRequestsRefused, {{"level", warningLevel},
                                               {Field::message, pairingRequestsRefusedMessage},
                                               {Field::refused, std::to_string(refused)},
                                               {Field::unanswered, std::to_string(unanswered)},
                                               {Field::windowSeconds, std::to_string(windowSeconds)}});
}

// The device name and the handshake state are fixed texts: the builder takes no argument for
// either.
EventLine connectionAccepted(Text listenPort, Text remoteAddress) {
    return make(Name::connectionAccepted, {{"listen_port", listenPort},
                                           {"remote_address", remoteAddress},
                                           {Field::deviceNameSnakeCase, ""},
                                           {"tls_handshake", "complete"}});
}

// The remote address is bounded, as is the fingerprint, which is added last and only when there is
// one. The reason is copied as given.
EventLine connectionRefused(Text listenPort, Text remoteAddress, Text reason, std::optional<Text> fingerprint) {
    EventLine line =
        make(Name::connectionRefused,
             {{"listen_port", listenPort}, {"remote_address", client(remoteAddress)}, {Field::reason, reason}});
    if (fingerprint) line.fields.emplace_back(Field::fingerprint, client(*fingerprint));
    return line;
}

// A connection replaced by a newer one is told apart by its reason, replacedConnectionReason,
// because its session goes on.
EventLine quicShutdown(Text reason) { return make(Name::quicShutdown, {{Field::reason, reason}}); }

EventLine fileUploadAborted(Text transferId, Text path) {
    return make(Name::fileUploadAborted, {{"transfer_id", transferId}, {"path", client(path)}});
}

// Shares its event name with clientDisconnectedByClient but has another shape: plain text members
// and no session_id. A reader of this event must accept both.
EventLine clientDisconnected(Text reason) { return make(Name::clientDisconnected, {{Field::reason, reason}}); }

EventLine screenLocked(Text status) { return make(Name::screenLocked, {{"status", status}}); }

EventLine screenLockFailed(Text message) { return warning(Name::screenLockFailed, message); }

// The method is a fixed text. locked_separately goes through flag, so it is stored as text and not
// as a JSON boolean.
EventLine displaySlept(bool lockedSeparately) {
    return make(Name::displaySlept, {{"method", "displaysleepnow"}, {"locked_separately", flag(lockedSeparately)}});
}

EventLine displaySleepFailed(Text message) { return warning(Name::displaySleepFailed, message); }

// One verbatim line with numbers as JSON numbers and a nested object for the video quality. The
// nested object is put together first, since the fields of a line are a flat list of keys and
// values.
EventLine stats(const StatsFields& f) {
    namespace Q = VideoQualityField;
    // Quotes the key but not the value, which must be JSON text already: a width of 1920 comes out
    // as the quoted key, a colon and a bare 1920.
    const auto member = [](std::string_view key, const std::string& value) {
        return quotedJSONText(key) + ":" + value;
    };
    // The braces and commas are written by hand, so a member added here needs its own comma. The
    // codec is the one text value and gets its quotes from RawJSON::string.
    const std::string quality = "{" + member(Q::codec, RawJSON::string(f.qualityCodec)) + "," +
                                member(Q::width, RawJSON::integer(f.qualityWidth)) + "," +
                                member(Q::height, RawJSON::integer(f.qualityHeight)) + "," +
                                member(Q::fps, RawJSON::integer(f.qualityFps)) + "," +
                                member(Q::bitrateBps, RawJSON::integer(f.qualityBitrateBps)) + "}";
    // The choice between RawJSON::fixed and RawJSON::integer settles how each number is written.
    // The quality object goes in as it is; passing it through RawJSON::string would turn it into a
    // quoted text.
    return raw(Name::stats, {{StatsField::fps, RawJSON::fixed(f.fps)},
                             {StatsField::videoBitrateBps, RawJSON::integer(f.videoBitrateBps)},
                             {StatsField::audioBitrateBps, RawJSON::integer(f.audioBitrateBps)},
                             {StatsField::datagramsSent, RawJSON::integer(f.datagramsSent)},
                             {StatsField::datagramsOutstanding, RawJSON::integer(f.datagramsOutstanding)},
                             {StatsField::droppedFrames, RawJSON::integer(f.droppedFrames)},
                             {StatsField::controlMessages, RawJSON::integer(f.controlMessages)},
                             {StatsField::inputLatencyAvgMs, RawJSON::fixed(f.inputLatencyAvgMs)},
                             {StatsField::inputLatencyP95Ms, RawJSON::fixed(f.inputLatencyP95Ms)},
                             {StatsField::inputLatencyCount, RawJSON::integer(f.inputLatencyCount)},
                             {StatsField::rttMs, RawJSON::fixed(f.rttMs)},
                             {StatsField::lossPct, RawJSON::fixed(f.lossPct)},
                             {StatsField::jitterMs, RawJSON::integer(f.jitterMs)},
                             {StatsField::clientDroppedFrames, RawJSON::integer(f.clientDroppedFrames)},
                             {StatsField::clientDecodeMs, RawJSON::integer(f.clientDecodeMs)},
                             {StatsField::clientRenderMs, RawJSON::integer(f.clientRenderMs)},
                             {StatsField::clientRenderedFps, RawJSON::fixed(f.clientRenderedFps)},
                             {StatsField::clientReceivedFps, RawJSON::fixed(f.clientReceivedFps)},
                             {StatsField::hostCpuPercent, RawJSON::fixed(f.hostCpuPercent)},
                             {StatsField::hostMemMB, RawJSON::fixed(f.hostMemMB)},
                             {StatsField::quality, quality}});
}

// The reason is bounded as client text, while the session id is copied as given.
EventLine sessionClientDisconnected(Text sessionId, Text reason) {
    return make(Name::sessionClientDisconnected, {{"session_id", sessionId}, {Field::reason, client(reason)}});
}

// Uses the same event name as clientDisconnected, but as a verbatim line with a session_id. The
// reason is bounded first and encoded after that.
EventLine clientDisconnectedByClient(Text sessionId, Text reason) {
    return raw(Name::clientDisconnected,
               {{"session_id", RawJSON::string(sessionId)}, {Field::reason, RawJSON::string(client(reason))}});
}

// Marked verbose, while the matching failure below is built through warning and keeps the default
// verbosity. The audio configuration and datagram pairs follow the same split.
EventLine pongSent(Text sessionId, Text sequence) {
    return verbose(Name::pongSent, {{"session_id", sessionId}, {"sequence", sequence}});
}

EventLine pongSendFailed(Text message) { return warning(Name::pongSendFailed, message); }

EventLine keyframeRequested(Text sessionId) { return verbose(Name::keyframeRequested, {{"session_id", sessionId}}); }

EventLine videoConfigSent(Text sessionId, Text width, Text height, Text fps, Text codec) {
    return verbose(Name::videoConfigSent,
                   {{"session_id", sessionId}, {"width", width}, {"height", height}, {"fps", fps}, {"codec", codec}});
}

// Unlike audioConfigSendFailed, this carries no level member, so the two failures differ in shape.
EventLine videoConfigSendFailed(Text message) { return make(Name::videoConfigSendFailed, {{Field::message, message}}); }

EventLine audioConfigSent(Text sessionId, Text codec, Text sampleRate, Text channels) {
    return verbose(Name::audioConfigSent,
                   {{"session_id", sessionId}, {"codec", codec}, {"sample_rate", sampleRate}, {"channels", channels}});
}

EventLine audioConfigSendFailed(Text message) { return warning(Name::audioConfigSendFailed, message); }

EventLine videoStreamAlreadyRunning(Text sessionId) {
    return verbose(Name::videoStreamAlreadyRunning, {{"session_id", sessionId}});
}

EventLine videoStreamStarted(Text sessionId, Text width, Text height, Text fps, Text codec) {
    return verbose(Name::videoStreamStarted,
                   {{"session_id", sessionId}, {"width", width}, {"height", height}, {"fps", fps}, {"codec", codec}});
}

// Keeps the default verbosity, so a failed start does not depend on verbose output as the started
// line does. The error code has its own member beside the message.
EventLine videoStreamStartFailed(Text sessionId, Text message, Text errorCode) {
    return make(Name::videoStreamStartFailed,
                {{"session_id", sessionId}, {Field::message, message}, {"error_code", errorCode}});
}

// The reason is fixed to the encode backlog. A drop for another cause would need a parameter here
// or an event of its own.
EventLine frameDropped(Text pending, Text droppedTotal) {
    return make(Name::frameDropped, {{"level", warningLevel},
                                     {Field::reason, "encode_backlog"},
                                     {"pending", pending},
                                     {"dropped_total", droppedTotal}});
}

// Marked verbose, unlike videoFrameSendFailed. The figures come in as text and are not computed
// here.
EventLine videoFrameSent(Text count, Text sessionId, Text frameId, Text payloadBytes, Text flags) {
    return verbose(Name::videoFrameSent, {{"count", count},
                                          {"session_id", sessionId},
                                          {"frame_id", frameId},
                                          {"payload_bytes", payloadBytes},
                                          {"flags", flags}});
}

// Builds the level member by hand because the session id has to go in as well, which warning
// cannot take.
EventLine videoFrameSendFailed(Text sessionId, Text message) {
    return make(Name::videoFrameSendFailed,
                {{"level", warningLevel}, {"session_id", sessionId}, {Field::message, message}});
}

EventLine audioStreamStarted(Text sessionId, Text sampleRate, Text channels) {
    return verbose(Name::audioStreamStarted,
                   {{"session_id", sessionId}, {"sample_rate", sampleRate}, {"channels", channels}});
}

EventLine audioStreamUnavailable(Text sessionId, Text message) {
    return make(Name::audioStreamUnavailable,
                {{"level", warningLevel}, {"session_id", sessionId}, {Field::message, message}});
}

EventLine audioSamplesDropped(Text droppedTotal) {
    return make(Name::audioSamplesDropped, {{"level", warningLevel}, {"dropped_total", droppedTotal}});
}

EventLine audioDatagramSent(Text sessionId, Text packetId, Text payloadBytes) {
    return verbose(Name::audioDatagramSent,
                   {{"session_id", sessionId}, {"packet_id", packetId}, {"payload_bytes", payloadBytes}});
}

EventLine audioDatagramSendFailed(Text message) { return warning(Name::audioDatagramSendFailed, message); }

// The values are plain text under keys such as bitrate_bps. videoConfigChanged reports the same
// settings as JSON numbers under the VideoQualityField keys.
EventLine videoConfigApplied(Text width, Text height, Text fps, Text bitrateBps, Text codec) {
    return verbose(Name::videoConfigApplied,
                   {{"width", width}, {"height", height}, {"fps", fps}, {"bitrate_bps", bitrateBps}, {"codec", codec}});
}

// Here level holds the quality level and not a severity, although the warnings use the same key. A
// reader has to look at the event name before it reads level as a severity.
EventLine qualityChanged(Text qualityLevel, Text reason, Text width, Text height, Text fps, Text bitrateBps,
                         Text codec) {
    return make(Name::qualityChanged, {{"level", qualityLevel},
                                       {Field::reason, reason},
                                       {"width", width},
                                       {"height", height},
                                       {"fps", fps},
                                       {"bitrate_bps", bitrateBps},
                                       {"codec", codec}});
}

EventLine bitrateRetargeted(Text sessionId, Text bitrateBps) {
    return verbose(Name::bitrateRetargeted, {{"session_id", sessionId}, {"bitrate_bps", bitrateBps}});
}

EventLine bitrateRetargetFailed(Text message) { return warning(Name::bitrateRetargetFailed, message); }

// Takes integers and writes them as JSON numbers, under the same VideoQualityField keys as the
// quality object in stats. A renamed key there changes both events.
EventLine videoConfigChanged(Text codec, std::int64_t width, std::int64_t height, std::int64_t fps,
                             std::int64_t bitrateBps) {
    namespace Q = VideoQualityField;
    return raw(Name::videoConfigChanged, {{Q::codec, RawJSON::string(codec)},
                                          {Q::width, RawJSON::integer(width)},
                                          {Q::height, RawJSON::integer(height)},
                                          {Q::fps, RawJSON::integer(fps)},
                                          {Q::bitrateBps, RawJSON::integer(bitrateBps)}});
}

// Takes no argument: the message is a shared constant, so the line does not say which value was
// refused.
EventLine videoConfigChangeFailed() { return warning(Name::videoConfigChangeFailed, invalidVideoConfigMessage); }

// An empty member list is allowed: the line then has its event name and no fields.
EventLine hostWakeSucceeded() { return verbose(Name::hostWakeSucceeded, {}); }

EventLine hostWakeFailed(Text message) { return make(Name::hostWakeFailed, {{Field::message, message}}); }

EventLine clipboardSet(Text requestId, Text byteCount) {
    return make(Name::clipboardSet, {{"request_id", requestId}, {"byte_count", byteCount}});
}

EventLine clipboardValueSent(Text requestId, Text byteCount, Text reason) {
    return make(Name::clipboardValueSent,
                {{"request_id", requestId}, {"byte_count", byteCount}, {Field::reason, reason}});
}

EventLine clipboardValueSendFailed(Text requestId, Text message) {
    return make(Name::clipboardValueSendFailed, {{"request_id", requestId}, {Field::message, message}});
}

// Built in steps so that the optional request_id lands between the level and the byte counts.
// Without a request id the key is left out.
EventLine clipboardTruncated(std::optional<std::string> requestId, Text originalByteCount, Text appliedByteCount) {
    EventLine line = make(Name::clipboardTruncated, {{"level", warningLevel}});
    if (requestId) line.fields.emplace_back("request_id", *requestId);
    line.fields.emplace_back("original_byte_count", std::string(originalByteCount));
    line.fields.emplace_back("applied_byte_count", std::string(appliedByteCount));
    return line;
}

// The message is bounded as well as the path. The other file failures that carry a message do the
// same, while transfer and request ids are copied as given.
EventLine fileListFailed(Text path, Text message) {
    return make(Name::fileListFailed, {{"path", client(path)}, {Field::message, client(message)}});
}

EventLine fileListSendFailed(Text path, Text message) {
    return make(Name::fileListSendFailed, {{"path", client(path)}, {Field::message, client(message)}});
}

EventLine fileDownloadStarted(Text transferId, Text path, Text totalBytes) {
    return make(Name::fileDownloadStarted,
                {{"transfer_id", transferId}, {"path", client(path)}, {"total_bytes", totalBytes}});
}

EventLine fileDownloadBeginFailed(Text transferId, Text path, Text message) {
    return make(Name::fileDownloadBeginFailed,
                {{"transfer_id", transferId}, {"path", client(path)}, {Field::message, client(message)}});
}

EventLine fileDownloadCompleted(Text transferId, Text bytes) {
    return make(Name::fileDownloadCompleted, {{"transfer_id", transferId}, {"bytes", bytes}});
}

// The code stays apart from the message, so a reader can match on it without depending on the
// wording, which client may change.
EventLine fileTransferError(Text transferId, Text code, Text message) {
    return make(Name::fileTransferError,
                {{"transfer_id", transferId}, {"code", code}, {Field::message, client(message)}});
}

EventLine fileUploadStarted(Text transferId, Text path, Text totalBytes) {
    return make(Name::fileUploadStarted,
                {{"transfer_id", transferId}, {"path", client(path)}, {"total_bytes", totalBytes}});
}

EventLine fileUploadCompleted(Text transferId, Text path, Text bytes) {
    return make(Name::fileUploadCompleted, {{"transfer_id", transferId}, {"path", client(path)}, {"bytes", bytes}});
}

// The operation name is bounded like other client text.
EventLine fileOperationCompleted(Text requestId, Text operation, Text count) {
    return make(Name::fileOperationCompleted,
                {{"request_id", requestId}, {"operation", client(operation)}, {"count", count}});
}

// Reports completed where the success line reports count, so a reader that totals the items has to
// look at a different key for each outcome.
EventLine fileOperationFailed(Text requestId, Text operation, Text completed, Text message) {
    return make(Name::fileOperationFailed, {{"request_id", requestId},
                                            {"operation", client(operation)},
                                            {"completed", completed},
                                            {Field::message, client(message)}});
}

EventLine monitorListSendFailed(Text message) { return make(Name::monitorListSendFailed, {{Field::message, message}}); }

// The reason is fixed to a change of the virtual displays, so this builder fits no other cause of
// a new capture target.
EventLine captureRetargeted(Text displayId) {
    return make(Name::captureRetargeted, {{"display_id", displayId}, {Field::reason, "virtual_displays_changed"}});
}

// Stores enabled as text through flag, not as the JSON boolean that verboseChanged writes under
// the same key.
EventLine audioPreferenceChanged(bool enabled) {
    return make(Name::audioPreferenceChanged, {{Field::enabled, flag(enabled)}});
}

EventLine privacyModeRequested(bool enabled) {
    return make(Name::privacyModeRequested, {{Field::enabled, flag(enabled)}});
}

// The ids come as one finished text, not as a list; joining them is up to the caller.
EventLine virtualDisplaysChanged(Text count, Text displayIds) {
    return make(Name::virtualDisplaysChanged, {{"count", count}, {Field::displayIds, displayIds}});
}

EventLine virtualDisplaysFailed(Text requested, Text message) {
    return make(Name::virtualDisplaysFailed, {{"requested", requested}, {Field::message, message}});
}

EventLine virtualDisplaysRemoved() { return make(Name::virtualDisplaysRemoved, {}); }

// Two builders share this event name. This one has connection_ended and no address; the one below
// has remote_address and no connection_ended. A reader must not expect both members in one line.
EventLine repeatedLinesSuppressed(Text repeatedEvent, std::int64_t count, bool connectionEnded) {
    return make(Name::repeatedLinesSuppressed, {{"repeated_event", repeatedEvent},
                                                {"count", std::to_string(count)},
                                                {"connection_ended", flag(connectionEnded)}});
}

// The address is bounded by client before it is copied. The count is turned into decimal text, as
// in the builder above.
EventLine repeatedLinesSuppressedFrom(Text remoteAddress, Text repeatedEvent, std::int64_t count) {
    return make(Name::repeatedLinesSuppressed, {{"repeated_event", repeatedEvent},
                                                {"remote_address", client(remoteAddress)},
                                                {"count", std::to_string(count)}});
}

EventLine accessibilityPermissionMissing(Text message) {
    return make(Name::accessibilityPermissionMissing, {{Field::message, message}});
}

// The reason is fixed to the missing permission; the operation tells which input was held back.
EventLine inputInjectionBlocked(Text operation) {
    return make(Name::inputInjectionBlocked,
                {{"operation", operation}, {Field::reason, "accessibility_permission_missing"}});
}

EventLine inputLatency(Text latencyMs, Text type, Text sendTime, Text receiveTime) {
    return make(Name::inputLatency,
                {{"latency_ms", latencyMs}, {"type", type}, {"send_time", sendTime}, {"receive_time", receiveTime}});
}

// Stands in for inputLatency when no figure can be given: there is no latency_ms, and a fixed
// reason names the clock mismatch. Both times are still reported, so the two can be compared by
// hand.
EventLine inputLatencyUnavailable(Text type, Text sendTime, Text receiveTime) {
    return make(Name::inputLatencyUnavailable, {{Field::reason, "clock_domain_mismatch"},
                                                {"type", type},
                                                {"send_time", sendTime},
                                                {"receive_time", receiveTime}});
}

}  // namespace DidadivuDiagnostics::HostEvents
