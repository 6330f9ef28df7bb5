/*
 * Decides whether a set of fields may become a control message. The constructor stores the fields
 * and runs validate(), which checks the protocol version and then lets kindRules() pick the rule
 * for the message's type. Longer rules have their own functions, built from small predicates on
 * optional fields. A false result becomes invalidControlMessage, which does not say which field
 * was at fault. Fields that a kind does not ask for are ignored, not refused.
 */
#include "DidadivuProtocol/ControlMessage.h"

#include <cmath>
#include <utility>

namespace DidadivuProtocol {
namespace {

constexpr std::uint32_t maxClipboardBytes = 65536;
constexpr std::size_t maxSourcePaths = 1000;

// Asks only whether the field was given: 0, false and an empty string count as present.
template <class T>
bool present(const std::optional<T>& value) {
    return value.has_value();
}

bool nonEmpty(const std::optional<std::string>& value) { return value && !value->empty(); }

// Absent and 0 both fail, so callers need no separate check for absence.
template <class T>
bool nonZero(const std::optional<T>& value) {
    return value && *value != 0;
}

// 0.0 <= value <= 1.0; NaN fails every comparison and so fails here.
bool inUnitRange(const std::optional<double>& value) { return value && *value >= 0.0 && *value <= 1.0; }

// Greater than 0; NaN fails.
bool positive(double value) { return value > 0.0; }

bool normalizedCoordinates(const ControlMessageFields& f) { return inUnitRange(f.x) && inUnitRange(f.y); }

// Presence is enough, so a scroll along one axis can send 0.0 for the other.
bool bothDeltas(const ControlMessageFields& f) { return present(f.scrollDeltaX) && present(f.scrollDeltaY); }

// The common fields are checked first because the switch reads eventType, which must hold a value
// by then. mouseJog is the one mouse event that needs no coordinates, only deltas.
bool inputEventRules(const ControlMessageFields& f) {
    if (!present(f.sessionID) || !present(f.timestampUs) || !present(f.eventType)) return false;
    switch (*f.eventType) {
    case InputEventType::mouseMove: return normalizedCoordinates(f);
    case InputEventType::mouseDown:
    case InputEventType::mouseUp:
        if (!normalizedCoordinates(f)) return false;
        if (!f.button || *f.button < 0 || *f.button > 2) return false;
        // The click count may be left out, but if given it must be 1 or 2; 0 and 3 are refused.
        return !f.clickCount || *f.clickCount == 1 || *f.clickCount == 2;
    case InputEventType::mouseScroll: return normalizedCoordinates(f) && bothDeltas(f);
    case InputEventType::mouseJog: return bothDeltas(f);
    case InputEventType::keyDown:
    case InputEventType::keyUp: return present(f.keyCode) && present(f.modifierFlags);
    case InputEventType::textInput: return nonEmpty(f.text);
    }
    return false;
}

bool clipboardTextRules(const ControlMessageFields& f) {
    if (!present(f.requestID) || !present(f.clipboardText) || !present(f.clipboardByteCount)) return false;
    // Limits the stated count, and the equality below then holds the text to the same limit. A
    // 5-byte text with count 4 fails; an empty text with count 0 passes.
    if (*f.clipboardByteCount > maxClipboardBytes) return false;
    // std::string holds the UTF-8 form, so its size is the byte count.
    return f.clipboardText->size() == *f.clipboardByteCount;
}

bool monitorListRules(const ControlMessageFields& f) {
    // Without a list, or with an empty one, the message must describe a single monitor in its own
    // monitor fields. A list with entries takes over, and those fields are then not looked at.
    if (!f.monitors || f.monitors->empty()) {
        return nonEmpty(f.monitorID) && nonEmpty(f.monitorName) && nonZero(f.monitorWidth) &&
               nonZero(f.monitorHeight) && present(f.monitorX) && present(f.monitorY) && f.monitorScale &&
               positive(*f.monitorScale) && present(f.monitorPrimary) && present(f.monitorSelected);
    }
    for (const MonitorInfo& monitor : *f.monitors) {
        if (monitor.id.empty() || monitor.name.empty() || monitor.width == 0 || monitor.height == 0 ||
            !positive(monitor.scale)) {
            return false;
        }
    }
    return true;
}

bool fileListResponseRules(const ControlMessageFields& f) {
    if (!present(f.requestID) || !present(f.fileEntries)) return false;
    // An empty list passes; a missing one, or an entry without a name, is refused.
    for (const FileEntry& entry : *f.fileEntries) {
        if (entry.name.empty()) return false;
    }
    return true;
}

bool everyPathNonEmpty(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (path.empty()) return false;
    }
    return true;
}

bool fileOperationRules(const ControlMessageFields& f) {
    if (!present(f.requestID) || !present(f.fileOperation)) return false;
    // Exactly 1000 paths still pass. The limit applies to createDirectory too, whose own rule does
    // not look at sourcePaths.
    if (f.sourcePaths && f.sourcePaths->size() > maxSourcePaths) return false;
    switch (*f.fileOperation) {
    case FileOperation::rename:
        return f.sourcePaths && f.sourcePaths->size() == 1 && !f.sourcePaths->front().empty() && nonEmpty(f.newName);
    case FileOperation::delete_: return f.sourcePaths && !f.sourcePaths->empty() && everyPathNonEmpty(*f.sourcePaths);
    case FileOperation::copy:
    case FileOperation::move:
        return f.sourcePaths && !f.sourcePaths->empty() && everyPathNonEmpty(*f.sourcePaths) &&
               nonEmpty(f.destinationPath);
    case FileOperation::createDirectory: return nonEmpty(f.destinationPath) && nonEmpty(f.newName);
    }
    return false;
}

bool kindRules(const ControlMessageFields& f) {
    using T = ControlMessageType;
    switch (f.type) {
    case T::hello:
    case T::startVideo:
    case T::stopVideo:
    case T::requestKeyframe:
    case T::telemetryReport:
    case T::ping:
    case T::pong:
    case T::hostWake:
    case T::error:
    case T::disconnect: return true;
    case T::pairingRequest: return nonEmpty(f.deviceName) && present(f.deviceID) && nonEmpty(f.publicKeyFingerprint);
    case T::pairingResponse: return nonEmpty(f.deviceName) && nonEmpty(f.message);
    case T::pairingReject: return nonEmpty(f.reason);
    case T::videoConfig:
        return nonZero(f.defaultWidth) && nonZero(f.defaultHeight) && nonZero(f.defaultFPS) &&
               nonZero(f.targetBitrateBps);
    case T::audioConfig:
        return f.streamID && *f.streamID == audioStreamID && nonZero(f.sampleRate) && nonZero(f.channelCount) &&
               nonEmpty(f.codec);
    case T::inputEvent: return inputEventRules(f);
    case T::textFocusChanged: return present(f.sessionID) && present(f.textFocused);
    case T::clipboardGet: return present(f.requestID);
    case T::clipboardSet:
    case T::clipboardValue: return clipboardTextRules(f);
    case T::clipboardError: return present(f.requestID) && nonEmpty(f.errorMessage);
    case T::monitorList: return monitorListRules(f);
    case T::monitorSelect:
    case T::monitorSelected: return nonEmpty(f.monitorID);
    case T::monitorError: return nonEmpty(f.monitorID) && nonEmpty(f.errorMessage);
    case T::fileListRequest: return present(f.requestID) && nonEmpty(f.directoryPath);
    case T::fileListResponse: return fileListResponseRules(f);
    case T::fileListError: return present(f.requestID) && nonEmpty(f.errorMessage);
    case T::fileDownloadRequest: return present(f.requestID) && nonEmpty(f.filePath);
    // Only presence is asked for, so a total of 0 is valid.
    case T::fileDownloadBegin:
    case T::fileUploadBegin: return present(f.requestID) && present(f.totalBytes);
    case T::fileUploadRequest:
        return present(f.requestID) && nonEmpty(f.directoryPath) && nonEmpty(f.fileName) && present(f.totalBytes);
    case T::fileTransferComplete: return present(f.requestID) && nonEmpty(f.transferStatus);
    case T::fileTransferError: return present(f.requestID) && nonEmpty(f.errorMessage);
    case T::fileOperationRequest: return fileOperationRules(f);
    case T::fileOperationResult: return present(f.requestID) && nonEmpty(f.transferStatus);
    }
    // Reached only if type holds a value outside the enumeration; the message is then refused.
    return false;
}

}  // namespace

void ControlMessage::validate(const Fields& fields) {
    // Checked first, so a message of another version reports the mismatch even when its fields
    // also break the rules of its kind.
    if (fields.protocolVersion != DidadivuProtocol::protocolVersion) {
        throw ProtocolError::protocolVersionMismatch(fields.protocolVersion);
    }
    if (!kindRules(fields)) throw ProtocolError::invalidControlMessage();
}

// Validates the stored fields, because the parameter has been moved from. A throw here leaves no
// message behind, which is why a constructed ControlMessage can be taken to have passed.
ControlMessage::ControlMessage(Fields fields) : fields_(std::move(fields)) { validate(fields_); }

}  // namespace DidadivuProtocol
