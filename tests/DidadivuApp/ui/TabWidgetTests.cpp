#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QTreeWidget>
#include <QXmlStreamReader>
#include <cmath>

#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/control/diagnostics/HostPerformanceLogger.h"
#include "DidadivuApp/control/host/HostStartChecks.h"
#include "DidadivuApp/control/settings/InterfaceTranslator.h"
#include "DidadivuApp/control/settings/SoftwareUpdater.h"
#include "DidadivuApp/control/trust/TrustStore.h"
#include "DidadivuApp/ui/ConnectionsTab.h"
#include "DidadivuApp/ui/LogMessageDelegate.h"
#include "DidadivuApp/ui/LogViews.h"
#include "DidadivuApp/ui/OverviewStatistics.h"
#include "DidadivuApp/ui/OverviewTab.h"
#include "DidadivuApp/ui/SettingsFields.h"
#include "DidadivuApp/ui/SettingsSections.h"
#include "DidadivuApp/ui/SettingsSheet.h"
#include "DidadivuApp/ui/SettingsTab.h"
#include "DidadivuApp/ui/ShrinkToFitLabel.h"
#include "DidadivuApp/ui/TrustedDevicesTab.h"
#include "control/StandInHost.h"

using namespace DidadivuApp;
using DidadivuApp::Diagnostics::DiagnosticsFileChooser;
using DidadivuApp::Diagnostics::HostPerformanceLogger;
using DidadivuApp::Diagnostics::HostPerformanceSummary;
using DidadivuApp::Diagnostics::LogLevel;
using DidadivuApp::Host::HostStartChecks;
using DidadivuApp::Settings::InterfaceTranslator;
using DidadivuApp::Settings::SoftwareUpdater;
using DidadivuApp::Settings::UnavailableSoftwareUpdater;
using DidadivuApp::Trust::TrustStore;

namespace {

// Says yes to both checks, so starting to listen does not depend on the input injection or screen
// capture of the machine running the tests.
class PassingChecks : public HostStartChecks {
public:
    bool inputInjectionAvailable() override { return true; }
    bool screenCaptureAvailable() override { return true; }
};

// Counts the requested checks instead of looking for updates, and lets a test change whether
// checking is possible.
class FakeUpdater : public SoftwareUpdater {
public:
    bool can = true;
    int checks = 0;
    bool canCheckForUpdates() const override { return can; }
    void checkForUpdates() override { ++checks; }
    // The value is stored before the signal goes out, so a receiver that asks canCheckForUpdates()
    // again gets the new answer.
    void setCan(bool value) {
        can = value;
        emit canCheckForUpdatesChanged(value);
    }
};

// Answers at once with the path a test has set, without opening a dialog; with no path set it
// returns no location.
class FakeChooser : public DiagnosticsFileChooser {
public:
    std::optional<std::filesystem::path> answer;
    std::optional<std::filesystem::path> chooseSaveLocation(const QString&) override { return answer; }
};

// Gives each test a new controller with its own empty folder, so settings start from their
// defaults, such as port 8484 and 1000 log entries, and nothing carries over from the test before.
class TabWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        // The folders are redirected before the controller is built below, so that it finds the
        // temporary ones from the start.
        qputenv("XDG_CONFIG_HOME", (folder_.path() + "/config").toUtf8());
        qputenv("XDG_STATE_HOME", (folder_.path() + "/state").toUtf8());
        qputenv("XDG_DATA_HOME", (folder_.path() + "/data").toUtf8());
        // A certificate folder set in the environment of whoever runs the tests must not reach the
        // controller.
        qunsetenv("DIDADIVU_CERT_DIR");
        HostController::Options options;
        options.startChecks = std::make_shared<PassingChecks>();
        options.hostName = QStringLiteral("test-host");
        options.hostRun = hosts_.factory();
        options.trustStore = std::make_shared<TrustStore>(
            std::filesystem::path(folder_.path().toStdString()) / "trusted_devices.json", nullptr);
        controller_ = std::make_unique<HostController>(options);
    }

    void TearDown() override { controller_.reset(); }

    // Types `text` into the focused field key by key, as a user would.
    static void type(QLineEdit* field, const QString& text) {
        for (const QChar c : text) {
            // The key code is 0 and the character travels as the event's text, which is what
            // QLineEdit inserts. Unlike setText(), this makes the field handle each character as a
            // separate edit.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &press);
        }
    }
    // For keys that act rather than insert, so the event has no text: Return finishes editing and
    // Backspace deletes. sendEvent() returns after the field has handled the key.
    static void pressKey(QLineEdit* field, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(field, &press);
    }

    QTemporaryDir folder_;
    DidadivuAppTest::StandInHosts hosts_;
    std::unique_ptr<HostController> controller_;
};

}  // namespace

