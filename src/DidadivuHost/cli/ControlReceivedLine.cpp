/*
 * Builds the log line for a received control message by turning its optional fields into text. An
 * absent field becomes an empty string, which keeps it distinct from a present zero or false. Of
 * the message's text only the length in visible characters is recorded, not the content.
 */
#include "DidadivuHost/cli/ControlReceivedLine.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <charconv>
#include <memory>

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuProtocol/WireEnum.h"
#include "Support/Uuid.h"

namespace DidadivuHost::CLI::ControlReceivedLine {

namespace {

template <typename T>
std::string decimal(const std::optional<T>& value) {
    return value ? std::to_string(*value) : std::string();
}

}  // namespace

std::string coordinateText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // Whole numbers come out of to_chars without a point, so 1 becomes "1" and then "1.0". Text
    // with a point, an exponent or letters, such as "1e-05" or "inf", is left as it is.
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

// Counts the boundaries ICU finds after the start of the text: an "e" followed by a combining
// accent is three bytes but counts as 1. If ICU cannot be set up, the byte count is returned
// instead, so the result is then an upper estimate.
std::int64_t graphemeCount(std::string_view text) {
    if (text.empty()) return 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status),
                                                                  &ubrk_close);
    if (U_FAILURE(status) || !utext || !breaks) return static_cast<std::int64_t>(text.size());
    ubrk_setUText(breaks.get(), utext.get(), &status);
    if (U_FAILURE(status)) return static_cast<std::int64_t>(text.size());
    std::int64_t count = 0;
    ubrk_first(breaks.get());
    while (ubrk_next(breaks.get()) != UBRK_DONE) ++count;
    return count;
}

DidadivuDiagnostics::EventLine make(const DidadivuProtocol::ControlMessage& message, std::int64_t count) {
    DidadivuDiagnostics::HostEvents::ControlReceivedFields fields;
    fields.count = std::to_string(count);
    fields.type = std::string(DidadivuProtocol::wireName(message.type()));
    fields.sessionId = Support::uuidText(message.sessionID());
    fields.clientName = message.clientName().value_or(std::string());
    // Three outcomes: "true", "false", or empty when the client did not say.
    fields.supportsDatagram = message.supportsDatagram() ? (*message.supportsDatagram() ? "true" : "false") : "";
    fields.requestedVideoStreamId = decimal(message.requestedVideoStreamID());
    fields.videoStreamId = decimal(message.videoStreamID());
    fields.reason = message.reason().value_or(std::string());
    fields.eventType = message.eventType() ? std::string(DidadivuProtocol::wireName(*message.eventType())) : "";
    fields.x = message.x() ? coordinateText(*message.x()) : std::string();
    fields.y = message.y() ? coordinateText(*message.y()) : std::string();
    fields.button = decimal(message.button());
    fields.clickCount = decimal(message.clickCount());
    fields.textLength = message.text() ? std::to_string(graphemeCount(*message.text())) : std::string();
    return DidadivuDiagnostics::HostEvents::controlReceived(fields);
}

}  // namespace DidadivuHost::CLI::ControlReceivedLine
