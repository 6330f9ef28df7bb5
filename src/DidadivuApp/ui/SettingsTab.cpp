/*
 * Shows the settings page with a version card placed among its sections. The card follows the
 * updater: its change signal calls refresh(), which decides whether the button and the note are
 * usable, and a click starts the check. The tab sets just its own heading and group title in
 * retranslate(); a language change reaches the card separately through Qt's event propagation to
 * child widgets. The updater may be null, and the card then stays in its disabled form.
 */
#include "DidadivuApp/ui/SettingsTab.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "DidadivuApp/control/settings/SoftwareUpdater.h"
#include "DidadivuApp/ui/Card.h"
#include "DidadivuApp/ui/SettingsSections.h"

namespace DidadivuApp {

using Settings::SoftwareUpdater;

AppVersionCard::AppVersionCard(SoftwareUpdater* updater, QWidget* parent)
    : RefreshingWidget(parent), updater_(updater) {
    auto* content = new QWidget;
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* top = new QHBoxLayout;
    heading_ = TabStyle::plainLabel();
    heading_->setFont(TabStyle::headline(this));
    check_ = new QPushButton;
    check_->setFont(TabStyle::caption(this));
    top->addWidget(heading_);
    top->addStretch(1);
    top->addWidget(check_);
    column->addLayout(top);
    auto* versionRow = new QHBoxLayout;
    versionLabel_ = TabStyle::plainLabel();
    version_ = TabStyle::plainLabel();
    version_->setFont(TabStyle::monospaced(this, 1.0));
    TabStyle::setTextColor(version_, TabStyle::secondaryText(this));
    // Set once here and not in refresh(), because the version string does not pass through tr()
    // and so does not depend on the language.
    version_->setText(currentVersion());
    versionRow->addWidget(versionLabel_);
    versionRow->addStretch(1);
    versionRow->addWidget(version_);
    column->addLayout(versionRow);
    note_ = TabStyle::plainLabel();
    note_->setWordWrap(true);
    note_->setFont(TabStyle::caption(this));
    TabStyle::setTextColor(note_, TabStyle::secondaryText(this));
    column->addWidget(note_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content));

    connect(check_, &QPushButton::clicked, this, [this] {
        // Asks the updater again at the click, because the button's enabled state is only as
        // recent as the last refresh().
        if (updater_ && updater_->canCheckForUpdates()) updater_->checkForUpdates();
    });
    // Connected before the first refresh(), so a later change of state updates the card. With a
    // null updater there is no signal to follow and refresh() leaves the button disabled.
    if (updater_) connect(updater_, &SoftwareUpdater::canCheckForUpdatesChanged, this, &AppVersionCard::refresh);
    refresh();
}

QString AppVersionCard::currentVersion() {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("dev") : version;
}

void AppVersionCard::refresh() {
    heading_->setText(tr("App"));
    check_->setText(tr("Check for Updates\u2026"));
    versionLabel_->setText(tr("Version"));
    note_->setText(tr("Updates are delivered automatically and installed in-app."));
    // A null updater counts as one that cannot check, so both cases share the same disabled button
    // and hidden note.
    const bool canCheck = updater_ && updater_->canCheckForUpdates();
    check_->setEnabled(canCheck);
    note_->setVisible(canCheck);
}

SettingsTab::SettingsTab(HostController* controller, SoftwareUpdater* updater, QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    heading_ = TabStyle::plainLabel();
    heading_->setFont(TabStyle::title(this, 1.4));
    layout->addWidget(heading_);
    sections_ = new SettingsSections(controller, SettingsSections::Arrangement::tab);
    appSection_ = new QGroupBox;
    auto* appRows = new QVBoxLayout(appSection_);
    version_ = new AppVersionCard(updater);
    appRows->addWidget(version_);
    // The section is handed over with its card already inside; appSection_ is kept so that
    // retranslate() can still set its title.
    sections_->insertSection(appSection_);
    layout->addWidget(sections_);
    setWidget(page);
    // Needs heading_ and appSection_ to exist, so it comes after both are built.
    retranslate();
}

void SettingsTab::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QScrollArea::changeEvent(event);
}

void SettingsTab::retranslate() {
    heading_->setText(tr("Settings"));
    appSection_->setTitle(tr("App"));
}

}  // namespace DidadivuApp