// Checks three moments for each input: nothing stored while typing, the error already showing for
// bad text, and the port stored or refused on Return.
TEST_F(TabWidgetTest, PortFieldStoresWhatWasTypedWhenEditingFinishes) {
    PortSettingsField field(controller_.get());
    field.show();  // filled from the setting
    EXPECT_EQ(field.field()->text(), "8484");
    // The cases build on each other: a refused text leaves the port of the case before. "+2000"
    // stores 2000, so " 3000", refused for its space, still finds 2000. The accepted range is 1024
    // to 65535, with both ends tried from either side; a plus sign is allowed, while spaces, a
    // decimal point and a minus sign are not.
    const struct {
        const char* typed;
        bool errorWhileTyped;
        std::int64_t stored;
    } cases[] = {
        {"5000", false, 5000}, {"65536", true, 5000},  // refused, not stored as 6553
        {"1023", true, 5000},  {"+2000", false, 2000},  {" 3000", true, 2000},
        {"30 00", true, 2000}, {"3000.0", true, 2000},  {"-3000", true, 2000},
        {"", true, 2000},      {"65535", false, 65535}, {"1024", false, 1024},
    };
    for (const auto& c : cases) {
        // Taken anew in each round, because the port to compare with is whatever the earlier cases
        // left behind.
        const auto before = controller_->defaultPort();
        field.field()->clear();
        type(field.field(), QString::fromUtf8(c.typed));
        EXPECT_EQ(controller_->defaultPort(), before) << "nothing is stored while typing: " << c.typed;
        EXPECT_EQ(field.showsError(), c.errorWhileTyped) << c.typed;
        pressKey(field.field(), Qt::Key_Return);
        EXPECT_EQ(controller_->defaultPort(), c.stored) << c.typed;
        EXPECT_EQ(field.field()->text(), QString::fromUtf8(c.typed)) << "the text stays as typed";
    }
}

// On the way to 65536 the field holds 6553, a valid port. Storing on each key would have kept it,
// although the user was typing something else.
TEST_F(TabWidgetTest, PortFieldTypingDigitByDigitStoresNothingUntilFinished) {
    PortSettingsField field(controller_.get());
    field.show();
    field.field()->clear();
    const char* steps[] = {"6", "5", "5", "3", "6"};
    for (const char* step : steps) {
        type(field.field(), QString::fromLatin1(step));
        EXPECT_EQ(controller_->defaultPort(), 8484);
    }
    EXPECT_TRUE(field.showsError());
    pressKey(field.field(), Qt::Key_Return);
    EXPECT_EQ(controller_->defaultPort(), 8484);
    // Backspace turns 65536 into 6553, so the error goes while typing, but the port changes only
    // with the next Return.
    pressKey(field.field(), Qt::Key_Backspace);
    EXPECT_FALSE(field.showsError());
    pressKey(field.field(), Qt::Key_Return);
    EXPECT_EQ(controller_->defaultPort(), 6553);
}

// 80 is below the lowest port the field accepts, yet the controller keeps it when set directly.
// The field reports it and leaves it alone.
TEST_F(TabWidgetTest, AStoredPortOutOfRangeShowsTheErrorWhenTheRowComesOnScreen) {
    controller_->setDefaultPort(80);
    PortSettingsField field(controller_.get());
    // The field is not filled before it is shown, so there is no error yet even though the stored
    // port is bad.
    EXPECT_FALSE(field.showsError());
    field.show();
    EXPECT_EQ(field.field()->text(), "80");
    EXPECT_TRUE(field.showsError());
    EXPECT_EQ(controller_->defaultPort(), 80);  // left as stored
    field.hide();
    // Changed while the row is hidden, so the new text can only be seen if showing the row reads
    // the setting again.
    controller_->setDefaultPort(4000);
    field.show();  // filled again each time it comes on screen
    EXPECT_EQ(field.field()->text(), "4000");
    EXPECT_FALSE(field.showsError());
    // Nothing is listening, so port() follows the default port.
    EXPECT_EQ(controller_->port(), 4000);
}

// Unlike the port field, this one corrects a number out of range instead of refusing it, with
// limits of 100 and 10000.
TEST_F(TabWidgetTest, LogSizeFieldClampsWhenEditingFinishes) {
    MaxLogEntriesField field(controller_.get());
    field.show();
    EXPECT_EQ(field.field()->text(), "1000");
    // A number outside the limits is moved to the nearer one, in the setting and in the field: 50
    // becomes 100 and 20000 becomes 10000. "+500" is in range and keeps its sign on screen. Text
    // that is no number shows the error, stays as typed and leaves the 500 stored before it.
    const struct {
        const char* typed;
        bool error;
        const char* shownAfter;
        std::int64_t stored;
    } cases[] = {
        {"5000", false, "5000", 5000},  // 5, 50, 500 are not clamped on the way
        {"50", false, "100", 100},     {"20000", false, "10000", 10000},
        {"+500", false, "+500", 500},  {"abc", true, "abc", 500},
        {"", true, "", 500},
    };
    for (const auto& c : cases) {
        field.field()->clear();
        type(field.field(), QString::fromUtf8(c.typed));
        EXPECT_EQ(field.showsError(), c.error) << c.typed;
        // Looked at before Return. If the field clamped on each key, the first 5 would already
        // have become 100 and the text could not read 5000.
        if (std::string(c.typed) == "5000") {
            EXPECT_EQ(field.field()->text(), "5000");
        }
        pressKey(field.field(), Qt::Key_Return);
        EXPECT_EQ(field.field()->text(), QString::fromUtf8(c.shownAfter)) << c.typed;
        EXPECT_EQ(controller_->settings().maxLogEntries(), c.stored) << c.typed;
    }

    // A stored value out of range is rewritten when the row comes on screen.
    controller_->setMaxLogEntries(50000);
    MaxLogEntriesField again(controller_.get());
    again.show();
    EXPECT_EQ(again.field()->text(), "10000");
    EXPECT_EQ(controller_->settings().maxLogEntries(), 10000);
}

