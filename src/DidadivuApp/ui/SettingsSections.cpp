/*
 * Builds the settings rows once, in group boxes, and wires them both ways to the controller. A
 * user's change goes from the control straight to a controller setter; controller signals come
 * back through syncValues(), which re-reads the values with the controls' signals blocked, so that
 * an update is not written back. Captions are set apart from the structure, in refresh(), which
 * can run again for a new language and ends with syncValues(). The two number rows stay outside
 * that cycle and load themselves when shown.
 */
#include "DidadivuApp/ui/SettingsSections.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/ui/SettingsFields.h"

namespace DidadivuApp {

using Settings::AppLanguage;

namespace {

// The order is tied to refresh(), which captions the picker's items by index 0, 1 and 2; a change
// here needs the same change there.
const DidadivuApp::Settings::AppLanguage languages[] = {AppLanguage::system, AppLanguage::korean, AppLanguage::english};
// Order on screen only: for modes and codecs alike, the caption is added together with the value
// and later lookups go by item data, not by index.
const DidadivuMedia::VideoQualityMode modes[] = {DidadivuMedia::VideoQualityMode::p720p30,
                                                 DidadivuMedia::VideoQualityMode::p1080p30,
                                                 DidadivuMedia::VideoQualityMode::p1080p60};
const DidadivuMedia::VideoCodec codecs[] = {DidadivuMedia::VideoCodec::h264, DidadivuMedia::VideoCodec::hevc};

// A string_view need not end in a null byte, so the length is passed along.
QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Points `rows` at the new box's layout, so the constructor's following add calls land in the
// latest section. The box has no parent until it joins `layout_`, and no title until refresh().
QGroupBox* section(QVBoxLayout*& rows) {
    auto* box = new QGroupBox;
    rows = new QVBoxLayout(box);
    rows->setSpacing(8);
    return box;
}

// Label, flexible space, value.
QHBoxLayout* labelledRow(QLabel* label, QWidget* value) {
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addStretch(1);
    row->addWidget(value);
    return row;
}

QLabel* note(QWidget* reference) {
    auto* label = TabStyle::plainLabel();
    label->setWordWrap(true);
    label->setFont(TabStyle::caption(reference));
    TabStyle::setTextColor(label, TabStyle::secondaryText(reference));
    return label;
}

}  // namespace

// The order matters: widgets first, then the connects, and refresh() last, because it uses the
// widgets made before it. `controller` must not be null and must stay alive as long as the
// controls can be used, since only the bare pointer is kept.
SettingsSections::SettingsSections(HostController* controller, Arrangement arrangement, QWidget* parent)
    : RefreshingWidget(parent), controller_(controller), arrangement_(arrangement) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(16);
    QVBoxLayout* rows = nullptr;

    languageSection_ = section(rows);
    languageLabel_ = TabStyle::plainLabel();
    language_ = new QComboBox;
    // Added without text, which refresh() supplies; the enum value travels as item data, which the
    // handler and syncValues() work with.
    for (const auto language : languages) language_->addItem(QString(), static_cast<int>(language));
    rows->addLayout(labelledRow(languageLabel_, language_));

    networkSection_ = section(rows);
    port_ = new PortSettingsField(controller_);
    rows->addWidget(port_);
    currentPortLabel_ = TabStyle::plainLabel();
    currentPortValue_ = TabStyle::plainLabel();
    currentPortValue_->setFont(TabStyle::monospaced(this, 1.0));
    TabStyle::setTextColor(currentPortValue_, TabStyle::secondaryText(this));
    rows->addLayout(labelledRow(currentPortLabel_, currentPortValue_));
    // Made here for both arrangements but laid out once: right away for the tab, after the video
    // section for the sheet. The tab leaves `startupSection_` null, hence the checks on it further
    // down.
    autostart_ = new QCheckBox;
    if (arrangement_ == Arrangement::tab) rows->addWidget(autostart_);

    videoSection_ = section(rows);
    qualityLabel_ = TabStyle::plainLabel();
    quality_ = new QComboBox;
    for (const auto mode : modes) quality_->addItem(fromView(DidadivuMedia::displayName(mode)), static_cast<int>(mode));
    rows->addLayout(labelledRow(qualityLabel_, quality_));
    codecLabel_ = TabStyle::plainLabel();
    codec_ = new QComboBox;
    for (const auto codec : codecs)
        codec_->addItem(fromView(DidadivuMedia::displayName(codec)), static_cast<int>(codec));
    rows->addLayout(labelledRow(codecLabel_, codec_));
    codecNote_ = note(this);
    rows->addWidget(codecNote_);

    if (arrangement_ == Arrangement::sheet) {
        startupSection_ = section(rows);
        rows->addWidget(autostart_);
    }

    screensSection_ = section(rows);
    moveWindows_ = new QCheckBox;
    moveWindowsNote_ = note(this);
    rows->addWidget(moveWindows_);
    rows->addWidget(moveWindowsNote_);

    debugSection_ = section(rows);
    debugLogging_ = new QCheckBox;
    logSize_ = new MaxLogEntriesField(controller_);
    rows->addWidget(debugLogging_);
    rows->addWidget(logSize_);

    certificateSection_ = section(rows);
    fingerprintLabel_ = TabStyle::plainLabel();
    fingerprint_ = new WrappingTextView(0);
    fingerprint_->setFont(TabStyle::monospaced(this, 0.85));
    TabStyle::setTextColor(fingerprint_, TabStyle::secondaryText(this));
    auto* fingerprintRow = new QHBoxLayout;
    // Top alignment keeps the label level with the first line when the fingerprint wraps; the
    // stretch of 1 gives the text the remaining width.
    fingerprintRow->addWidget(fingerprintLabel_, 0, Qt::AlignTop);
    fingerprintRow->addWidget(fingerprint_, 1);
    rows->addLayout(fingerprintRow);
    rotate_ = new QPushButton;
    rows->addWidget(rotate_, 0, Qt::AlignLeft);

