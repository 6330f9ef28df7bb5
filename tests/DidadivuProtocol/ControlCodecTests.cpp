/*
 * Tests ControlCodec, which carries a ControlMessage as a four-byte big-endian length followed by
 * compact JSON with sorted keys. One group encodes messages and checks exact text, key order and
 * round trips; the other frames handwritten JSON and checks how decoding accepts or refuses it.
 * Failures come in two kinds: ProtocolError for framing, version and message rules, and
 * ControlJsonError for the text and its values. validMessages() supplies the samples for the broad
 * round trip, while decodeJson() turns either kind of failure into a value for the reading table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "DidadivuProtocol/ControlCodec.h"
#include "DidadivuProtocol/ControlJsonError.h"
#include "DidadivuProtocol/ControlMessageJson.h"

using namespace DidadivuProtocol;
using Support::Bytes;
using Support::Uuid;
using Fields = ControlMessage::Fields;
using T = ControlMessageType;

namespace {

// The id contains hex letters, so tests can also notice a change of letter case.
Uuid idA() { return *Uuid::parse("0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0"); }
Uuid idB() { return *Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"); }

// Adds a correct length prefix without looking at the text, so malformed JSON gets past the length
// check and reaches the parser.
Bytes frameOf(std::string_view json) {
    Bytes frame(4 + json.size());
    Support::storeBigEndian32(frame.data(), static_cast<std::uint32_t>(json.size()));
    std::copy(json.begin(), json.end(), frame.begin() + 4);
    return frame;
}

// Skips the length prefix unchecked; the frame must hold at least four bytes.
std::string jsonOf(const Bytes& frame) { return std::string(frame.begin() + 4, frame.end()); }

using Outcome = std::variant<ControlMessage, ProtocolError, ControlJsonError>;

// Returns whichever of the three results occurred, so that a table row can compare it. An
// exception of another type still escapes and fails the test.
Outcome decodeJson(std::string_view json) {
    try {
        return ControlCodec::decode(frameOf(json));
    } catch (const ProtocolError& e) {
        return e;
    } catch (const ControlJsonError& e) {
        return e;
    }
}

// Checks, by walking the text, that the keys of every object ascend byte by
// byte and that nothing but string contents holds white space.
void expectCompactSortedKeys(const std::string& json) {
    // Holds the last key seen at each nesting depth. Index 0 stands for the level outside any
    // object and is not compared.
    std::vector<std::string> lastKey(1);
    bool inString = false;
    bool escaped = false;
    std::string current;
    std::size_t depth = 0;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (escaped) {
                escaped = false;
                current += c;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
                // In compact output a string directly followed by a colon is a key; a string value
                // is followed by a comma or a closing bracket.
                if (i + 1 < json.size() && json[i + 1] == ':') {
                    // The comparison is strict, so a repeated key fails as well. It works on
                    // bytes, in which an underscore sorts before lower-case letters.
                    EXPECT_LT(lastKey[depth], current) << json;
                    lastKey[depth] = current;
                }
            } else {
                current += c;
            }
            continue;
        }
        EXPECT_FALSE(c == ' ' || c == '\n' || c == '\t' || c == '\r') << json;
        if (c == '"') {
            inString = true;
            current.clear();
        } else if (c == '{') {
            ++depth;
            // Opening an object clears the slot for its depth, so the second record of an array
            // does not compare its first key with the last key of the record before it. The slots
            // of the enclosing objects are kept.
            lastKey.resize(depth + 1);
            lastKey[depth].clear();
        } else if (c == '}') {
            // Back in the parent, its own last key is still stored: after the records of
            // file_entries, protocol_version is compared with file_entries.
            --depth;
        }
    }
}

// A table of valid messages touching every field, every kind, nested records,
// escaping and numeric edge values.
std::vector<Fields> validMessages() {
    // The smallest positive double, about 5e-324, which is lost if the writer rounds or the reader
    // flushes tiny numbers to zero.
    const double tiny = std::numeric_limits<double>::denorm_min();
    std::vector<Fields> all;
    // Looping over the enumeration brings a newly added kind into the round trip by itself. If its
    // rules demand fields, it needs a case below, or the test will fail.
    for (T kind : allCases<T>()) {
        // Each kind with the smallest set of fields its rules need.
        Fields f{.type = kind};
        switch (kind) {
        case T::pairingRequest:
            f.deviceName = "Pad";
            f.deviceID = idA();
            f.publicKeyFingerprint = "AB:CD";
            break;
        case T::pairingResponse:
            f.deviceName = "Mac";
            f.message = "ok";
            f.accepted = true;
            break;
        case T::pairingReject: f.reason = "no"; break;
        case T::videoConfig:
            f.defaultWidth = 1;
            // 65535 is the top of the field's range; the reading table shows that 65536 is
            // refused.
            f.defaultHeight = 65535;
            f.defaultFPS = 60;
            // The largest unsigned 32-bit value, which a signed 32-bit field could not hold.
            f.targetBitrateBps = 4294967295u;
            break;
        case T::audioConfig:
            f.streamID = 2;
            f.sampleRate = 48000;
            f.channelCount = 2;
            f.codec = "aac";
            break;
        case T::inputEvent:
            f.sessionID = idA();
            f.timestampUs = 1;
            f.eventType = InputEventType::textInput;
            // Mixes a two-byte UTF-8 letter with a quotation mark, solidus, backslash, newline and
            // control character, which take different escape forms in JSON.
            f.text = "h\u00e9llo \"/\\\n\x01";
            break;
        case T::textFocusChanged:
            f.sessionID = idA();
            f.textFocused = true;
            break;
        case T::clipboardGet: f.requestID = idA(); break;
        case T::clipboardSet:
        case T::clipboardValue:
            f.requestID = idB();
            // The emoji takes four bytes in UTF-8 and the solidus one, which gives the count of 5
            // below. The escaped form in the JSON is longer but does not count.
            f.clipboardText = "\xF0\x9F\x98\x80/";
            f.clipboardByteCount = 5;
            break;
        case T::clipboardError:
            f.requestID = idA();
            f.errorMessage = "x";
            break;
        case T::monitorList:
            // Negative coordinates occur when a display lies left of or above the origin. Two
            // records with different true and false values expose swapped members and key order
            // carried over between records.
            f.monitors = std::vector<MonitorInfo>{{.id = "ALL",
                                                   .name = "All displays",
                                                   .width = 3840,
                                                   .height = 1080,
                                                   .x = -1920,
                                                   .y = -5,
                                                   .scale = 1.0,
                                                   .primary = false,
                                                   .selected = true},
                                                  {.id = "123",
                                                   .name = "DP-1",
                                                   .width = 1920,
                                                   .height = 1080,
                                                   .x = 0,
                                                   .y = 0,
                                                   .scale = 1.25,
                                                   .primary = true,
                                                   .selected = false}};
            break;
        case T::monitorSelect:
        case T::monitorSelected: f.monitorID = "ALL"; break;
        case T::monitorError:
            f.monitorID = "7";
            f.errorMessage = "gone";
            break;
        case T::fileListRequest:
            f.requestID = idA();
            f.directoryPath = "/";
            break;
        case T::fileListResponse:
            f.requestID = idA();
            f.directoryPath = "/home/u";
            // The first size is the largest unsigned 64-bit value, which a detour through double
            // would change. The second entry leaves modifiedAtUs unset, so optional members inside
            // a record are covered too.
            f.fileEntries = std::vector<FileEntry>{
                {.name = "a.txt",
                 .isDirectory = false,
                 .sizeBytes = 18446744073709551615ull,
                 .modifiedAtUs = 1700000000000000ull,
                 .isReadable = true},
                {.name = "dir", .isDirectory = true, .sizeBytes = 0, .isReadable = false, .isTruncated = false}};
            break;
        case T::fileListError:
            f.requestID = idA();
            f.errorMessage = "NOT_FOUND: no";
            break;
        case T::fileDownloadRequest:
            f.requestID = idA();
            f.filePath = "/tmp/x";
            break;
        case T::fileDownloadBegin:
            f.requestID = idA();
            // Zero is a real value for an empty file and must survive as present, not turn into a
            // missing field.
            f.totalBytes = 0;
            f.direction = "download";
            f.filePath = "/x";
            break;
        case T::fileUploadRequest:
            f.requestID = idA();
            f.directoryPath = "/tmp";
            f.fileName = "n";
            f.totalBytes = 5;
            break;
        case T::fileUploadBegin:
            f.requestID = idA();
            f.totalBytes = 5;
            f.direction = "upload";
            break;
        case T::fileTransferComplete:
            f.requestID = idA();
            f.bytesTransferred = 5;
            f.transferStatus = "ok";
            break;
        case T::fileTransferError:
            f.requestID = idA();
            f.errorMessage = "E";
            break;
        case T::fileOperationRequest:
            f.requestID = idA();
            f.fileOperation = FileOperation::copy;
            f.sourcePaths = std::vector<std::string>{"/a", "/b"};
            f.destinationPath = "/c";
            break;
        case T::fileOperationResult:
            f.requestID = idA();
            f.fileOperation = FileOperation::delete_;
            f.transferStatus = "error";
            // An empty list has to come back as an empty list.
            f.resultPaths = std::vector<std::string>{};
            f.errorMessage = "\uC2E4\uD328";
            break;
        // These kinds need nothing beyond their type, so the message is just the version and the
        // type name.
        default: break;
        }
        all.push_back(f);
    }
    // Telemetry with every number form.
    all.push_back({.type = T::telemetryReport,
                   .sessionID = idB(),
                   .timestampUs = 18446744073709551615ull,
                   .lastCompleteFrameID = 9,
                   .completeQueueDepth = 65535,
                   .inflightFrameCount = 0,
                   .droppedIncompleteCount = 3,
                   .renderedFrameCount = 4,
                   .decoderReady = false,
                   .rttMs = 12,
                   .jitterMs = 0,
                   .packetLossPercent = 0.1,
                   .decodeTimeMs = 1e300,
                   .renderTimeMs = tiny,
                   .decodeLatencyMs = 5,
                   .renderLatencyMs = 6,
                   .renderedFps = -0.0,
                   .receivedFps = 59.940059940059939,
                   .frameID = 1,
                   .transferCode = "T"});
    // Leaves out the fields that the smallest HELLO lacks and sets several optional ones,
    // including 65535 as the highest 16-bit stream number.
    all.push_back({.type = T::hello,
                   .clientName = "iPad",
                   .supportsDatagram = true,
                   .requestedVideoStreamID = 1,
                   .videoStreamID = 65535});
    // The four switches alternate between true and false, so exchanging two neighbours would break
    // the comparison.
    all.push_back({.type = T::startVideo,
                   .sessionID = idA(),
                   .defaultWidth = 1280,
                   .defaultHeight = 720,
                   .defaultFPS = 30,
                   .targetBitrateBps = 1,
                   .audioEnabled = true,
                   .privacyEnabled = false,
                   .lockScreen = true,
                   .sleepDisplay = false,
                   .codec = "hevc"});
    all.push_back(
        {.type = T::error, .code = ErrorCode::screenRecordingPermissionDenied, .message = "m", .fatal = true});
    // Pairs a whole-number coordinate with one that has no exact decimal form: 1.0 must still be
    // read as a double, and the other must keep its full precision.
    all.push_back({.type = T::inputEvent,
                   .sessionID = idA(),
                   .timestampUs = 2,
                   .eventType = InputEventType::mouseDown,
                   .x = 1.0,
                   .y = 0.333333333333333315,
                   .button = 2,
                   .clickCount = 2});
    // The extremes of a signed 64-bit integer lie far beyond 2^53, so they must be written and
    // read as integers, not as doubles.
    all.push_back({.type = T::inputEvent,
                   .sessionID = idA(),
                   .timestampUs = 2,
                   .eventType = InputEventType::keyUp,
                   .keyCode = std::numeric_limits<std::int64_t>::min(),
                   .modifierFlags = std::numeric_limits<std::int64_t>::max()});
    // Uses the separate monitor fields without a list of records, with both ends of the signed
    // 32-bit range as coordinates.
    all.push_back({.type = T::monitorList,
                   .monitorID = "1",
                   .monitorName = "n",
                   .monitorWidth = 1,
                   .monitorHeight = 1,
                   .monitorX = std::numeric_limits<std::int32_t>::min(),
                   .monitorY = 2147483647,
                   .monitorScale = 2,
                   .monitorPrimary = true,
                   .monitorSelected = true});
    // Creating a directory passes without sourcePaths, which the copy request above does carry; a
    // destination and a new name take their place.
    all.push_back({.type = T::fileOperationRequest,
                   .requestID = idA(),
                   .fileOperation = FileOperation::createDirectory,
                   .destinationPath = "/d",
                   .newName = "n"});
    return all;
}

}  // namespace

TEST(ControlCodecTest, HelloGoldenFrameBothWays) {
    // Only the type is set, yet the expected text contains version 2, so the version comes from
    // the default of Fields.
    const Bytes frame = ControlCodec::encode(ControlMessage({.type = T::hello}));
    const std::string json = R"({"protocol_version":2,"type":"HELLO"})";
    ASSERT_EQ(json.size(), 37u);
    ASSERT_EQ(frame.size(), 41u);
    // The text has 37 bytes, and 37 = 0x25. The length does not count its own four bytes, which
    // gives 41 for the whole frame.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0x00, 0x00, 0x00, 0x25}));
    EXPECT_EQ(jsonOf(frame), json);
    EXPECT_EQ(ControlCodec::decode(frame), ControlMessage({.type = T::hello}));
}

TEST(ControlCodecTest, ExactTextOfNestedSortedEscapedMessage) {
    // The entry sets neither isTruncated nor modifiedAtUs. The text shows the difference: a plain
    // member with a default is written as false, while an unset optional member is left out.
    const ControlMessage message({.type = T::fileListResponse,
                                  .requestID = idA(),
                                  .directoryPath = "/",
                                  .fileEntries = std::vector<FileEntry>{
                                      {.name = "a/b", .isDirectory = true, .sizeBytes = 3, .isReadable = true}}});
    EXPECT_EQ(
        jsonOf(ControlCodec::encode(message)),
        R"({"directory_path":"\/","file_entries":[{"is_directory":true,"is_readable":true,"is_truncated":false,)"
        R"("name":"a\/b","size_bytes":3}],"protocol_version":2,"request_id":"0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0",)"
        R"("type":"FILE_LIST_RESPONSE"})");
    // `selected` is not set but still appears as false, in sorted position between scale and
    // width. The keys of a record follow the alphabet, not the order of the struct's members.
    const ControlMessage monitors(
        {.type = T::monitorList,
         .monitors = std::vector<MonitorInfo>{
             {.id = "1", .name = "n", .width = 2, .height = 3, .x = -4, .y = 5, .scale = 1.5, .primary = true}}});
    EXPECT_EQ(jsonOf(ControlCodec::encode(monitors)),
              R"({"monitors":[{"height":3,"id":"1","name":"n","primary":true,"scale":1.5,"selected":false,"width":2,)"
              R"("x":-4,"y":5}],"protocol_version":2,"type":"MONITOR_LIST"})");
}

TEST(ControlCodecTest, RoundTripsEveryKindCompactWithSortedKeys) {
    for (const Fields& fields : validMessages()) {
        SCOPED_TRACE(std::string(wireName(fields.type)));
        const ControlMessage message(fields);
        const Bytes frame = ControlCodec::encode(message);
        EXPECT_EQ(ControlCodec::decode(frame), message);
        // The comparison above would also pass for text with spaces or unsorted keys, since the
        // reader does not depend on them; the text itself therefore needs its own check.
        expectCompactSortedKeys(jsonOf(frame));
    }
}

TEST(ControlCodecTest, WritesEverySolidusEscapedAndReadsItBack) {
    const ControlMessage message({.type = T::fileListRequest, .requestID = idA(), .directoryPath = "/"});
    const std::string json = jsonOf(ControlCodec::encode(message));
    EXPECT_NE(json.find(R"("directory_path":"\/")"), std::string::npos);
    // Parsing with the JSON library independently of the codec shows that \/ is an ordinary JSON
    // escape for the same character, so any conforming reader gets the plain path.
    EXPECT_EQ(nlohmann::json::parse(json)["directory_path"], "/");
}

TEST(ControlCodecTest, NonFiniteDoublesAreRefused) {
    // JSON has no notation for NaN or infinity. Building the message succeeds; the refusal comes
    // from encode().
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        const ControlMessage message({.type = T::telemetryReport, .renderedFps = bad});
        try {
            ControlCodec::encode(message);
            ADD_FAILURE() << "encoded " << bad;
        } catch (const ControlJsonError& e) {
            EXPECT_EQ(e.kind(), ControlJsonError::Kind::nonFiniteNumber);
            // The error names the JSON key, not the C++ field renderedFps.
            EXPECT_EQ(e.key(), "rendered_fps");
        }
    }
}

TEST(ControlCodecTest, InvalidUtf8TextIsRefusedWhenWriting) {
    // The byte 0xFF cannot occur in UTF-8. The codec throws here instead of replacing it, because
    // a path with a substituted character would name a different file.
    const ControlMessage message({.type = T::fileListRequest, .requestID = idA(), .directoryPath = "/tmp/\xFF"});
    EXPECT_THROW(ControlCodec::encode(message), ControlJsonError);
}

TEST(ControlCodecTest, DoublesReadBackIdentical) {
    // Chosen to strain number printing: 0.30000000000000004 needs 17 significant digits, 5e-324
    // and 1.7976931348623157e308 are the ends of the positive range, and 9007199254740993.0 is
    // 2^53 + 1, which the compiler already rounds to 9007199254740992. Large whole values may look
    // like integers in the text but must come back as the same double.
    const std::vector<double> values{0.1,
                                     1.0 / 3.0,
                                     1e21,
                                     1e-7,
                                     123456789012345678.0,
                                     5e-324,
                                     1.7976931348623157e308,
                                     -2.5,
                                     0.30000000000000004,
                                     9007199254740993.0};
    for (double v : values) {
        const ControlMessage message({.type = T::telemetryReport, .packetLossPercent = v});
        const ControlMessage back = ControlCodec::decode(ControlCodec::encode(message));
        ASSERT_TRUE(back.packetLossPercent().has_value());
        // Exact comparison is intended: the shortest acceptable text is one that restores the very
        // same bits of these values.
        EXPECT_EQ(*back.packetLossPercent(), v) << jsonOf(ControlCodec::encode(message));
    }
}

TEST(ControlCodecTest, FrameLengthErrors) {
    // Returns only a ProtocolError. A JSON error and a successful decode both give nullopt, so
    // neither can pass for the expected length error.
    const auto error = [](const Bytes& frame) -> std::optional<ProtocolError> {
        try {
            ControlCodec::decode(frame);
        } catch (const ProtocolError& e) {
            return e;
        } catch (const ControlJsonError&) {
            return std::nullopt;
        }
        return std::nullopt;
    };
    EXPECT_EQ(error(Bytes{0, 0, 0}), ProtocolError::messageTooShort());
    EXPECT_EQ(error(Bytes{}), ProtocolError::messageTooShort());
    // The length 0 matches the empty text, so the frame is well formed and the failure comes from
    // the JSON reader.
    EXPECT_THROW(ControlCodec::decode(Bytes{0, 0, 0, 0}), ControlJsonError);  // empty text
    Bytes eleven{0, 0, 0, 10};
    // Eleven letters x are not JSON either, but the length is compared first: 10 declared against
    // 11 present.
    eleven.resize(4 + 11, 'x');
    EXPECT_EQ(error(eleven), ProtocolError::controlPayloadLengthMismatch(10, 11));
    Bytes hello = ControlCodec::encode(ControlMessage({.type = T::hello}));
    hello.pop_back();
    // The prefix still says 37 after the last byte is gone, so the error reports 37 expected and
    // 36 received.
    EXPECT_EQ(error(hello), ProtocolError::controlPayloadLengthMismatch(37, 36));
}

TEST(ControlCodecTest, ReadingTable) {
    struct Row {
        const char* name;
        // The bare text without a length prefix; decodeJson() adds that.
        std::string json;
        // Says how the row must end: with this message, with this protocol error, or with a JSON
        // error of this kind. Only the kind is stored, so rewording an error text breaks no row.
        std::variant<ControlMessage, ProtocolError, ControlJsonError::Kind> expected;
    };
    // Rules to read off the rows: null counts as absent, so it is a missing key for type but
    // harmless for reason. A number with a zero fraction is whole, so 2.0 fits a width and 2.5
    // does not. Version 70000 exceeds 16 bits and is a range error, while 3 fits and is a
    // mismatch. The version is judged before the required fields, so an incomplete request of
    // version 3 reports the version. Unknown keys are ignored at the top level and inside records.
    const std::vector<Row> rows{
        {"lower-case type", R"({"protocol_version":2,"type":"hello"})", ControlJsonError::Kind::unknownWireName},
        {"mixed-case type", R"({"protocol_version":2,"type":"Ping"})", ControlJsonError::Kind::unknownWireName},
        {"type missing", R"({"protocol_version":2})", ControlJsonError::Kind::missingKey},
        {"type null", R"({"protocol_version":2,"type":null})", ControlJsonError::Kind::missingKey},
        {"version missing", R"({"type":"PING"})", ControlJsonError::Kind::missingKey},
        {"type a number", R"({"protocol_version":2,"type":3})", ControlJsonError::Kind::wrongType},
        {"accepted as 1",
         R"({"accepted":1,"device_name":"d","message":"m","protocol_version":2,"type":"PAIRING_RESPONSE"})",
         ControlJsonError::Kind::wrongType},
        {"width 2.5", R"({"default_width":2.5,"protocol_version":2,"type":"HELLO"})",
         ControlJsonError::Kind::valueOutOfRange},
        {"width -5", R"({"default_width":-5,"protocol_version":2,"type":"HELLO"})",
         ControlJsonError::Kind::valueOutOfRange},
        {"width 65536", R"({"default_width":65536,"protocol_version":2,"type":"HELLO"})",
         ControlJsonError::Kind::valueOutOfRange},
        {"width as text", R"({"default_width":"5","protocol_version":2,"type":"HELLO"})",
         ControlJsonError::Kind::wrongType},
        {"width 2.0 is whole", R"({"default_width":2.0,"protocol_version":2,"type":"HELLO"})",
         ControlMessage({.type = T::hello, .defaultWidth = 2})},
        {"version 70000", R"({"protocol_version":70000,"type":"HELLO"})", ControlJsonError::Kind::valueOutOfRange},
        {"version 3", R"({"protocol_version":3,"type":"HELLO"})", ProtocolError::protocolVersionMismatch(3)},
        {"version 3 of an incomplete pairing request", R"({"protocol_version":3,"type":"PAIRING_REQUEST"})",
         ProtocolError::protocolVersionMismatch(3)},
        {"incomplete pairing request", R"({"protocol_version":2,"type":"PAIRING_REQUEST"})",
         ProtocolError::invalidControlMessage()},
        {"reason null", R"({"protocol_version":2,"reason":null,"type":"DISCONNECT"})",
         ControlMessage({.type = T::disconnect})},
        {"unknown key dropped", R"({"protocol_version":2,"type":"PING","zzz":[1,{"a":null}],"Sequence":4})",
         ControlMessage({.type = T::ping})},
        {"channel_count is no key",
         R"({"channel_count":2,"codec":"aac","protocol_version":2,"sample_rate":48000,"stream_id":2,"type":"AUDIO_CONFIG"})",
         ProtocolError::invalidControlMessage()},
        {"channels",
         R"({"channels":2,"codec":"aac","protocol_version":2,"sample_rate":48000,"stream_id":2,"type":"AUDIO_CONFIG"})",
         ControlMessage(
             {.type = T::audioConfig, .sampleRate = 48000, .channelCount = 2, .streamID = 2, .codec = "aac"})},
        {"invalid UTF-8", "{\"protocol_version\":2,\"reason\":\"\xC3\x28\",\"type\":\"DISCONNECT\"}",
         ControlJsonError::Kind::malformedJson},
        {"lone surrogate escape", R"({"protocol_version":2,"reason":"\ud800","type":"DISCONNECT"})",
         ControlJsonError::Kind::malformedJson},
        {"1e400", R"({"packet_loss_percent":1e400,"protocol_version":2,"type":"TELEMETRY_REPORT"})",
         ControlJsonError::Kind::malformedJson},
        {"u64 overflow", R"({"protocol_version":2,"sequence":18446744073709551616,"type":"PING"})",
         ControlJsonError::Kind::valueOutOfRange},
        {"u64 max", R"({"protocol_version":2,"sequence":18446744073709551615,"type":"PING"})",
         ControlMessage({.type = T::ping, .sequence = 18446744073709551615ull})},
        {"i64 min",
         R"({"key_code":-9223372036854775808,"modifier_flags":0,"event_type":"key_down","protocol_version":2,)"
         R"("session_id":"0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0","timestamp_us":0,"type":"INPUT_EVENT"})",
         ControlMessage({.type = T::inputEvent,
                         .sessionID = idA(),
                         .timestampUs = 0,
                         .eventType = InputEventType::keyDown,
                         .keyCode = std::numeric_limits<std::int64_t>::min(),
                         .modifierFlags = 0})},
        {"lower-case uuid",
         R"({"protocol_version":2,"session_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","type":"PING"})",
         ControlMessage({.type = T::ping, .sessionID = idB()})},
        {"short uuid", R"({"protocol_version":2,"session_id":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEE","type":"PING"})",
         ControlJsonError::Kind::invalidUuid},
        {"event type wrong case", R"({"event_type":"MOUSE_MOVE","protocol_version":2,"type":"INPUT_EVENT"})",
         ControlJsonError::Kind::unknownWireName},
        {"not an object", R"([1,2])", ControlJsonError::Kind::notAnObject},
        {"two objects", R"({"protocol_version":2,"type":"PING"}{})", ControlJsonError::Kind::malformedJson},
        {"monitor missing member",
         R"({"monitors":[{"height":3,"id":"1","name":"n","primary":true,"scale":1.5,"width":2,"x":0,"y":0}],)"
         R"("protocol_version":2,"type":"MONITOR_LIST"})",
         ControlJsonError::Kind::missingKey},
        {"file entry without modified time",
         R"({"file_entries":[{"is_directory":false,"is_readable":true,"is_truncated":false,"name":"a","size_bytes":1,"x":1}],)"
         R"("protocol_version":2,"request_id":"0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0","type":"FILE_LIST_RESPONSE"})",
         ControlMessage({.type = T::fileListResponse,
                         .requestID = idA(),
                         .fileEntries = std::vector<FileEntry>{{.name = "a", .sizeBytes = 1, .isReadable = true}}})},
        {"file entry size negative",
         R"({"file_entries":[{"is_directory":false,"is_readable":true,"is_truncated":false,"name":"a","size_bytes":-1}],)"
         R"("protocol_version":2,"request_id":"0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0","type":"FILE_LIST_RESPONSE"})",
         ControlJsonError::Kind::valueOutOfRange},
        {"source path not a string",
         R"({"file_operation":"DELETE","protocol_version":2,"request_id":"0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0",)"
         R"("source_paths":["/a",1],"type":"FILE_OPERATION_REQUEST"})",
         ControlJsonError::Kind::wrongType},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome got = decodeJson(row.json);
        // The type of the expected value selects the check. In each branch the ASSERT comes first
        // because std::get would throw on a result of another type and hide what went wrong.
        if (const auto* message = std::get_if<ControlMessage>(&row.expected)) {
            ASSERT_TRUE(std::holds_alternative<ControlMessage>(got));
            EXPECT_EQ(std::get<ControlMessage>(got), *message);
        } else if (const auto* error = std::get_if<ProtocolError>(&row.expected)) {
            ASSERT_TRUE(std::holds_alternative<ProtocolError>(got));
            EXPECT_EQ(std::get<ProtocolError>(got), *error);
        } else {
            ASSERT_TRUE(std::holds_alternative<ControlJsonError>(got));
            // On a mismatch the reader's own message is printed, which tells which key or value it
            // objected to.
            EXPECT_EQ(std::get<ControlJsonError>(got).kind(), std::get<ControlJsonError::Kind>(row.expected))
                << std::get<ControlJsonError>(got).what();
        }
    }
}

// The error's text reaches printed lines: what it quotes of the peer's
// input stays short, however long that input was.
TEST(ControlCodecTest, ErrorsQuoteAtMostABoundedPieceOfThePeersText) {
    // Large enough that copying it into an error message even once would far exceed the limit
    // below.
    const std::string huge(200000, 'Z');
    struct Row {
        const char* name;
        std::string json;
        ControlJsonError::Kind kind;
    };
    // The two rows reach different error paths: the first is valid JSON whose type name is
    // unknown, the second ends inside a string and fails in the parser. The first text is
    // complete, so its kind is decided only after parsing.
    const std::vector<Row> rows{
        {"unknown type name", R"({"protocol_version":2,"type":")" + huge + R"("})",
         ControlJsonError::Kind::unknownWireName},
        {"unterminated text", R"({"protocol_version":2,"type":"DISCONNECT","reason":")" + huge,
         ControlJsonError::Kind::malformedJson},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The reader is called directly, so the text needs no length prefix here.
        try {
            (void)ControlMessageJson::read(row.json);
            ADD_FAILURE() << "decoded";
        } catch (const ControlJsonError& error) {
            EXPECT_EQ(error.kind(), row.kind);
            // 512 bytes leave room for the explanation and a short quotation, against the 200,000
            // letters of the input.
            EXPECT_LT(std::string(error.what()).size(), 512u);
        }
    }
}

TEST(ControlCodecTest, UpperCaseUuidWrittenForLowerCaseInput) {
    // The id is parsed without regard to letter case and kept as a value, so the original spelling
    // is gone and encoding produces the upper-case form.
    const ControlMessage message = ControlCodec::decode(
        frameOf(R"({"protocol_version":2,"session_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","type":"PING"})"));
    EXPECT_NE(jsonOf(ControlCodec::encode(message)).find("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"), std::string::npos);
}
