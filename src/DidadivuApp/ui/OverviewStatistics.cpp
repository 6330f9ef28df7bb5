/*
 * Fills the statistics, last-session and certificate cards of the overview. Constructors build the
 * labels once and end with refresh(), which reads the current values again and rewrites texts and
 * visibility, so a signal needs to say just that something changed. StatsGrid and CertificateCard
 * read from the HostController they are given and use the pointer unchecked, so it must not be
 * null. SessionSummaryCard has no controller: it shows the copy last passed to setSummary().
 * Turning numbers into text is left to the View functions.
 */
#include "DidadivuApp/ui/OverviewStatistics.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/ui/Card.h"
#include "DidadivuApp/ui/ShrinkToFitLabel.h"

namespace DidadivuApp {

using Diagnostics::HostPerformanceSummary;
using View::formatDuration;
using View::StatsGridInputs;
using View::StatTile;
using View::summaryColumns;

StatCard::StatCard(QWidget* parent) : QWidget(parent) {
    auto* content = new QWidget;
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The value shrinks to 0.7 of its size before it is cut.
    value_ = new ShrinkToFitLabel;
    value_->setFont(TabStyle::title(this, 1.3));
    value_->setAlignment(Qt::AlignCenter);
    title_ = TabStyle::plainLabel();
    title_->setFont(TabStyle::caption(this));
    title_->setAlignment(Qt::AlignCenter);
    TabStyle::setTextColor(title_, TabStyle::secondaryText(this));
    column->addWidget(value_);
    column->addWidget(title_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content));
    // An explicit minimum replaces the one the layout would work out from the labels. A narrow
    // window can then squeeze the card below its text width, which is when the value label has to
    // shrink.
    setMinimumWidth(10);
}

// The icon name is not drawn here. It becomes the object name, so the name follows the tile the
// card currently shows and changes with it.
void StatCard::setTile(const StatTile& tile) {
    value_->setText(tile.value);
    title_->setText(tile.title);
    setObjectName(tile.icon);
}

QString StatCard::valueText() const { return value_->text(); }
QString StatCard::titleText() const { return title_->text(); }

StatsGrid::StatsGrid(HostController* controller, QWidget* parent) : RefreshingWidget(parent), controller_(controller) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(16);
    for (int i = 0; i < 7; ++i) {
        auto* card = new StatCard;
        cards_.append(card);
        // Fills row by row: card 3 lands in row 0, column 3, and card 5 in row 1, column 1. The
        // last cell of the second row stays empty.
        grid->addWidget(card, i / 4, i % 4);
    }
    // Equal stretch shares the spare width evenly, so a value growing longer does not by itself
    // claim more of it for its column.
    for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);

    // A generic lambda, because the signals may have different argument types. refresh() takes no
    // arguments, so Qt drops whatever a signal carries and the grid reads the controller instead.
    const auto follow = [this](auto signal) { connect(controller_, signal, this, &StatsGrid::refresh); };
    follow(&HostController::currentConnectionActiveChanged);
    follow(&HostController::statisticsChanged);
    follow(&HostController::liveQualityChanged);
    follow(&HostController::settingsChanged);
    follow(&HostController::isListeningChanged);
    refresh();
}

void StatsGrid::refresh() {
    StatsGridInputs in;
    in.currentConnectionActive = controller_->currentConnectionActive();
    const auto& statistics = controller_->statistics();
    // A measurement that has not arrived counts as 0 here, so from this field alone statTiles()
    // cannot tell it from a measured zero. The bitrate, CPU and memory values below work the same
    // way.
    in.videoFramesPerSecond = statistics.fps.value_or(0);
    in.videoBitrateBps = statistics.videoBitrateBps.value_or(0);
    in.liveQuality = controller_->liveQuality();
    in.storedVideoMode = controller_->settings().videoModeRaw();
    in.inputLatency = Diagnostics::InputLatencyStats::of(statistics);
    in.isListening = controller_->isListening();
    in.latestHostCpuPercent = statistics.hostCpuPercent.value_or(0);
    in.latestHostMemMB = statistics.hostMemMB.value_or(0);
    const auto tiles = statTiles(in);
    // Tiles are matched to cards by position, so the order statTiles() returns is the order on
    // screen. The double bound keeps a length mismatch from reading past either list; a card
    // without a tile keeps its earlier text.
    for (int i = 0; i < cards_.size() && i < tiles.size(); ++i) cards_[i]->setTile(tiles[i]);
}

