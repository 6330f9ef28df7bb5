/*
 * Feeds client input events to InputInjector and checks the X operations that come out, using a
 * fake sink that records each one as a line of text. An event passes through field checks, then
 * the check that injection is possible, then the translation into pointer positions, X buttons,
 * keys or typed characters. The injector keeps held buttons, held keys, modifiers and scroll
 * remainders between events, so the order of calls within a test matters. Taking the sink's lines
 * empties them, which lets a test check one step at a time. The last test uses the real X11 sink
 * with no display behind it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DidadivuDiagnostics/LineWriter.h"
#include "DidadivuInput/InputInjector.h"
#include "DidadivuInput/InputKeyTables.h"
#include "Platform/X11InputSink.h"
#include "fakes/FakeInputEventSink.h"
#include "fakes/FakeTextFocusProbe.h"
#include "fakes/ManualClock.h"

namespace DidadivuInput {
namespace {

using DidadivuProtocol::InputEventType;
using Platform::DisplayFrame;
using Platform::ScreenPoint;
using Lines = std::vector<std::string>;

// Captures the lines the injector writes.
class CapturedLines {
public:
    // The temporary file has no name to clean up and disappears when it is closed. file_ is
    // declared before writer_, because writer_ is built from it.
    CapturedLines() : file_(std::tmpfile()), writer_(file_) {}
    ~CapturedLines() { std::fclose(file_); }
    DidadivuDiagnostics::LineWriter& writer() { return writer_; }
    // Returns everything written so far, not just what is new, so a later call repeats the earlier
    // lines. A line of more than 1023 characters would come back in pieces.
    Lines lines() {
        // C streams need a flush or a change of position between writing and reading, hence the
        // flush and rewind here.
        std::fflush(file_);
        std::rewind(file_);
        Lines out;
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, file_)) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            out.push_back(line);
        }
        // Back to the end, so that the writer's next line is appended and the stream may be
        // written again after the reads.
        std::fseek(file_, 0, SEEK_END);
        return out;
    }

private:
    std::FILE* file_;
    DidadivuDiagnostics::LineWriter writer_;
};

// Joins an injector to a recording sink and a scripted focus probe. The helpers build events with
// just the fields their kind needs, so a test can leave one out on purpose.
class InputInjectorTest : public ::testing::Test {
protected:
    std::shared_ptr<Fakes::FakeInputEventSink> sink = std::make_shared<Fakes::FakeInputEventSink>();
    std::shared_ptr<Fakes::FakeTextFocusProbe> probe = std::make_shared<Fakes::FakeTextFocusProbe>();
    CapturedLines output;
    // Declared after output because it uses that writer; members are destroyed in reverse order,
    // so the injector is gone before the file is closed.
    InputInjector injector{sink, probe, output.writer()};

    // With this frame the centre 0.5, 0.5 lands on 960,540, the position that most expected lines
    // show.
    void SetUp() override { sink->mainFrame = DisplayFrame{0, 0, 1920, 1080}; }

    static InputEvent mouse(InputEventType type, double x, double y, std::optional<std::int64_t> button = {}) {
        InputEvent e;
        e.eventType = type;
        e.x = x;
        e.y = y;
        e.button = button;
        return e;
    }
    static InputEvent keyEvent(InputEventType type, std::optional<std::int64_t> code,
                               std::optional<std::int64_t> flags) {
        InputEvent e;
        e.eventType = type;
        e.keyCode = code;
        e.modifierFlags = flags;
        return e;
    }
    // Scroll events carry a position too, so each of them first moves the pointer, here to
    // 960,540.
    static InputEvent scrollEvent(double dx, double dy) {
        InputEvent e = mouse(InputEventType::mouseScroll, 0.5, 0.5);
        e.scrollDeltaX = dx;
        e.scrollDeltaY = dy;
        return e;
    }
    static InputEvent textEvent(std::string text) {
        InputEvent e;
        e.eventType = InputEventType::textInput;
        e.text = std::move(text);
        return e;
    }
};

TEST_F(InputInjectorTest, NormalizedPositionsLandOnTheSelectedFrameOrTheMainScreen) {
    // point is the exact result of the arithmetic, which may lie on the far edge. move is what
    // reaches the sink, cut to whole pixels inside the frame.
    struct Case {
        std::optional<DisplayFrame> selected;
        std::optional<DisplayFrame> main;
        double x, y;
        ScreenPoint point;
        std::string move;
    };
    // In the first row 1.7 is clamped to 1 and gives 100 + 1920 = 2020, while the last pixel is
    // 2019; -0.2 is clamped to 0 and gives 50. In the second row the selected frame wins over the
    // main screen: 100 + 960 and 50 + 540.
    const std::vector<Case> cases{
        // Clamped to the frame; the far edge stays on the frame's last pixel.
        {DisplayFrame{100, 50, 1920, 1080}, std::nullopt, 1.7, -0.2, {2020, 50}, "move 2019,50"},
        {DisplayFrame{100, 50, 1920, 1080}, DisplayFrame{0, 0, 800, 600}, 0.5, 0.5, {1060, 590}, "move 1060,590"},
        {std::nullopt, DisplayFrame{0, 0, 800, 600}, 0.25, 0.75, {200, 450}, "move 200,450"},
        {std::nullopt, DisplayFrame{-1280, 0, 1280, 1024}, 0, 1, {-1280, 1024}, "move -1280,1023"},
        // No frame at all: the unit rectangle.
        {std::nullopt, std::nullopt, 0.5, 0.5, {0.5, 0.5}, "move 0,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.move);
        // The same order of choice as the injector's: the selected frame, then the main screen,
        // then the unit rectangle.
        const DisplayFrame frame = c.selected ? *c.selected : c.main ? *c.main : DisplayFrame{0, 0, 1, 1};
        EXPECT_EQ(InputInjector::pointForNormalized(c.x, c.y, frame), c.point);
        sink->mainFrame = c.main;
        injector.setSelectedDisplayFrame(c.selected);
        injector.injectEvent(mouse(InputEventType::mouseMove, c.x, c.y));
        EXPECT_EQ(sink->take(), Lines{c.move});
    }
}

TEST_F(InputInjectorTest, HeldButtonTurnsMovesIntoDragsUntilItsRelease) {
    // Client buttons 0, 1 and 2 become X buttons 1, 3 and 2, so button 1 appears as "button 3" in
    // the lines.
    injector.injectEvent(mouse(InputEventType::mouseDown, 0.5, 0.5, 1));
    injector.injectEvent(mouse(InputEventType::mouseMove, 0.25, 0.5));
    EXPECT_EQ(injector.pressedMouseButton(), 1);
    // A release of another button keeps button 1 held.
    injector.injectEvent(mouse(InputEventType::mouseUp, 0.25, 0.5, 0));
    EXPECT_EQ(injector.pressedMouseButton(), 1);
    injector.injectEvent(mouse(InputEventType::mouseUp, 0.25, 0.5, 1));
    EXPECT_EQ(injector.pressedMouseButton(), std::nullopt);
    injector.injectEvent(mouse(InputEventType::mouseDown, 0, 0, 2));
    injector.injectEvent(mouse(InputEventType::mouseUp, 0, 0, 2));
    // Every button event moves the pointer first, so each press and release comes after a move.
    // The release of button 0 is passed on although it was never pressed.
    EXPECT_EQ(sink->take(),
              (Lines{"move 960,540", "button 3 down", "move 480,540", "move 480,540", "button 1 up", "move 480,540",
                     "button 3 up", "move 0,0", "button 2 down", "move 0,0", "button 2 up"}));
}

TEST_F(InputInjectorTest, ResetReleasesButtonsAndKeysStillHeld) {
    injector.injectEvent(mouse(InputEventType::mouseDown, 0, 0, 0));
    injector.injectEvent(mouse(InputEventType::mouseDown, 0, 0, 1));
    // Flags 2 hold Control for this key, so the reset has a modifier to release besides the key
    // itself.
    injector.injectEvent(keyEvent(InputEventType::keyDown, 29, 2));
    // Throws away the lines of the presses, leaving just those of the reset below.
    sink->take();
    injector.resetState();
    // Here the button pressed last comes up first, and the modifier comes up after the key it was
    // held for.
    EXPECT_EQ(sink->take(), (Lines{"button 3 up", "button 1 up", "key a up", "key Control_L up"}));
    EXPECT_EQ(injector.pressedMouseButton(), std::nullopt);
    // The first reset also cleared the record of what is held, so a second one has nothing to
    // release.
    injector.resetState();
    EXPECT_TRUE(sink->take().empty());
}

TEST_F(InputInjectorTest, KeyTableHasEveryRowAndEachRowHasAnXKey) {
    // The table maps Android key codes to Mac key codes, and a second table leads from those to X
    // keys. A row whose Mac code is missing from the second table would have no X key to press.
    const auto& table = injector.androidToMacKeyCode();
    EXPECT_EQ(table.size(), 89u);
    for (const auto& [android, mac] : table) {
        EXPECT_TRUE(keysymForMacKeyCode(mac).has_value()) << "android " << android << " mac " << mac;
    }
}

TEST_F(InputInjectorTest, KeysTranslateThroughTheTables) {
    // A key code as the client sends it and the X key name expected for it. Several codes may lead
    // to the same key: 19 and 126 both give Up.
    struct Case {
        std::int64_t keyCode;
        std::string key;
    };
    const std::vector<Case> cases{
        {29, "a"},
        {54, "z"},
        {7, "0"},
        {16, "9"},
        {66, "Return"},
        {67, "BackSpace"},
        {112, "Delete"},
        {111, "Escape"},
        {61, "Tab"},
        {62, "space"},
        {131, "F1"},
        {142, "F12"},
        {19, "Up"},
        {126, "Up"},
        {20, "Down"},
        {127, "Down"},
        {21, "Left"},
        {124, "Left"},
        {22, "Right"},
        {125, "Right"},
        {57, "Alt_L"},
        {58, "Alt_L"},
        {59, "Shift_L"},
        {60, "Shift_L"},
        {113, "Control_L"},
        {114, "Control_L"},
        {55, "comma"},
        {71, "comma"},
        {70, "equal"},
        {74, "equal"},
        {92, "Prior"},
        {116, "Prior"},
        {121, "Prior"},
        {93, "Next"},
        {120, "Next"},
        {117, "End"},
        {119, "End"},
        {123, "End"},
        {118, "Home"},
        {122, "Home"},
        // Codes outside the table are Mac codes as they are.
        {3, "f"},
        {0, "a"},
        {1122, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyCode);
        // The flags are 0, so no modifier lines are mixed in with the key's own.
        injector.injectEvent(keyEvent(InputEventType::keyDown, c.keyCode, 0));
        injector.injectEvent(keyEvent(InputEventType::keyUp, c.keyCode, 0));
        const Lines expected = c.key.empty() ? Lines{} : Lines{"key " + c.key + " down", "key " + c.key + " up"};
        EXPECT_EQ(sink->take(), expected);
    }
}

TEST_F(InputInjectorTest, UnusableKeyEventsPostNothing) {
    // Three codes that name no usable key, then one event without flags and one without a code.
    // Flags of 0 and missing flags are different: the first is valid, the second makes the event
    // unusable.
    for (auto [code, flags] : std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>>{
             {70000, 0}, {-1, 0}, {200, 0}, {29, std::nullopt}, {std::nullopt, 0}}) {
        injector.injectEvent(keyEvent(InputEventType::keyDown, code, flags));
    }
    EXPECT_TRUE(sink->take().empty());
}

TEST_F(InputInjectorTest, ModifierFlagsPressModifierKeysForTheKeysTheyComeWith) {
    // 9 = shift + command.
    injector.injectEvent(keyEvent(InputEventType::keyDown, 29, 9));
    injector.injectEvent(keyEvent(InputEventType::keyUp, 29, 9));
    // 9 is 1 | 8. The modifiers go down before the key and come up after it in reverse order, so
    // the key is inside the whole combination.
    EXPECT_EQ(sink->take(), (Lines{"key Shift_L down", "key Super_L down", "key a down", "key a up", "key Super_L up",
                                   "key Shift_L up"}));
    // Bits beyond the four modifiers are ignored; 2 | 4 = control + option.
    injector.injectEvent(keyEvent(InputEventType::keyDown, 30, 0x106));
    // 0x106 is 0x100 | 4 | 2, and 0x100 leaves no trace in the lines.
    injector.injectEvent(keyEvent(InputEventType::keyUp, 30, 0x106));
    EXPECT_EQ(sink->take(), (Lines{"key Control_L down", "key Alt_L down", "key b down", "key b up", "key Alt_L up",
                                   "key Control_L up"}));
}

TEST_F(InputInjectorTest, ClientHeldModifierKeyIsNotPressedTwice) {
    injector.injectEvent(keyEvent(InputEventType::keyDown, 59, 1));  // shift key itself, flags say shift
    // Shift is already down through its own key, so the flag must not press it again, and the
    // release of a must not lift it. It comes up with its own key event.
    injector.injectEvent(keyEvent(InputEventType::keyDown, 29, 1));
    injector.injectEvent(keyEvent(InputEventType::keyUp, 29, 1));
    injector.injectEvent(keyEvent(InputEventType::keyUp, 59, 0));
    EXPECT_EQ(sink->take(), (Lines{"key Shift_L down", "key a down", "key a up", "key Shift_L up"}));
    // Flags changing between two held keys follow the newest key.
    injector.injectEvent(keyEvent(InputEventType::keyDown, 29, 1));
    // Key a brought Shift with it, but b comes without flags. Shift is lifted before b goes down,
    // or b would be typed as a capital, while a itself stays held.
    injector.injectEvent(keyEvent(InputEventType::keyDown, 30, 0));
    injector.injectEvent(keyEvent(InputEventType::keyUp, 30, 0));
    injector.injectEvent(keyEvent(InputEventType::keyUp, 29, 0));
    EXPECT_EQ(sink->take(),
              (Lines{"key Shift_L down", "key a down", "key Shift_L up", "key b down", "key b up", "key a up"}));
}

TEST_F(InputInjectorTest, TextIsTypedCharacterByCharacter) {
    injector.injectEvent(textEvent("h\xC3\xA9llo\xF0\x9F\x98\x80"));
    // Bytes are decoded into characters first: the two bytes of the accented letter become one
    // keysym, and the four bytes of the last character become another.
    EXPECT_EQ(sink->take(), (Lines{"type h", "type eacute", "type l", "type l", "type o", "type U0001F600"}));
    injector.injectEvent(textEvent("a\r\nb\tc\x01"));
    // The pair \r\n gives one Return, not two. Tab has its own key, and the control character at
    // the end is skipped.
    EXPECT_EQ(sink->take(), (Lines{"type a", "type Return", "type b", "type Tab", "type c"}));
    injector.injectEvent(textEvent(""));
    EXPECT_TRUE(sink->take().empty());
    // Broken UTF-8 is typed with the replacement character.
    injector.injectEvent(textEvent("x\xFFy"));
    // The byte 0xFF cannot occur in UTF-8. It is replaced alone, and the letters on both sides
    // survive.
    EXPECT_EQ(sink->take(), (Lines{"type x", "type UFFFD", "type y"}));
}

TEST_F(InputInjectorTest, TextReleasesModifiersHeldForFlags) {
    injector.injectEvent(keyEvent(InputEventType::keyDown, 29, 1));
    sink->take();
    injector.injectEvent(textEvent("A"));
    // A Shift still held for the key would act on the typed text, so it is lifted first. Key a
    // gets no release here, since only the modifier is in the way.
    EXPECT_EQ(sink->take(), (Lines{"key Shift_L up", "type A"}));
}

TEST_F(InputInjectorTest, ScrollPixelsRoundHalvesAwayFromZeroAndBecomeWheelNotches) {
    // 2.5 rounds to 3 pixels: 14 events make the first 40-pixel notch (13 make 39).
    for (int i = 0; i < 13; ++i) injector.injectEvent(scrollEvent(0, 2.5));
    // Thirteen events add up to 13 * 3 = 39 pixels, one short of a notch, so there are moves but
    // no wheel clicks.
    EXPECT_EQ(sink->take(), Lines(13, "move 960,540"));
    injector.injectEvent(scrollEvent(0, 2.5));
    // The fourteenth event brings 42 pixels, which is enough for one notch up, a press and release
    // of X button 4.
    EXPECT_EQ(sink->take(), (Lines{"move 960,540", "button 4 down", "button 4 up"}));
    // The other direction starts afresh: -2.5 rounds to -3.
    for (int i = 0; i < 14; ++i) injector.injectEvent(scrollEvent(-2.5, -2.5));
    Lines lines = sink->take();
    // One move for each of the 14 events, and a press and release for each of the two axes. 14 * 3
    // = 42 pixels again makes one notch, and it comes with the last event.
    ASSERT_EQ(lines.size(), 14u + 4u);
    EXPECT_EQ((Lines(lines.end() - 5, lines.end())),
              (Lines{"move 960,540", "button 5 down", "button 5 up", "button 7 down", "button 7 up"}));
}

TEST_F(InputInjectorTest, LargeAndAbsurdScrollDeltasAreBounded) {
    // Counts just the presses, since each notch also produces a release.
    const auto wheelClicks = [](const Lines& lines, const std::string& button) {
        return std::count(lines.begin(), lines.end(), "button " + button + " down");
    };
    // 400 / 40 gives 10 notches on button 4. 100 / 40 gives 2 on button 6, with 20 pixels left
    // over.
    injector.injectEvent(scrollEvent(100, 400));
    Lines lines = sink->take();
    EXPECT_EQ(wheelClicks(lines, "4"), 10);
    EXPECT_EQ(wheelClicks(lines, "6"), 2);
    // Such values are far outside any integer pixel range, so they have to be limited before they
    // are converted. Without a limit one event could also flood the sink with clicks.
    injector.injectEvent(scrollEvent(-1e300, 1e12));
    lines = sink->take();
    // The limit for one event, counted in notches, holds for each axis separately.
    const auto most = InputInjector::maxScrollPixelsPerEvent / InputInjector::scrollPixelsPerNotch;
    EXPECT_EQ(wheelClicks(lines, "4"), most);
    EXPECT_EQ(wheelClicks(lines, "7"), most);
}

TEST_F(InputInjectorTest, JogMovesRelativeToThePointerAndStaysInTheFrame) {
    // The frame covers x from 100 to 899 and y from 50 to 649, the limits the second jog runs
    // into.
    injector.setSelectedDisplayFrame(DisplayFrame{100, 50, 800, 600});
    sink->pointer = ScreenPoint{500, 300};
    InputEvent jog;
    jog.eventType = InputEventType::mouseJog;
    // A jog carries its distance in the scroll delta fields and has no position of its own.
    jog.scrollDeltaX = 12.5;
    jog.scrollDeltaY = -20;
    injector.injectEvent(jog);
    jog.scrollDeltaX = 10000;
    jog.scrollDeltaY = -10000;
    injector.injectEvent(jog);
    // Without a readable pointer the move starts from the origin, clamped into the frame.
    sink->pointer.reset();
    jog.scrollDeltaX = 1;
    jog.scrollDeltaY = 1;
    injector.injectEvent(jog);
    // 500 + 12.5 is cut to 512 and 300 - 20 is 280. The huge jog stops at 899,50. From the origin
    // the last one reaches 1,1, which is pulled into the frame at 100,50.
    EXPECT_EQ(sink->take(), (Lines{"move 512,280", "move 899,50", "move 100,50"}));
}

TEST_F(InputInjectorTest, EventsMissingRequiredFieldsAreIgnored) {
    InputEvent e;
    injector.injectEvent(e);                                           // no kind
    injector.injectEvent(mouse(InputEventType::mouseDown, 0.5, 0.5));  // no button
    e = mouse(InputEventType::mouseScroll, 0.5, 0.5);
    e.scrollDeltaX = 1;  // no y delta
    injector.injectEvent(e);
    e = InputEvent{};
    e.eventType = InputEventType::textInput;
    // A text event without text, which is not the same as one with an empty text.
    injector.injectEvent(e);
    EXPECT_TRUE(sink->take().empty());
    // Incomplete events are turned away before the sink is asked whether it is available, so they
    // cause neither a check nor a blocked line.
    EXPECT_EQ(sink->availabilityChecks, 0);
    EXPECT_TRUE(output.lines().empty());
}

TEST_F(InputInjectorTest, MissingCapabilityDropsEventsWithOneBlockedLinePerPeriod) {
    sink->available = false;
    for (int i = 0; i < 5; ++i) injector.injectEvent(mouse(InputEventType::mouseMove, 0.5, 0.5));
    injector.injectEvent(keyEvent(InputEventType::keyDown, 29, 0));
    EXPECT_TRUE(sink->take().empty());
    // Six events were dropped, but one line stands for all of them. It names the operation of the
    // first one, so the later key event does not show up.
    EXPECT_EQ(
        output.lines(),
        (Lines{
            R"({"event":"didadivu_input_injection_blocked","operation":"mouse_move","reason":"accessibility_permission_missing"})"}));
    // Injection that works again ends the blocked period, so the next loss is reported with a new
    // line.
    sink->available = true;
    injector.injectEvent(mouse(InputEventType::mouseMove, 0.5, 0.5));
    EXPECT_EQ(sink->take(), Lines{"move 960,540"});
    sink->available = false;
    injector.injectEvent(textEvent("x"));
    injector.injectEvent(textEvent("y"));
    // The count covers the whole test: one line from the first period and one for the two text
    // events of the second.
    EXPECT_EQ(output.lines().size(), 2u);
    EXPECT_EQ(
        output.lines().back(),
        R"({"event":"didadivu_input_injection_blocked","operation":"text_input","reason":"accessibility_permission_missing"})");
    EXPECT_FALSE(injector.isTextInputFocused());
    // Without the capability the answer is false at once, and the probe is not asked at all.
    EXPECT_EQ(probe->queries, 0);
}

TEST_F(InputInjectorTest, OnlyTheFirstPromptingOperationAsksAgain) {
    sink->available = false;
    injector.injectEvent(mouse(InputEventType::mouseDown, 0.5, 0.5, 0));
    // The first press while injection is blocked checks twice, once before and once after asking
    // for the permission. The second press adds a single check, which makes 3.
    EXPECT_EQ(sink->availabilityChecks, 2);
    injector.injectEvent(mouse(InputEventType::mouseDown, 0.5, 0.5, 0));
    EXPECT_EQ(sink->availabilityChecks, 3);

    CapturedLines appOutput;
    // A new injector has not asked yet. It shares the sink but has its own writer, so its lines do
    // not mix with those of the first one.
    InputInjector fresh(sink, probe, appOutput.writer());
    fresh.requestAccessibilityPermissionIfNeeded();
    EXPECT_EQ(
        appOutput.lines(),
        (Lines{
            R"({"event":"didadivu_input_injection_blocked","operation":"host_start","reason":"accessibility_permission_missing"})"}));
    // The capability is looked up on each call, so the answer changes as soon as the sink's state
    // does.
    EXPECT_FALSE(fresh.checkAccessibilityPermission());
    sink->available = true;
    EXPECT_TRUE(fresh.checkAccessibilityPermission());
}

TEST_F(InputInjectorTest, TextFocusIsAskedOfTheProbeWhenInjectionIsPossible) {
    probe->focused = true;
    EXPECT_TRUE(injector.isTextInputFocused());
    probe->focused = false;
    EXPECT_FALSE(injector.isTextInputFocused());
    // One query for each call: the answer is not remembered, because the focus can change at any
    // time.
    EXPECT_EQ(probe->queries, 2);
}

TEST_F(InputInjectorTest, OnlyInputEventMessagesAreInjected) {
    using DidadivuProtocol::ControlMessage;
    using DidadivuProtocol::ControlMessageType;
    const auto session = Support::Uuid::random();
    // A ping has no input to inject and must leave the sink untouched, which the lines and the
    // flush count below confirm.
    injector.inject(ControlMessage({.type = ControlMessageType::ping, .sessionID = session, .sequence = 1}));
    injector.inject(ControlMessage({.type = ControlMessageType::inputEvent,
                                    .sessionID = session,
                                    .timestampUs = 1,
                                    .eventType = InputEventType::mouseDown,
                                    .x = 0.5,
                                    .y = 0.25,
                                    .button = 2,
                                    .clickCount = 2}));
    // 0.25 of 1080 is 270. A click count of 2 still gives one press, as the message stands for a
    // single button event.
    EXPECT_EQ(sink->take(), (Lines{"move 960,270", "button 2 down"}));
    // The sink is flushed once for the message, not once for each of the two operations it causes.
    EXPECT_EQ(sink->flushes, 1);
}

// A display name no server answers on.
constexpr const char* absentDisplay = ":4711";

TEST(X11InputSinkTest, NoDisplayGivesOneBlockedLineForAStreamOfEvents) {
    std::FILE* file = std::tmpfile();
    {
        // The writer and the injector live in this inner block, so both are gone before the file
        // is read back and closed.
        DidadivuDiagnostics::LineWriter writer(file);
        InputInjector injector(
            std::make_shared<Platform::X11InputSink>(absentDisplay, std::make_shared<Fakes::ManualClock>()),
            std::make_shared<Fakes::FakeTextFocusProbe>(), writer);
        // Every one of the 50 moves fails for want of a display, yet they form one blocked period
        // and share one line.
        for (int i = 0; i < 50; ++i) {
            InputEvent e;
            e.eventType = DidadivuProtocol::InputEventType::mouseMove;
            e.x = 0.5;
            e.y = 0.5;
            injector.injectEvent(e);
        }
        // Asking for the permission state adds no line of its own, as the comparison of the whole
        // file shows.
        EXPECT_FALSE(injector.checkAccessibilityPermission());
    }
    std::rewind(file);
    char buffer[512] = {};
    std::string all;
    while (std::fgets(buffer, sizeof buffer, file)) all += buffer;
    std::fclose(file);
    // Compares everything that was written, with the final newline, so a second line of any kind
    // would fail the test.
    EXPECT_EQ(all,
              "{\"event\":\"didadivu_input_injection_blocked\",\"operation\":\"mouse_move\","
              "\"reason\":\"accessibility_permission_missing\"}\n");
}

}  // namespace
}  // namespace DidadivuInput