// Changes controls and reads the settings, then opens a second view on the same controller to see
// that it shows the values written through the first.
TEST_F(TabWidgetTest, SettingsControlsWriteThroughAndFollowTheController) {
    SettingsSheet sheet(controller_.get());
    auto* sections = sheet.sections();
    ASSERT_EQ(sections->sections().size(), 7);  // the sheet has "Startup"
    sections->autostartToggle()->setChecked(true);
    EXPECT_TRUE(controller_->settings().autostart());
    sections->debugLoggingToggle()->setChecked(true);
    EXPECT_TRUE(controller_->settings().enableDebugLogging());
    sections->moveWindowsToggle()->setChecked(false);
    EXPECT_FALSE(controller_->settings().moveWindowsToVirtualDisplay());
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user.
    // The test therefore emits it itself, and that is what gets the setting written.
    sections->qualityPicker()->setCurrentIndex(2);
    emit sections->qualityPicker()->activated(2);
    EXPECT_EQ(controller_->settings().videoModeRaw(), "1080p60");
    // No index is set by the test here, so the text read below shows where the picker itself
    // stands once the codec is stored.
    emit sections->codecPicker()->activated(0);
    EXPECT_EQ(controller_->settings().preferredCodecRaw(), "h264");
    EXPECT_EQ(sections->codecPicker()->currentText(), QStringLiteral("H.264 Annex-B"));
    EXPECT_EQ(sections->currentPortValue()->text(), "8484");

    const QString before = controller_->fingerprint();
    // Rotating is complete when click() returns: the fingerprint is compared without any wait.
    sections->rotateButton()->click();
    EXPECT_NE(controller_->fingerprint(), before);

    FakeUpdater updater;
    // Built after the sheet's changes, so its autostart toggle has to take its state from the
    // controller.
    SettingsTab tab(controller_.get(), &updater);
    EXPECT_EQ(tab.sections()->sections().size(), 7);  // "App" first, no "Startup"
    EXPECT_TRUE(tab.sections()->autostartToggle()->isChecked());
    // The version falls back to "dev" when the application has none set, and the expected value
    // follows the same rule.
    EXPECT_EQ(AppVersionCard::currentVersion(), QCoreApplication::applicationVersion().isEmpty()
                                                    ? QStringLiteral("dev")
                                                    : QCoreApplication::applicationVersion());
    tab.versionCard()->checkButton()->click();
    EXPECT_EQ(updater.checks, 1);
    // The button has to follow the updater's signal, as nothing else tells the card about the
    // change. The note stays hidden even though checking is no longer possible.
    updater.setCan(false);
    EXPECT_FALSE(tab.versionCard()->checkButton()->isEnabled());
    EXPECT_TRUE(tab.versionCard()->note()->isHidden());
    // An updater that cannot check from the start gives the same picture as one that changes
    // later: button disabled, note hidden.
    UnavailableSoftwareUpdater none;
    AppVersionCard card(&none);
    EXPECT_FALSE(card.checkButton()->isEnabled());
    EXPECT_TRUE(card.note()->isHidden());
}

// The card needs both a code and a listening controller to show the code. The copy callback
// collects the text, so the clipboard is not involved.
TEST_F(TabWidgetTest, PairingCardShowsTheCodeSharpAndCopiesThePayload) {
    QStringList copies;
    PairingQRCodeCard card(controller_.get(), [&](const QString& text) { copies << text; });
    // A checkerboard of single pixels, where direct neighbours always differ: any smoothing during
    // scaling would produce greys at the edges.
    QImage code(25, 25, QImage::Format_RGB32);
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x) code.setPixel(x, y, (x + y) % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    controller_->setPairingQRCode(code);
    controller_->setPairingPayload(QStringLiteral("{\"v\":1}"));
    EXPECT_FALSE(card.showsCode());  // stopped: the hint, even with an image
    controller_->startListening();
    // The start made the controller's own code: the test's takes its place.
    controller_->setPairingQRCode(code);
    controller_->setPairingPayload(QStringLiteral("{\"v\":1}"));
    card.refresh();
    EXPECT_TRUE(card.showsCode());
    // The 25-pixel code is enlarged to the card's fixed square, and a framed picture that is still
    // sharp contains only pure black and pure white.
    const QImage shown = PairingQRCodeCard::framedCode(code).toImage();
    EXPECT_EQ(shown.size(), QSize(PairingQRCodeCard::imageSide, PairingQRCodeCard::imageSide));
    // Samples every seventh row and fifth column, which is enough to meet many positions within
    // the enlarged squares without reading each pixel.
    for (int y = 0; y < shown.height(); y += 7)
        for (int x = 0; x < shown.width(); x += 5) {
            const QRgb pixel = shown.pixel(x, y);
            EXPECT_TRUE(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255)) << x << "," << y;
        }
    card.copyPayloadButton()->click();
    EXPECT_EQ(copies, QStringList{QStringLiteral("{\"v\":1}")});
    controller_->stopListening();
}

