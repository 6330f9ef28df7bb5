/*
 * Checks what a control message accepts, how messages and protocol errors compare, and how enums
 * map to wire names. Validation happens in the ControlMessage constructor, which throws a
 * ProtocolError, so a rejected message never exists as an object. The table-driven tests build
 * Fields values with small local lambdas, pair them with an expected verdict and pass them to
 * expectCases, which turns the exception into an optional through buildError. Most rejected rows
 * start from a valid message and break one thing, so the verdict can be tied to one rule. The
 * tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "DidadivuProtocol/ControlMessage.h"

using namespace DidadivuProtocol;
using Support::Uuid;

namespace {

using Fields = ControlMessage::Fields;
// NaN makes every ordered comparison false, so a range check written as x < 0 || x > 1 would let
// it through. The tables use it to show that coordinates and scales are rejected in that case too.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Returns the same value on each call, so messages built separately with it can still compare
// equal. The parse result is dereferenced unchecked, which relies on the literal staying a
// well-formed UUID.
Uuid someID() { return *Uuid::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"); }

// Builds the message and reports the error, if any.
std::optional<ProtocolError> buildError(const Fields& fields) {
    // The message is built just for its side effect of validating and is dropped at once. An
    // exception of another type is not caught here and would surface as a failure of the running
    // test.
    try {
        ControlMessage message(fields);
        return std::nullopt;
    } catch (const ProtocolError& error) {
        return error;
    }
}

// One table row. A row with valid set to false expects invalidControlMessage in particular, so a
// wrong protocol version can't be tested through this table, because that raises a different
// error.
struct Case {
    const char* name;
    Fields fields;
    bool valid;
};

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Adds the row's name to any failure reported inside this iteration; without it a failure
        // would point at the shared lines below and not say which row broke.
        SCOPED_TRACE(c.name);
        const auto error = buildError(c.fields);
        if (c.valid) {
            // The streamed text is evaluated only when the expectation fails, which is exactly
            // when error holds a value, so the dereference is never reached on an empty optional.
            EXPECT_FALSE(error.has_value()) << error->what();
        } else {
            // ASSERT is needed here because the next line dereferences error. On failure it
            // returns from expectCases, so the remaining rows of that table are not run; the
            // calling test itself carries on.
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(*error, ProtocolError::invalidControlMessage());
        }
    }
}

std::string snakeCase(std::string_view field) {
    // A run of capitals is one word: sessionID -> session_id, defaultFPS -> default_fps.
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // The casts to unsigned char matter because the cctype functions have undefined behaviour
        // for negative values other than EOF, and plain char may be signed.
        if (std::isupper(static_cast<unsigned char>(c))) {
            const bool previousUpper = i > 0 && std::isupper(static_cast<unsigned char>(field[i - 1]));
            const bool nextLower = i + 1 < field.size() && std::islower(static_cast<unsigned char>(field[i + 1]));
            if (i > 0 && (!previousUpper || nextLower)) out += '_';
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

TEST(ProtocolErrorTest, ComparesCaseAndPayload) {
    EXPECT_EQ(ProtocolError::payloadLengthMismatch(100, 99), ProtocolError::payloadLengthMismatch(100, 99));
    // Only the second number differs (99 against 98), so an equality that compared just the error
    // case or just the first value would fail here.
    EXPECT_FALSE(ProtocolError::payloadLengthMismatch(100, 99) == ProtocolError::payloadLengthMismatch(100, 98));
    EXPECT_FALSE(ProtocolError::protocolVersionMismatch(1) == ProtocolError::protocolVersionMismatch(3));
    EXPECT_FALSE(ProtocolError::messageTooShort() == ProtocolError::chunkCountZero());
}

// The field table macro expands CHECK_KEY once per optional field, so each C++ name is checked
// against its JSON-style key without listing the fields again. channelCount is the one exception
// to the naming rule, with the key "channels" where the rule would give "channel_count". Adding a
// field changes the expected total, which currently means 82 table entries plus 2.
TEST(ControlMessageTest, FieldTableKeysFollowTheSnakeCaseRule) {
    std::vector<std::string> names;
#define CHECK_KEY(field, key, T)                                  \
    names.push_back(#field);                                      \
    if (std::string_view(#field) == "channelCount") {             \
        EXPECT_EQ(std::string(key), "channels");                  \
    } else {                                                      \
        EXPECT_EQ(snakeCase(#field), std::string(key)) << #field; \
    }
    DIDADIVU_CONTROL_MESSAGE_OPTIONAL_FIELDS(CHECK_KEY)
#undef CHECK_KEY
    ASSERT_EQ(names.size() + 2, 84u);
    // Pins both ends of the table, so that moving or appending an entry there shows up even when
    // the count is adjusted.
    EXPECT_EQ(names.front(), "sessionID");
    EXPECT_EQ(names.back(), "resultPaths");
}

TEST(ControlMessageTest, BareHelloHasEveryOtherFieldAbsent) {
    const ControlMessage hello({.type = ControlMessageType::hello});
    EXPECT_EQ(hello.type(), ControlMessageType::hello);
    EXPECT_EQ(hello.protocolVersion(), 2);
    // Holds only because a default Fields already has type hello and protocol version 2; changing
    // either default breaks this comparison although no optional field was set.
    EXPECT_EQ(hello.fields(), Fields{});
}

TEST(ControlMessageTest, EqualityFollowsEveryField) {
    const ControlMessage a({.type = ControlMessageType::ping, .sessionID = someID(), .sequence = 4});
    const ControlMessage b({.type = ControlMessageType::ping, .sessionID = someID(), .sequence = 4});
    const ControlMessage c({.type = ControlMessageType::ping, .sessionID = someID()});
    const ControlMessage d({.type = ControlMessageType::ping, .sessionID = someID(), .sequence = 0});
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);  // present versus absent
    EXPECT_NE(c, d);  // absent versus present zero
    // Building this message must not throw, so a telemetry report takes a NaN x that a mouse event
    // would refuse. Equality then follows IEEE rules: NaN differs from itself, and so the message
    // is not equal to itself.
    const ControlMessage withNaN({.type = ControlMessageType::telemetryReport, .x = notANumber});
    EXPECT_FALSE(withNaN == withNaN);
}

// The pairing request carries none of its required fields, so it breaks two rules at once when its
// version is 3. The version error must win and carry the received number; with the default version
// the same message falls through to the kind rules and gives invalidControlMessage.
TEST(ControlMessageValidationTest, VersionIsCheckedBeforeKindRules) {
    EXPECT_EQ(buildError({.type = ControlMessageType::hello, .protocolVersion = 1}),
              ProtocolError::protocolVersionMismatch(1));
    EXPECT_EQ(buildError({.type = ControlMessageType::pairingRequest, .protocolVersion = 3}),
              ProtocolError::protocolVersionMismatch(3));
    EXPECT_EQ(buildError({.type = ControlMessageType::pairingRequest}), ProtocolError::invalidControlMessage());
}

TEST(ControlMessageValidationTest, KindsWithoutRulesAndSimpleKinds) {
    using T = ControlMessageType;
    // Required text must be non-empty but is not trimmed: a reason of " " passes while "" fails.
    // Presence is separate from value, so textFocused = false, totalBytes = 0 and an empty
    // fileEntries list all count as given, whereas leaving out the flag, the size or the list is
    // rejected. List entries are checked as well, as the one with an empty name shows.
    expectCases({
        {"ping bare", {.type = T::ping}, true},
        {"hello bare", {.type = T::hello}, true},
        {"error bare", {.type = T::error}, true},
        {"disconnect without reason", {.type = T::disconnect}, true},
        {"pairing request complete",
         {.type = T::pairingRequest, .deviceName = "Pad", .deviceID = someID(), .publicKeyFingerprint = "AB"},
         true},
        {"pairing request without device id",
         {.type = T::pairingRequest, .deviceName = "Pad", .publicKeyFingerprint = "AB"},
         false},
        {"pairing response without accepted", {.type = T::pairingResponse, .message = "ok", .deviceName = "Mac"}, true},
        {"pairing response empty message", {.type = T::pairingResponse, .message = "", .deviceName = "Mac"}, false},
        {"pairing reject single space", {.type = T::pairingReject, .reason = " "}, true},
        {"pairing reject empty", {.type = T::pairingReject, .reason = ""}, false},
        {"video config",
         {.type = T::videoConfig,
          .defaultWidth = 1920,
          .defaultHeight = 1080,
          .defaultFPS = 60,
          .targetBitrateBps = 8000000},
         true},
        {"video config fps 0",
         {.type = T::videoConfig,
          .defaultWidth = 1920,
          .defaultHeight = 1080,
          .defaultFPS = 0,
          .targetBitrateBps = 8000000},
         false},
        {"audio config",
         {.type = T::audioConfig, .sampleRate = 48000, .channelCount = 2, .streamID = 2, .codec = "aac"},
         true},
        {"audio config stream 1",
         {.type = T::audioConfig, .sampleRate = 48000, .channelCount = 2, .streamID = 1, .codec = "aac"},
         false},
        {"text focus", {.type = T::textFocusChanged, .sessionID = someID(), .textFocused = false}, true},
        {"text focus without flag", {.type = T::textFocusChanged, .sessionID = someID()}, false},
        {"monitor select", {.type = T::monitorSelect, .monitorID = "ALL"}, true},
        {"monitor error without message", {.type = T::monitorError, .monitorID = "1"}, false},
        {"file list response empty",
         {.type = T::fileListResponse, .requestID = someID(), .fileEntries = std::vector<FileEntry>{}},
         true},
        {"file list response absent entries", {.type = T::fileListResponse, .requestID = someID()}, false},
        {"file list response empty name",
         {.type = T::fileListResponse, .requestID = someID(), .fileEntries = std::vector<FileEntry>{{.name = ""}}},
         false},
        {"upload request without size",
         {.type = T::fileUploadRequest, .requestID = someID(), .directoryPath = "/tmp", .fileName = "a"},
         false},
        {"upload request",
         {.type = T::fileUploadRequest,
          .requestID = someID(),
          .directoryPath = "/tmp",
          .fileName = "a",
          .totalBytes = 0},
         true},
        {"transfer complete", {.type = T::fileTransferComplete, .requestID = someID(), .transferStatus = "ok"}, true},
    });
}

TEST(ControlMessageValidationTest, InputEvents) {
    using E = InputEventType;
    // Fills in the session, timestamp and type that input events need, then lets change add or
    // remove the rest. Since change runs last it can also overwrite these defaults.
    const auto event = [](E type, std::function<void(Fields&)> change) {
        Fields f{.type = ControlMessageType::inputEvent, .sessionID = someID(), .timestampUs = 1, .eventType = type};
        change(f);
        return f;
    };
    const auto at = [](double x, double y) {
        // Captures by value, because the returned lambda is called after at has returned and
        // references to x and y would dangle.
        return [=](Fields& f) {
            f.x = x;
            f.y = y;
        };
    };
    // Uses a position inside the allowed range, so a rejected row can be blamed on the button or
    // the click count. Buttons 0 to 2 pass and -1 and 3 fail; click counts 1 and 2 pass, 0 and 3
    // fail, and an absent count is accepted, while an absent button is not.
    const auto press = [](std::optional<std::int64_t> button, std::optional<std::int64_t> clicks) {
        return [=](Fields& f) {
            f.x = 0.5;
            f.y = 0.5;
            f.button = button;
            f.clickCount = clicks;
        };
    };
    // Coordinates are normalised and the bounds are inclusive: x = 1.0 passes, 1.0000001 and
    // -0.0001 fail.
    expectCases({
        {"no session",
         [&] {
             // Begins with a complete, valid move event and clears one field, so the missing field
             // is the only reason for the rejection.
             auto f = event(E::mouseMove, at(0, 0));
             f.sessionID.reset();
             return f;
         }(),
         false},
        {"no timestamp",
         [&] {
             auto f = event(E::mouseMove, at(0, 0));
             f.timestampUs.reset();
             return f;
         }(),
         false},
        {"no event type",
         [&] {
             auto f = event(E::mouseMove, at(0, 0));
             f.eventType.reset();
             return f;
         }(),
         false},
        {"move at (1,0)", event(E::mouseMove, at(1.0, 0.0)), true},
        {"move x 1.0000001", event(E::mouseMove, at(1.0000001, 0.0)), false},
        {"move x -0.0001", event(E::mouseMove, at(-0.0001, 0.0)), false},
        {"move x NaN", event(E::mouseMove, at(notANumber, 0.0)), false},
        {"move y NaN", event(E::mouseMove, at(0.0, notANumber)), false},
        {"move x infinite", event(E::mouseMove, at(std::numeric_limits<double>::infinity(), 0.0)), false},
        {"move x absent", event(E::mouseMove, [](Fields& f) { f.y = 0.5; }), false},
        {"down button 0", event(E::mouseDown, press(0, std::nullopt)), true},
        {"down button 2 double click", event(E::mouseDown, press(2, 2)), true},
        {"up button 1 single click", event(E::mouseUp, press(1, 1)), true},
        {"down button 3", event(E::mouseDown, press(3, 1)), false},
        {"down button -1", event(E::mouseDown, press(-1, 1)), false},
        {"down button absent", event(E::mouseDown, press(std::nullopt, 1)), false},
        {"down click count 0", event(E::mouseDown, press(0, 0)), false},
        {"up click count 3", event(E::mouseUp, press(0, 3)), false},
        {"down outside",
         event(E::mouseDown,
               [](Fields& f) {
                   // Button 0 without a click count is valid on its own, as an earlier row shows,
                   // which leaves x = 2 as the cause of the rejection.
                   f.x = 2;
                   f.y = 0;
                   f.button = 0;
               }),
         false},
        {"jog deltas only",
         event(E::mouseJog,
               [](Fields& f) {
                   // A jog needs both deltas but no position, and the deltas may be negative or
                   // larger than 1. The scroll rows below use the same deltas and fail until x and
                   // y are added.
                   f.scrollDeltaX = -3;
                   f.scrollDeltaY = 4;
               }),
         true},
        {"jog one delta", event(E::mouseJog, [](Fields& f) { f.scrollDeltaX = -3; }), false},
        {"scroll deltas only",
         event(E::mouseScroll,
               [](Fields& f) {
                   f.scrollDeltaX = 1;
                   f.scrollDeltaY = 1;
               }),
         false},
        {"scroll complete",
         event(E::mouseScroll,
               [](Fields& f) {
                   f.x = 0;
                   f.y = 1;
                   f.scrollDeltaX = 1;
                   f.scrollDeltaY = 1;
               }),
         true},
        {"key down any code",
         event(E::keyDown,
               [](Fields& f) {
                   // 70000 does not fit in 16 bits, so this row breaks if key codes are ever
                   // limited to that range. Modifier flags of 0 still count as present; leaving
                   // them out is rejected.
                   f.keyCode = 70000;
                   f.modifierFlags = 0;
               }),
         true},
        {"key up no modifiers", event(E::keyUp, [](Fields& f) { f.keyCode = 4; }), false},
        {"text", event(E::textInput, [](Fields& f) { f.text = "a"; }), true},
        {"text empty", event(E::textInput, [](Fields& f) { f.text = ""; }), false},
    });
}

// The declared count must equal the text's length in bytes, not characters. "\xC3\xA9" is one
// character in UTF-8 but two bytes, so a count of 2 passes and 1 fails.
TEST(ControlMessageValidationTest, ClipboardByteCounts) {
    const auto clip = [](ControlMessageType type, std::string text, std::optional<std::uint32_t> count) {
        return Fields{
            .type = type, .requestID = someID(), .clipboardText = std::move(text), .clipboardByteCount = count};
    };
    using T = ControlMessageType;
    // Exactly the largest text accepted. The 65537-byte row declares a matching count, so it is
    // refused for its size and not for a mismatch.
    const std::string max(65536, 'a');
    expectCases({
        {"empty text count 0", clip(T::clipboardSet, "", 0), true},
        {"two-byte character count 2", clip(T::clipboardSet, "\xC3\xA9", 2), true},
        {"two-byte character count 1 (characters)", clip(T::clipboardValue, "\xC3\xA9", 1), false},
        {"65536 bytes", clip(T::clipboardValue, max, 65536), true},
        {"65537 bytes", clip(T::clipboardSet, max + "a", 65537), false},
        {"count absent", clip(T::clipboardSet, "a", std::nullopt), false},
        {"no request id",
         [&] {
             auto f = clip(T::clipboardSet, "a", 1);
             f.requestID.reset();
             return f;
         }(),
         false},
        {"text absent",
         [&] {
             // The count of 0 would match if an absent text were treated as an empty one, so this
             // row proves that the two are told apart.
             auto f = clip(T::clipboardSet, "a", 0);
             f.clipboardText.reset();
             return f;
         }(),
         false},
    });
}

// A monitor list message can be valid in two ways: a non-empty list of entries, or a single
// monitor described by the flat monitor fields. An empty or absent list is fine as long as the
// flat form is complete.
TEST(ControlMessageValidationTest, MonitorList) {
    using T = ControlMessageType;
    const MonitorInfo good{.id = "1", .name = "Built-in", .width = 1920, .height = 1080, .scale = 1.0};
    const auto list = [](std::vector<MonitorInfo> monitors) {
        return Fields{.type = T::monitorList, .monitors = std::move(monitors)};
    };
    // Starts from a complete flat form with no list at all. The negative monitorX is deliberate,
    // since the plain "single form" row then also shows that positions may lie below zero.
    const auto single = [](std::function<void(Fields&)> change) {
        Fields f{.type = T::monitorList,
                 .monitorID = "1",
                 .monitorName = "Main",
                 .monitorWidth = 800,
                 .monitorHeight = 600,
                 .monitorX = -800,
                 .monitorY = 0,
                 .monitorScale = 2.0,
                 .monitorPrimary = true,
                 .monitorSelected = false};
        change(f);
        return f;
    };
    const auto with = [&](std::function<void(MonitorInfo&)> change) {
        MonitorInfo m = good;
        change(m);
        // The changed entry comes second, after a good one, so a validator that looked only at the
        // first entry would wrongly accept these rows.
        return list({good, m});
    };
    expectCases({
        {"list", list({good}), true},
        {"empty list without single form", list({}), false},
        {"absent list without single form", {.type = T::monitorList}, false},
        {"empty list with single form", single([](Fields& f) { f.monitors = std::vector<MonitorInfo>{}; }), true},
        {"single form", single([](Fields&) {}), true},
        {"single form scale 0", single([](Fields& f) { f.monitorScale = 0.0; }), false},
        {"single form scale NaN", single([](Fields& f) { f.monitorScale = notANumber; }), false},
        {"single form no primary", single([](Fields& f) { f.monitorPrimary.reset(); }), false},
        {"single form width 0", single([](Fields& f) { f.monitorWidth = 0; }), false},
        {"entry scale 0", with([](MonitorInfo& m) { m.scale = 0; }), false},
        {"entry scale NaN", with([](MonitorInfo& m) { m.scale = notANumber; }), false},
        {"entry empty name", with([](MonitorInfo& m) { m.name = ""; }), false},
        {"entry empty id", with([](MonitorInfo& m) { m.id = ""; }), false},
        {"entry height 0", with([](MonitorInfo& m) { m.height = 0; }), false},
        {"entry negative position", with([](MonitorInfo& m) {
             m.x = -5;
             m.y = -7;
         }),
         true},
    });
}

// Each operation has its own needs: rename takes exactly one non-empty path and a new name, delete
// at least one path with none empty, copy a destination as well, and create directory a
// destination and a name.
TEST(ControlMessageValidationTest, FileOperationRequest) {
    using Op = FileOperation;
    const auto request = [](Op op, std::optional<std::vector<std::string>> paths,
                            std::optional<std::string> destination, std::optional<std::string> newName) {
        return Fields{.type = ControlMessageType::fileOperationRequest,
                      .requestID = someID(),
                      .fileOperation = op,
                      .sourcePaths = std::move(paths),
                      .destinationPath = std::move(destination),
                      .newName = std::move(newName)};
    };
    using Paths = std::vector<std::string>;
    const Paths thousand(1000, "/a");
    // One past the limit of 1000 paths. The limit holds even for create directory, which otherwise
    // ignores its paths: it accepts an absent list or an empty path, yet still refuses 1001
    // entries.
    const Paths thousandOne(1001, "/a");
    expectCases({
        {"rename", request(Op::rename, Paths{"/a"}, std::nullopt, "b"), true},
        {"rename two paths", request(Op::rename, Paths{"/a", "/b"}, std::nullopt, "b"), false},
        {"rename empty path", request(Op::rename, Paths{""}, std::nullopt, "b"), false},
        {"rename no new name", request(Op::rename, Paths{"/a"}, std::nullopt, std::nullopt), false},
        {"delete", request(Op::delete_, Paths{"/a", "/b"}, std::nullopt, std::nullopt), true},
        {"delete empty list", request(Op::delete_, Paths{}, std::nullopt, std::nullopt), false},
        {"delete one empty path", request(Op::delete_, Paths{"/a", ""}, std::nullopt, std::nullopt), false},
        {"delete 1000", request(Op::delete_, thousand, std::nullopt, std::nullopt), true},
        {"delete 1001", request(Op::delete_, thousandOne, std::nullopt, std::nullopt), false},
        {"copy", request(Op::copy, Paths{"/a"}, "/dst", std::nullopt), true},
        {"copy without destination", request(Op::copy, Paths{"/a"}, std::nullopt, std::nullopt), false},
        {"move without paths", request(Op::move, std::nullopt, "/dst", std::nullopt), false},
        {"create directory", request(Op::createDirectory, std::nullopt, "/dst", "new"), true},
        {"create directory 1000 paths", request(Op::createDirectory, thousand, "/dst", "new"), true},
        {"create directory 1001 paths", request(Op::createDirectory, thousandOne, "/dst", "new"), false},
        {"create directory with empty path", request(Op::createDirectory, Paths{""}, "/dst", "new"), true},
        {"create directory no name", request(Op::createDirectory, std::nullopt, "/dst", std::nullopt), false},
        {"no operation",
         Fields{.type = ControlMessageType::fileOperationRequest, .requestID = someID(), .sourcePaths = Paths{"/a"}},
         false},
    });
}

// Lookup is case-sensitive and does no trimming, so "hello" and "HELLO " both give nullopt. The
// spelling style depends on the enum: input events use lower case, the other enums tested here
// upper case. The enumerator delete_ has its underscore because delete is a C++ keyword; the wire
// name does not carry it.
TEST(WireEnumTest, NamesResolveExactly) {
    EXPECT_EQ(fromWireName<ControlMessageType>("HELLO"), ControlMessageType::hello);
    EXPECT_EQ(fromWireName<ControlMessageType>("hello"), std::nullopt);
    EXPECT_EQ(fromWireName<ControlMessageType>("Ping"), std::nullopt);
    EXPECT_EQ(fromWireName<ControlMessageType>("HELLO "), std::nullopt);
    EXPECT_EQ(fromWireName<InputEventType>("mouse_move"), InputEventType::mouseMove);
    EXPECT_EQ(fromWireName<InputEventType>("MOUSE_MOVE"), std::nullopt);
    EXPECT_EQ(fromWireName<FileOperation>("DELETE"), FileOperation::delete_);
    EXPECT_EQ(fromWireName<ErrorCode>("MSQUIC_UNAVAILABLE"), ErrorCode::msquicUnavailable);
    EXPECT_EQ(wireName(ErrorCode::incompleteFrameDropped), "INCOMPLETE_FRAME_DROPPED");
    EXPECT_EQ(wireName(FileOperation::createDirectory), "CREATE_DIRECTORY");
}

TEST(WireEnumTest, AllCasesInOrderAndRoundTrip) {
    const auto kinds = allCases<ControlMessageType>();
    // Must be an ASSERT, as the front, back and index accesses that follow are undefined on a
    // vector that is too short.
    ASSERT_EQ(kinds.size(), 36u);
    EXPECT_EQ(kinds.front(), ControlMessageType::hello);
    EXPECT_EQ(kinds[23], ControlMessageType::error);
    EXPECT_EQ(kinds.back(), ControlMessageType::fileOperationResult);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // Requires enumerator values to run from 0 without gaps in the same order as allCases.
        // Inserting a kind in the middle shifts the later ones and trips the fixed position of
        // error at index 23.
        EXPECT_EQ(static_cast<std::size_t>(kinds[i]), i);
        // The round trip also rules out duplicate wire names: if two kinds shared one, the lookup
        // could return only one of them and the other would fail.
        EXPECT_EQ(fromWireName<ControlMessageType>(wireName(kinds[i])), kinds[i]);
    }
    EXPECT_EQ(wireName(ControlMessageType::fileOperationResult), "FILE_OPERATION_RESULT");
    EXPECT_EQ(allCases<InputEventType>().size(), 8u);
    EXPECT_EQ(allCases<InputEventType>().back(), InputEventType::textInput);
    EXPECT_EQ(allCases<FileOperation>().size(), 5u);
    for (auto op : allCases<FileOperation>()) EXPECT_EQ(fromWireName<FileOperation>(wireName(op)), op);
}