    // Kept in display order, top to bottom. For the sheet that is language, network, video,
    // startup, screens, debug, certificate.
    sections_ = {languageSection_, networkSection_, videoSection_};
    if (startupSection_) sections_.append(startupSection_);
    sections_ += {screensSection_, debugSection_, certificateSection_};
    for (auto* box : sections_) layout_->addWidget(box);
    layout_->addStretch(1);

    // activated fires for a user's choice, not for setCurrentIndex(), so loading a value does not
    // run the three picker handlers.
    connect(language_, &QComboBox::activated, this, [this](int index) {
        controller_->setAppLanguage(static_cast<AppLanguage>(language_->itemData(index).toInt()));
    });
    connect(quality_, &QComboBox::activated, this, [this](int index) {
        controller_->setVideoMode(static_cast<DidadivuMedia::VideoQualityMode>(quality_->itemData(index).toInt()));
    });
    connect(codec_, &QComboBox::activated, this, [this](int index) {
        controller_->setPreferredCodec(static_cast<DidadivuMedia::VideoCodec>(codec_->itemData(index).toInt()));
    });
    // toggled, unlike activated, also fires on setChecked(); without the blockers in syncValues(),
    // loading a value would store it again.
    connect(autostart_, &QCheckBox::toggled, this, [this](bool on) { controller_->setAutostart(on); });
    connect(moveWindows_, &QCheckBox::toggled, this,
            [this](bool on) { controller_->setMoveWindowsToVirtualDisplay(on); });
    connect(debugLogging_, &QCheckBox::toggled, this, [this](bool on) { controller_->setEnableDebugLogging(on); });
    connect(rotate_, &QPushButton::clicked, this, [this] { controller_->rotateCertificate(); });
    connect(controller_, &HostController::settingsChanged, this, &SettingsSections::syncValues);
    connect(controller_, &HostController::portChanged, this, &SettingsSections::syncValues);
    connect(controller_, &HostController::fingerprintChanged, this, &SettingsSections::syncValues);
    connect(controller_, &HostController::appLanguageChanged, this, &SettingsSections::syncValues);
    refresh();
}

// Both steps put the box first, so sections() keeps matching the screen; with two calls, the later
// box ends up on top. refresh() does not title it, so the caller has to.
void SettingsSections::insertSection(QGroupBox* box) {
    sections_.prepend(box);
    layout_->insertWidget(0, box);
}

void SettingsSections::refresh() {
    languageSection_->setTitle(tr("Language"));
    networkSection_->setTitle(tr("Network"));
    videoSection_->setTitle(tr("Video"));
    if (startupSection_) startupSection_->setTitle(tr("Startup"));
    screensSection_->setTitle(tr("Virtual Screens"));
    debugSection_->setTitle(tr("Debug"));
    certificateSection_->setTitle(tr("Certificate"));
    languageLabel_->setText(tr("Language"));
    language_->setItemText(0, tr("Follow system"));
    // Plain literals instead of tr(), so these two names read the same in every interface
    // language.
    language_->setItemText(1, QStringLiteral("\uD55C\uAD6D\uC5B4"));
    language_->setItemText(2, QStringLiteral("English"));
    currentPortLabel_->setText(tr("Current Port"));
    autostart_->setText(tr("Start listener on app launch"));
    qualityLabel_->setText(tr("Quality"));
    codecLabel_->setText(tr("Codec"));
    codecNote_->setText(tr("HEVC uses hardware encode when available and falls back to H.264."));
    moveWindows_->setText(tr("Carry open windows to the virtual screens"));
    moveWindowsNote_->setText(
        tr("When the client turns on Hide My Screen, Didadivu mirrors the physical layout with one virtual screen per "
           "monitor. Each window keeps its size and its place on the monitor it came from, and moves back when the "
           "session ends. Full-screen and minimised windows stay put \u2014 the remote user will not see them. Turn "
           "this off to leave your desktop untouched and start the remote session on an empty screen."));
    debugLogging_->setText(tr("Enable Debug Logging"));
    fingerprintLabel_->setText(tr("Fingerprint"));
    rotate_->setText(tr("Rotate Certificate"));
    syncValues();
}

void SettingsSections::syncValues() {
    const QSignalBlocker b1(language_), b2(quality_), b3(codec_), b4(autostart_), b5(moveWindows_), b6(debugLogging_);
    // findData() gives -1 for a value not in the list, and the picker then shows no selection.
    language_->setCurrentIndex(language_->findData(static_cast<int>(controller_->appLanguage())));
    quality_->setCurrentIndex(quality_->findData(static_cast<int>(controller_->settings().videoMode())));
    codec_->setCurrentIndex(codec_->findData(static_cast<int>(controller_->settings().preferredCodec())));
    autostart_->setChecked(controller_->settings().autostart());
    moveWindows_->setChecked(controller_->settings().moveWindowsToVirtualDisplay());
    debugLogging_->setChecked(controller_->settings().enableDebugLogging());
    // This is port(), not the defaultPort() edited in the row above, so the two numbers can
    // differ.
    currentPortValue_->setText(QString::number(controller_->port()));
    fingerprint_->setText(controller_->fingerprint());
}

}  // namespace DidadivuApp