// Goes through the log tab as a user would: scrolling, filtering, copying a row and exporting,
// with the log already full.
TEST_F(TabWidgetTest, LogTabFollowsTheNewestEntryAtItsCapAndExports) {
    controller_->setMaxLogEntries(100);
    for (int i = 0; i < 150; ++i) controller_->addLog(LogLevel::info, QStringLiteral("line %1").arg(i));
    ASSERT_EQ(controller_->logs().size(), 100);
    QStringList copies;
    // Set when the tab asks for a chooser. The tab gets the object itself, so this pointer is only
    // compared with null and not followed after the export.
    FakeChooser* chooser = nullptr;
    LogTab tab(
        controller_.get(), [&](const QString& t) { copies << t; },
        [&](QWidget*) {
            auto c = std::make_unique<FakeChooser>();
            chooser = c.get();
            c->answer = std::filesystem::path(folder_.path().toStdString()) / "out" / "d.json";
            return c;
        });
    tab.resize(600, 300);
    tab.show();
    EXPECT_EQ(tab.countLabel()->text(), "100 entries");
    EXPECT_EQ(tab.shownEntries().first().message, "line 149");
    // Scrolls to the oldest entry first. The check that the value is above 0 makes sure the list
    // is long enough to scroll, otherwise ending at 0 would prove nothing.
    tab.list()->verticalScrollBar()->setValue(tab.list()->verticalScrollBar()->maximum());
    ASSERT_GT(tab.list()->verticalScrollBar()->value(), 0);
    // The log is full, so its size stays at 100. The tab cannot notice a new entry by a changed
    // count.
    controller_->addLog(LogLevel::warning, QStringLiteral("newest"));
    EXPECT_EQ(controller_->logs().size(), 100);
    EXPECT_EQ(tab.shownEntries().first().message, "newest");
    EXPECT_EQ(tab.list()->verticalScrollBar()->value(), 0);

    // Filters narrow the list and do not scroll.
    tab.filterField()->setText(QStringLiteral("LINE 14"));
    EXPECT_EQ(tab.shownEntries().size(), 10);
    tab.levelPicker()->setCurrentIndex(tab.levelPicker()->findText("WARN"));
    // Text and level must both match. The one warning is "newest", which does not contain the
    // text.
    EXPECT_TRUE(tab.shownEntries().isEmpty());
    // The label counts the whole log and not the rows left by the filters.
    EXPECT_EQ(tab.countLabel()->text(), "100 entries");
    tab.filterField()->clear();
    // The level filter is still on after the text is cleared, leaving the warning alone. It is
    // therefore row 0, the row copied next.
    ASSERT_EQ(tab.shownEntries().size(), 1);
    tab.copyRow(0);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(copies[0].endsWith("] WARN newest")) << copies[0].toStdString();
    EXPECT_TRUE(tab.toast()->isVisible());

    tab.exportButton()->click();
    ASSERT_NE(chooser, nullptr);
    // The test does not create the "out" folder, so the export has to make it before writing.
    EXPECT_TRUE(QFile::exists(folder_.path() + "/out/d.json"));
    EXPECT_TRUE(controller_->logs().last().message.startsWith("Diagnostics exported: "));
}