SessionSummaryCard::SessionSummaryCard(QWidget* parent) : RefreshingWidget(parent) {
    auto* content = new QWidget;
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    heading_ = TabStyle::plainLabel();
    heading_->setFont(TabStyle::title(this, 1.0));
    duration_ = TabStyle::plainLabel();
    duration_->setFont(TabStyle::caption(this));
    TabStyle::setTextColor(duration_, TabStyle::secondaryText(this));
    header->addWidget(heading_);
    header->addStretch(1);
    header->addWidget(duration_);
    column->addLayout(header);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    // One pass makes one column of title, value and peak. The three lists grow together, so the
    // same index in each belongs to the same column, which refresh() relies on.
    for (int i = 0; i < 5; ++i) {
        auto* stat = new QVBoxLayout;
        stat->setSpacing(4);
        auto* title = TabStyle::plainLabel();
        title->setFont(TabStyle::caption2(this));
        TabStyle::setTextColor(title, TabStyle::secondaryText(this));
        auto* value = TabStyle::plainLabel();
        QFont valueFont = TabStyle::monospaced(this, 0.85);
        valueFont.setWeight(QFont::Medium);
        value->setFont(valueFont);
        auto* peak = TabStyle::plainLabel();
        peak->setFont(TabStyle::monospaced(this, 0.78));
        TabStyle::setTextColor(peak, TabStyle::tertiaryText(this));
        for (auto* label : {title, value, peak}) {
            label->setAlignment(Qt::AlignCenter);
            stat->addWidget(label);
        }
        // Takes up the spare height, so title and value stay at the top and line up with the
        // neighbouring columns when this column's peak is hidden.
        stat->addStretch(1);
        titles_.append(title);
        values_.append(value);
        peaks_.append(peak);
        row->addLayout(stat, 1);
    }
    column->addLayout(row);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content));
    refresh();
}

// Keeps its own copy, so a later refresh() can rebuild the texts without the caller's object.
void SessionSummaryCard::setSummary(const HostPerformanceSummary& summary) {
    summary_ = summary;
    refresh();
}

void SessionSummaryCard::refresh() {
    heading_->setText(tr("Last Session"));
    duration_->setText(formatDuration(summary_.durationSeconds));
    const auto columns = summaryColumns(summary_);
    for (int i = 0; i < columns.size() && i < titles_.size(); ++i) {
        titles_[i]->setText(columns[i].title);
        values_[i]->setText(columns[i].value);
        // A column without a peak hides that label and clears its text; the optional is read only
        // when it holds a value. The space after "peak" is part of the translated string, so a
        // translation has to bring its own.
        peaks_[i]->setVisible(columns[i].peak.has_value());
        peaks_[i]->setText(columns[i].peak ? tr("peak ") + *columns[i].peak : QString());
    }
}

CertificateCard::CertificateCard(HostController* controller, QWidget* parent)
    : RefreshingWidget(parent), controller_(controller) {
    auto* content = new QWidget;
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    rotate_ = new QPushButton;
    rotate_->setFlat(true);
    rotate_->setFont(TabStyle::caption(this));
    heading_ = addCardHeader(column, rotate_, this);
    fingerprint_ = new WrappingTextView(0);
    fingerprint_->setFont(TabStyle::monospaced(this, 0.85));
    TabStyle::setTextColor(fingerprint_, TabStyle::secondaryText(this));
    none_ = TabStyle::plainLabel();
    none_->setFont(TabStyle::caption(this));
    TabStyle::setTextColor(none_, TabStyle::secondaryText(this));
    column->addWidget(fingerprint_);
    column->addWidget(none_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content));

    // The controller is the connection's context, so Qt drops the connection when the controller
    // is destroyed. A click rotates at once, with no question asked here, and does not update the
    // card itself; the new text comes in through fingerprintChanged.
    connect(rotate_, &QPushButton::clicked, controller_, [this] { controller_->rotateCertificate(); });
    connect(controller_, &HostController::fingerprintChanged, this, &CertificateCard::refresh);
    refresh();
}

// The fingerprint is read once and decides both visibilities, so exactly one of the fingerprint
// view and the "No certificate" label is enabled for display.
void CertificateCard::refresh() {
    heading_->setText(tr("Certificate"));
    rotate_->setText(tr("Rotate"));
    const QString fingerprint = controller_->fingerprint();
    fingerprint_->setVisible(!fingerprint.isEmpty());
    fingerprint_->setText(fingerprint);
    none_->setVisible(fingerprint.isEmpty());
    none_->setText(tr("No certificate"));
}

}  // namespace DidadivuApp