// Looks at how the list changes and not just at what it shows: single rows come and go, the others
// keep their item objects, and the model is not reset.
TEST_F(TabWidgetTest, LogTabAddsAndDropsSingleRowsAndCatchesUpWhenShown) {
    controller_->setMaxLogEntries(100);
    for (int i = 0; i < 150; ++i) controller_->addLog(LogLevel::info, QStringLiteral("line %1").arg(i));
    LogTab tab(controller_.get(), [](const QString&) {});
    tab.resize(600, 300);
    tab.show();
    QTreeWidget* list = tab.list();
    const auto rowTexts = [&] {
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(LogTab::messageColumn);
        return texts;
    };
    // What the list should show, worked out from the controller's log with the tab's own filter
    // text and level, so it stays right as the filter changes below.
    const auto expectedTexts = [&] {
        QStringList texts;
        for (const auto& e : filteredLogs(controller_->logs(), tab.filterField()->text(), tab.selectedLevel()))
            texts << e.message;
        return texts;
    };
    ASSERT_EQ(list->topLevelItemCount(), 100);
    QList<QTreeWidgetItem*> before;
    for (int i = 0; i < 100; ++i) before << list->topLevelItem(i);
    // Attached after the first fill, so they count only the changes made from here on.
    QSignalSpy inserted(list->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(list->model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(list->model(), &QAbstractItemModel::modelReset);

    // At the cap: the new entry's row on top, the oldest row gone, every
    // other row the same object as before.
    controller_->addLog(LogLevel::warning, QStringLiteral("newest"));
    ASSERT_EQ(list->topLevelItemCount(), 100);
    EXPECT_EQ(list->topLevelItem(0)->text(LogTab::messageColumn), "newest");
    for (int i = 0; i < 99; ++i) ASSERT_EQ(list->topLevelItem(i + 1), before[i]) << i;
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(rowTexts(), expectedTexts());

    // Under a filter an entry that does not pass adds no row, while the cap
    // still takes the oldest listed one.
    tab.filterField()->setText(QStringLiteral("line 5"));
    ASSERT_EQ(rowTexts(), expectedTexts());
    ASSERT_EQ(list->topLevelItemCount(), 9);  // line 51 to line 59
    inserted.clear();
    removed.clear();
    controller_->addLog(LogLevel::info, QStringLiteral("other"));
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(rowTexts(), expectedTexts());

    // A hidden tab leaves its rows alone until it is shown again.
    tab.hide();
    inserted.clear();
    removed.clear();
    for (int i = 0; i < 5; ++i) controller_->addLog(LogLevel::info, QStringLiteral("line 5 while hidden %1").arg(i));
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    tab.show();
    EXPECT_EQ(rowTexts(), expectedTexts());
    EXPECT_EQ(rowTexts().first(), "line 5 while hidden 4");
    EXPECT_EQ(tab.countLabel()->text(), "100 entries");

    // A cleared log is listed anew.
    controller_->clearLog();
    tab.filterField()->clear();
    EXPECT_EQ(rowTexts(), QStringList{"Log cleared"});
}

// First checks shownLines() on its own against a table, then against a full text layout, and last
// the row height in a real list.
TEST_F(TabWidgetTest, LogMessagesShowAtMostTwoLines) {
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    // The width is 24 times the letter x in the font in use, so the cases do not depend on which
    // font that is. The 35 characters of `words` need two such lines, and six copies need far
    // more.
    const int width = metrics.horizontalAdvance(QString(24, QLatin1Char('x')));
    const QString words = QStringLiteral("alpha beta gamma delta epsilon zeta");
    const QString longWords = (words + QLatin1Char(' ')).repeated(6);
    // An empty message still gives one line. Reaching two lines does not mean being cut:
    // "one\ntwo" fits, and only a third line or leftover text brings the ellipsis.
    const struct {
        QString message;
        int lines;
        bool cut;
    } cases[] = {
        {QStringLiteral("short"), 1, false},
        {QString(), 1, false},
        {words, 2, false},                          // wraps once
        {longWords, 2, true},                       // wraps, then is cut
        {QString(200, QLatin1Char('y')), 2, true},  // no spaces: wraps anywhere
        {QStringLiteral("one\ntwo"), 2, false},
        {QStringLiteral("one\ntwo\nthree"), 2, true},
        {QStringLiteral("one\u2028two\u2028three"), 2, true},  // line breaks as a list shows them
        {QStringLiteral("one\n") + longWords, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.left(40).toStdString());
        const QStringList lines = LogMessageDelegate::shownLines(c.message, font, width);
        ASSERT_EQ(lines.size(), c.lines) << lines.join(" | ").toStdString();
        // U+2026, the ellipsis, ends the last line exactly when something was left out.
        EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), c.cut) << lines.join(" | ").toStdString();
        for (const QString& line : lines) {
            // The ellipsis is measured with the line, so room has to be made for it within the
            // width.
            EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
            // A break left in a line would push what follows it out of the line.
            EXPECT_FALSE(line.contains(QChar::LineSeparator) || line.contains(QLatin1Char('\n'))) << line.toStdString();
        }
        // For an uncut message the lines put together again must give the whole text, so nothing
        // is lost where it wraps.
        if (!c.cut && !c.message.contains(QLatin1Char('\n'))) {
            EXPECT_EQ(lines.join(QLatin1Char(' ')).simplified(), c.message.simplified());
        }
    }

    // A long paragraph shows the same lines as when the whole of it is laid
    // out, however many characters a line holds (marks take no width).
    const auto wholeLines = [&](const QString& paragraph) {
        // The reference for long paragraphs: Qt lays out the full text, breaking between words
        // where possible and inside a word otherwise.
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QStringList lines;
        // createLine() returns an invalid line when the text is used up, which ends the loop.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width has to be set before the line's start and length are read, because it
            // decides how much text the line takes.
            line.setLineWidth(width);
            QString text = paragraph.mid(line.textStart(), line.textLength());
            while (text.endsWith(QLatin1Char(' '))) text.chop(1);
            lines << text;
        }
        layout.endLayout();
        return lines;
    };
    // One letter with seven combining marks: eight characters that take the width of one. A line
    // can then hold about eight times as many characters as its width suggests, so guessing from a
    // character count would lay out too little text.
    const QString marked = QStringLiteral("a\u0301\u0302\u0303\u0304\u0305\u0306\u0307");
    for (const QString& paragraph : {(marked + marked + QLatin1Char(' ')).repeated(60), marked.repeated(150),
                                     (QStringLiteral("word ") + marked.repeated(3) + QLatin1Char(' ')).repeated(30)}) {
        const QStringList whole = wholeLines(paragraph);
        // With more than two full lines the result has to be cut, which the ellipsis check below
        // relies on.
        ASSERT_GT(whole.size(), 2);
        const QStringList lines = LogMessageDelegate::shownLines(paragraph, font, width);
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0], whole[0]);
        ASSERT_TRUE(lines[1].endsWith(QChar(0x2026)));
        // Without its ellipsis, the second line must be the beginning of the full layout's second
        // line. It may be shorter, as the ellipsis needs space.
        EXPECT_TRUE(whole[1].startsWith(lines[1].chopped(1))) << lines[1].size() << " of " << whole[1].size();
    }

    // In the list a long single-line message makes its row two lines tall.
    controller_->addLog(LogLevel::info, QStringLiteral("short"));
    // Added last and so listed first: row 0 is the long message and row 1 the short one.
    controller_->addLog(LogLevel::info, longWords);
    LogTab tab(controller_.get(), [](const QString&) {});
    tab.resize(500, 300);
    tab.show();
    // Lets pending layout work finish before the row rectangles are read.
    QCoreApplication::processEvents();
    const QRect longRow = tab.list()->visualItemRect(tab.list()->topLevelItem(0));
    const QRect shortRow = tab.list()->visualItemRect(tab.list()->topLevelItem(1));
    // Asks for three quarters of a line more and not a full one, since row heights need not grow
    // by exactly one line spacing. With a spacing of 16 the long row must be at least 12 taller.
    EXPECT_GE(longRow.height(), shortRow.height() + tab.list()->fontMetrics().lineSpacing() * 3 / 4);
}

// Unlike the log tab, this card lists its five entries with the newest at the bottom, so row 4 is
// the latest.
TEST_F(TabWidgetTest, RecentLogsCardCatchesUpWithEntriesAddedWhileHidden) {
    QStringList copies;
    RecentLogsCard card(controller_.get(), {}, [&](const QString& t) { copies << t; });
    card.show();
    controller_->addLog(LogLevel::info, QStringLiteral("seen"));
    card.hide();
    // Seven entries for five rows: "seen", "hidden 0" and "hidden 1" must drop out, leaving
    // "hidden 2" in row 0 and "hidden 6" in row 4.
    for (int i = 0; i < 7; ++i) controller_->addLog(LogLevel::warning, QStringLiteral("hidden %1").arg(i));
    // Asked while hidden, and once shown again: the last five, oldest first.
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown);
        card.setVisible(shown);
        EXPECT_EQ(card.rowCount(), 5);
        copies.clear();
        card.copyRow(0);
        card.copyRow(4);
        ASSERT_EQ(copies.size(), 2);
        EXPECT_TRUE(copies[0].endsWith("] WARN hidden 2")) << copies[0].toStdString();
        EXPECT_TRUE(copies[1].endsWith("] WARN hidden 6")) << copies[1].toStdString();
    }
    // Now the card is visible, so a single new entry has to reach the bottom row by itself.
    controller_->addLog(LogLevel::error, QStringLiteral("shown"));
    copies.clear();
    card.copyRow(4);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(copies[0].endsWith("] ERROR shown")) << copies[0].toStdString();
}

// Checks the order of the two remedies: the font shrinks first, down to its lower limit, and the
// text is cut only when that is not enough.
TEST_F(TabWidgetTest, TileValuesShrinkToSevenTenthsBeforeTheyAreCut) {
    QFont font = QApplication::font();
    font.setPointSizeF(20);
    const QString text = QStringLiteral("1080p60 HEVC");
    const qreal full = QFontMetricsF(font).horizontalAdvance(text);
    // Widths as shares of what the text needs at 20 points. At 0.85 and 0.72 a smaller font is
    // enough, since both lie above the limit of 0.7. At 0.4 even 14 points is too wide, so the
    // text is cut as well.
    const struct {
        qreal widthShare;
        bool smaller;
        bool cut;
    } cases[] = {{1.2, false, false}, {1.0, false, false}, {0.85, true, false}, {0.72, true, false}, {0.4, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.widthShare);
        // Rounded up, because with a share of 1.0 a truncated width would be slightly too narrow
        // and make the font shrink.
        const int width = static_cast<int>(std::ceil(full * c.widthShare));
        const auto fit = ShrinkToFitLabel::fit(text, font, width);
        EXPECT_EQ(fit.font.pointSizeF() < 20, c.smaller) << fit.font.pointSizeF();
        // The small allowance covers rounding in the font size.
        EXPECT_GE(fit.font.pointSizeF(), 20 * ShrinkToFitLabel::minimumScale - 0.01);
        EXPECT_EQ(fit.text != text, c.cut) << fit.text.toStdString();
        if (c.cut) {
            EXPECT_TRUE(fit.text.endsWith(QChar(0x2026)));
        }
        EXPECT_LE(QFontMetricsF(fit.font).horizontalAdvance(fit.text), width);
    }
}

// Follows the figures through a start and a stop, then the log card's callbacks and the connection
// list.
TEST_F(TabWidgetTest, OverviewAndConnectionsShowTheControllerFigures) {
    int selected = -1;
    QStringList copies;
    OverviewTab overview(
        controller_.get(), nullptr, [&](int tab) { selected = tab; }, [&](const QString& t) { copies << t; });
    EXPECT_EQ(overview.statusCard()->titleText(), "Stopped");
    // isHidden() tells whether the card itself was hidden, which works here although the overview
    // is not shown; isVisible() would be false in both states.
    EXPECT_TRUE(overview.sessionSummaryCard()->isHidden());
    auto summary = std::make_shared<HostPerformanceSummary>();
    summary->durationSeconds = 125;
    controller_->setPerformanceSummary(summary);
    EXPECT_FALSE(overview.sessionSummaryCard()->isHidden());
    // While stopped the figure is a dash, meaning there is no value; once listening it becomes a
    // real 0%.
    EXPECT_EQ(overview.statsGrid()->cards()[5]->valueText(), QStringLiteral("\u2014"));
    controller_->startListening();
    EXPECT_EQ(overview.statusCard()->subtitleText(), "Port 8484");
    EXPECT_EQ(overview.statsGrid()->cards()[5]->valueText(), "0%");
    controller_->stopListening();

    controller_->addLog(LogLevel::error, QStringLiteral("boom"));
    overview.recentLogsCard()->viewAllButton()->click();
    // The card passes on the index of the tab to open and leaves the switching to the callback.
    EXPECT_EQ(selected, 3);
    // Starting and stopping may add entries of their own, so the expected count comes from the
    // log, limited to the card's five rows.
    EXPECT_EQ(overview.recentLogsCard()->rowCount(), std::min<int>(5, static_cast<int>(controller_->logs().size())));
    // The last row is the newest entry, "boom", however many entries came before it.
    overview.recentLogsCard()->copyRow(overview.recentLogsCard()->rowCount() - 1);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(copies[0].endsWith("] ERROR boom"));

    ConnectionsTab connections(controller_.get());
    const auto items = connections.shownItems();
    // The items are read as value first and label second, and they are there with nothing
    // connected, as zeros.
    ASSERT_EQ(items.size(), 11);
    EXPECT_EQ(items[0], qMakePair(QStringLiteral("0"), QStringLiteral("Current Connection")));
    EXPECT_EQ(items[6], qMakePair(QStringLiteral("0 bps"), QStringLiteral("Audio Bitrate")));
}

// Changes made in the store must show up in the tab, and clicks in the tab must reach the store.
TEST_F(TabWidgetTest, TrustedDevicesCountsBlocksAndRemoves) {
    auto store = controller_->trustStore();
    TrustedDevicesTab tab(store);
    EXPECT_EQ(tab.countLabel()->text(), "0 devices");
    EXPECT_TRUE(tab.showsEmptyState());
    // Longer than 24 characters, so the row shows the first 24 and "...". The second device's
    // fingerprint has exactly 24 and is shown whole.
    store->addDevice(QStringLiteral("Pixel"), QStringLiteral("AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66"));
    EXPECT_EQ(tab.countLabel()->text(), "1 device");
    EXPECT_FALSE(tab.showsEmptyState());
    store->addDevice(QStringLiteral("Tab"), QStringLiteral("0123456789ABCDEF01234567"));
    EXPECT_EQ(tab.countLabel()->text(), "2 devices");
    auto rows = tab.rows();
    ASSERT_EQ(rows.size(), 2);
    QStringList shown;
    for (auto* row : rows) shown << row->fingerprintLabel()->text();
    EXPECT_TRUE(shown.contains("AA:BB:CC:DD:EE:FF:00:11:...")) << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.contains("0123456789ABCDEF01234567"));

    // Found by its text, because the test does not rely on the order in which the rows are listed.
    auto* pixel = rows[shown.indexOf("AA:BB:CC:DD:EE:FF:00:11:...")];
    EXPECT_EQ(pixel->blockButton()->text(), "Block");
    pixel->blockButton()->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(store->devices().size(), 2);
    bool blocked = false;
    for (const auto& d : store->devices()) blocked |= d.name == "Pixel" && d.blocked;
    EXPECT_TRUE(blocked);
    // The rows are fetched again after the change, since the tab may have built new row widgets
    // and the old pointers may no longer be good.
    rows = tab.rows();
    for (auto* row : rows) {
        if (row->fingerprintLabel()->text().startsWith("AA:")) {
            EXPECT_EQ(row->blockButton()->text(), "Unblock");
            const auto actions = row->contextActions();
            // The context menu has to follow the blocked state just as the button does; its first
            // action is blocking and its second removing.
            EXPECT_EQ(actions[0]->text(), "Unblock");
            actions[1]->trigger();  // Remove through the context menu
        }
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(tab.countLabel()->text(), "1 device");
    // The second device goes by the row's own button, so both ways of removing are covered, and
    // the empty state returns with the last one.
    tab.rows().first()->removeButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(tab.countLabel()->text(), "0 devices");
    EXPECT_TRUE(tab.showsEmptyState());
    EXPECT_EQ(lastConnectedText(std::nullopt), "Never connected");
}

// In a narrow tab a long name must wrap or give way, and not push the Block and Remove buttons out
// of view.
TEST_F(TabWidgetTest, TrustedDeviceRowsFitTheListWhateverTheNameLength) {
    auto store = controller_->trustStore();
    // The longest names the store keeps: 64 characters with spaces, and 64
    // wide characters.
    const QString longName = QStringLiteral("Alexander's Pixel Tablet in the upstairs studio (shared family!)");
    // A Hangul syllable repeated without spaces: wide characters and no word boundary to wrap at.
    const QString wideName = QString(64, QChar(0xD55C));
    store->addDevice(QStringLiteral("Pixel"), QStringLiteral("AA:BB"));
    store->addDevice(longName, QStringLiteral("CC:DD"));
    store->addDevice(wideName, QStringLiteral("EE:FF"));
    TrustedDevicesTab tab(store);
    tab.resize(480, 400);
    tab.show();
    QCoreApplication::processEvents();

    QWidget* viewport = tab.list()->viewport();
    // A maximum of 0 means there is nothing to scroll to sideways, so no row is wider than the
    // list.
    EXPECT_EQ(tab.list()->horizontalScrollBar()->maximum(), 0);
    const auto rows = tab.rows();
    ASSERT_EQ(rows.size(), 3);
    for (auto* row : rows) {
        const QString name = row->nameLabel()->text();
        for (QWidget* button :
             {static_cast<QWidget*>(row->blockButton()), static_cast<QWidget*>(row->removeButton())}) {
            // The button's corner is converted to viewport coordinates, so the check covers the
            // offsets of the row and of the layouts around the button.
            const QRect inViewport(button->mapTo(viewport, QPoint(0, 0)), button->size());
            EXPECT_TRUE(viewport->rect().contains(inViewport))
                << name.toStdString() << ": button at " << inViewport.x() << "+" << inViewport.width() << " of "
                << viewport->width();
        }
        // The row is tall enough for its wrapped name.
        EXPECT_GE(row->height(), row->heightForWidth(row->width())) << name.toStdString();
        // More than one and a half line heights means at least two lines. This is asked only of
        // the name with spaces, where wrapping between words is possible.
        if (name == longName) {
            EXPECT_GT(row->nameLabel()->height(), row->nameLabel()->fontMetrics().height() * 3 / 2);
        }
    }
}

namespace {

// The translation source next to this test's source (the compiler may name
// this file relative to the build folder).
QString translationSource() {
    const QString self = QStringLiteral(__FILE__);
    // A relative path is taken to start two levels above the folder of the test program.
    const QString base =
        QFileInfo(self).isAbsolute() ? self : QCoreApplication::applicationDirPath() + QStringLiteral("/../../") + self;
    return QDir::cleanPath(QFileInfo(base).absolutePath() +
                           QStringLiteral("/../../../src/DidadivuApp/ui/translations/didadivu_ko.ts"));
}

// `type` is the attribute of the translation element, which Qt's tools use for states such as
// "unfinished"; a finished entry has none.
struct TsMessage {
    QString context, source, translation, type;
};

// Reads the file as a stream and adds an entry at each closing message tag. A file that cannot be
// opened gives an empty list, which the test's size check then reports together with the path.
QList<TsMessage> readTs(const QString& path) {
    QFile file(path);
    QList<TsMessage> out;
    if (!file.open(QIODevice::ReadOnly)) return out;
    QXmlStreamReader xml(&file);
    QString context;
    TsMessage current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            if (xml.isEndElement() && xml.name() == QLatin1String("message")) out.append(current);
            continue;
        }
        if (xml.name() == QLatin1String("name")) {
            // A context's name comes before its messages, so it is remembered and copied into each
            // one that follows.
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            // Starts from empty fields, so a message without a translation cannot keep the text of
            // the one before.
            current = TsMessage{context, {}, {}, {}};
        } else if (xml.name() == QLatin1String("source")) {
            current.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            // The attribute is read first, because readElementText() moves the reader past this
            // start tag to the closing one.
            current.type = xml.attributes().value(QLatin1String("type")).toString();
            current.translation = xml.readElementText();
        }
    }
    return out;
}

}  // namespace

TEST(KoreanTranslation, EveryEntryIsTranslatedWithTheSamePlaceholders) {
    const auto messages = readTs(translationSource());
    // Without a lower limit, a missing or unreadable file would leave the loop below with nothing
    // to check and the test would pass.
    ASSERT_GT(messages.size(), 80) << translationSource().toStdString();
    const QRegularExpression placeholder(QStringLiteral("%(\\d+|n)"));
    // Sorted, because a translation may put its placeholders in another order. Repeats are kept,
    // so a text with %1 twice needs it twice in the translation too.
    const auto placeholders = [&](const QString& text) {
        QStringList found;
        for (auto it = placeholder.globalMatch(text); it.hasNext();) found << it.next().captured(0);
        found.sort();
        return found;
    };
    for (const auto& m : messages) {
        const std::string where = (m.context + " / " + m.source).toStdString();
        EXPECT_FALSE(m.translation.isEmpty()) << where;
        EXPECT_TRUE(m.type.isEmpty()) << where;
        EXPECT_EQ(placeholders(m.translation), placeholders(m.source)) << where;
    }
}

// The widgets are built before the switch, so the Korean text can only come from updating them in
// place.
TEST_F(TabWidgetTest, ALiveSwitchRetranslatesTheTabs) {
    OverviewTab overview(controller_.get(), nullptr, {});
    SettingsSheet sheet(controller_.get());
    TrustedDevicesTab devices(controller_->trustStore());
    EXPECT_EQ(overview.statusCard()->findChildren<QLabel*>().first()->text().isEmpty(), false);
    EXPECT_EQ(overview.statusCard()->titleText(), "Stopped");
    InterfaceTranslator translator;
    ASSERT_TRUE(translator.apply(QStringLiteral("ko")));
    // Gives the widgets a chance to handle the language change before their texts are read.
    QCoreApplication::processEvents();
    // Collects the text of each label below a widget, so a check does not depend on where in the
    // layout the label sits.
    const auto labelTexts = [](QWidget* w) {
        QStringList texts;
        for (auto* label : w->findChildren<QLabel*>()) texts << label->text();
        return texts;
    };
    EXPECT_TRUE(labelTexts(&overview).contains(QStringLiteral("중지됨")));
    EXPECT_TRUE(labelTexts(&overview).contains(QStringLiteral("시작을 눌러 시작하세요")));
    EXPECT_EQ(sheet.doneButton()->text(), QStringLiteral("완료"));
    // Entries inside a picker have to be translated again as well, not just plain labels.
    EXPECT_EQ(sheet.sections()->languagePicker()->itemText(0), QStringLiteral("시스템 설정 따르기"));
    // This text contains a number, so it has to be put together anew from the count and the new
    // language.
    EXPECT_EQ(devices.countLabel()->text(), QStringLiteral("기기 0대"));
    // Going back to English shows that the texts are made again on each switch and do not get
    // stuck after the first.
    translator.apply(QStringLiteral("en"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(labelTexts(&overview).contains(QStringLiteral("Stopped")));
    EXPECT_EQ(devices.countLabel()->text(), QStringLiteral("0 devices"));
}
