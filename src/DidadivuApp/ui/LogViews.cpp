/*
 * Shows the controller's log as a filterable list and as a short card of recent entries, and
 * copies an entry when its row is clicked. In LogTab, log and filter changes only set flags; sync
 * does the work when the tab is visible and either rebuilds the list or adds and drops single
 * rows. The list's rows, shown_ and shownSequences_ run in parallel, newest first, and must change
 * together. RecentLogsCard delays its work in the same way but refills a small set of reused row
 * widgets.
 */
#include "DidadivuApp/ui/LogViews.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/ui/Card.h"
#include "DidadivuApp/ui/DiagnosticsSaveDialog.h"
#include "DidadivuApp/ui/LogMessageDelegate.h"

namespace DidadivuApp {

using Diagnostics::BadgeColor;
using Diagnostics::LogEntry;
using Diagnostics::LogLevel;
using Diagnostics::LogListTracker;

namespace {

// The order here is the order in the level box, where these entries come after "All" and a
// separator.
const LogLevel pickerLevels[] = {LogLevel::info, LogLevel::warning, LogLevel::error, LogLevel::debug,
                                 LogLevel::success};

QLabel* badgeFor(LogLevel level, QWidget* reference) {
    auto* badge = TabStyle::plainLabel();
    QFont font = TabStyle::monospaced(reference, 0.77);
    font.setWeight(QFont::Medium);
    badge->setFont(font);
    badge->setText(rawValue(level));
    TabStyle::setTextColor(badge, levelColor(level));
    return badge;
}

// One clickable row of the recent-logs card.
class ClickableRow : public QWidget {
public:
    explicit ClickableRow(std::function<void()> onClick) : onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // A click counts on release and only inside the row, so pressing and then dragging away
    // cancels it.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_) onClick_();
    }

private:
    std::function<void()> onClick_;
};

}  // namespace

QColor levelColor(LogLevel level) {
    switch (level) {
    case LogLevel::info: return TabStyle::blue();
    case LogLevel::warning: return TabStyle::orange();
    case LogLevel::error: return TabStyle::red();
    case LogLevel::debug: return TabStyle::purple();
    case LogLevel::success: return TabStyle::green();
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer.
    return TabStyle::blue();
}

CopiedToast::CopiedToast(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    QFont f = TabStyle::caption(this);
    f.setWeight(QFont::DemiBold);
    setFont(f);
    setStyleSheet(
        QStringLiteral("QLabel { color: white; background: rgba(0,0,0,199); border-radius: 8px; padding: 6px 10px; }"));
    // The toast lies over other widgets; clicks go through it to whatever is underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    retranslate();
    hide();
}

void CopiedToast::retranslate() {
    setText(tr("Copied"));
    adjustSize();
}

void CopiedToast::showToast() {
    retranslate();
    show();
    // The toast shares its parent with other widgets, so it is brought to the top of them each
    // time.
    raise();
    // The timer has the toast as its context, so it does not fire into a toast that has been
    // destroyed.
    QTimer::singleShot(visibleMs, this, [this] { hide(); });
}

void CopiedToast::place(int margin) {
    // The size is settled first because the position depends on it: in a parent 400 wide, a toast
    // 70 wide with a margin of 12 goes to x = 318.
    adjustSize();
    if (parentWidget()) move(parentWidget()->width() - width() - margin, margin);
}

LogTab::LogTab(HostController* controller, CopyTextFunction copyText, ChooserFactory chooser, QWidget* parent)
    : RefreshingWidget(parent), controller_(controller), copyText_(std::move(copyText)), chooser_(std::move(chooser)) {
    // Without a factory from the caller the real save dialog is used.
    if (!chooser_) {
        chooser_ = [](QWidget* p) { return std::make_unique<DiagnosticsSaveDialog>(p); };
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* filterBar = new QWidget;
    auto* filterRow = new QHBoxLayout(filterBar);
    filterRow->setContentsMargins(12, 8, 12, 8);
    filterRow->setSpacing(12);
    filter_ = new QLineEdit;
    filter_->setClearButtonEnabled(true);
    levelTitle_ = TabStyle::plainLabel();
    level_ = new QComboBox;
    level_->setFixedWidth(100);
    // Row 0 gets its text in refresh and carries no data, which is how selectedLevel recognises
    // "All". It has to stay first, since refresh addresses it by index.
    level_->addItem(QString());
    level_->insertSeparator(1);
    for (const auto level : pickerLevels) level_->addItem(rawValue(level), static_cast<int>(level));
    count_ = TabStyle::plainLabel();
    count_->setFont(TabStyle::caption(this));
    TabStyle::setTextColor(count_, TabStyle::tertiaryText(this));
    export_ = new QPushButton;
    filterRow->addWidget(filter_, 2);
    filterRow->addWidget(levelTitle_);
    filterRow->addWidget(level_);
    filterRow->addStretch(1);
    filterRow->addWidget(count_);
    filterRow->addWidget(export_);
    layout->addWidget(filterBar);

    auto* latencyBar = new QWidget;
    latencyBar->setAutoFillBackground(true);
    latencyBar->setBackgroundRole(QPalette::AlternateBase);
    auto* latencyRow = new QHBoxLayout(latencyBar);
    latencyRow->setContentsMargins(12, 6, 12, 6);
    latencyRow->setSpacing(8);
    latencyTitle_ = TabStyle::plainLabel();
    QFont medium = TabStyle::caption(this);
    medium.setWeight(QFont::Medium);
    latencyTitle_->setFont(medium);
    latencySummary_ = TabStyle::plainLabel();
    latencySummary_->setFont(TabStyle::caption(this));
    TabStyle::setTextColor(latencySummary_, TabStyle::secondaryText(this));
    badge_ = TabStyle::plainLabel();
    QFont badgeFont = TabStyle::monospaced(this, 0.77);
    badgeFont.setWeight(QFont::DemiBold);
    badge_->setFont(badgeFont);
    latencyRow->addWidget(latencyTitle_);
    latencyRow->addWidget(latencySummary_);
    latencyRow->addStretch(1);
    latencyRow->addWidget(badge_);
    layout->addWidget(latencyBar);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    list_ = new QTreeWidget;
    list_->setColumnCount(3);
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(false);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    // A scroll bar that came and went would change the width of the message column and make its
    // text wrap anew.
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setTextElideMode(Qt::ElideRight);
    list_->setFont(TabStyle::monospaced(this, 0.85));
    list_->header()->setStretchLastSection(true);
    list_->setColumnWidth(0, 100);
    list_->setColumnWidth(1, 56);
    // The view does not take ownership of a delegate; this one is freed because its constructor
    // makes the list its parent.
    list_->setItemDelegate(new LogMessageDelegate(list_, messageColumn));
    layout->addWidget(list_, 1);

    // Kept out of the layout, so it can float over the list; place has to position it by hand.
    toast_ = new CopiedToast(this);

    // The rows' heights follow the message column's width (wrapped lines).
    connect(list_->header(), &QHeaderView::sectionResized, this, [this](int section) {
        // Only the message column wraps, so resizing the others leaves the row heights as they
        // are.
        if (section == messageColumn) list_->doItemsLayout();
    });
    // Connected after the level box was filled, so adding its entries does not count as a filter
    // change.
    connect(filter_, &QLineEdit::textChanged, this, &LogTab::onFiltersChanged);
    connect(level_, &QComboBox::currentIndexChanged, this, &LogTab::onFiltersChanged);
    connect(list_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { copyRow(list_->indexOfTopLevelItem(item)); });
    connect(export_, &QPushButton::clicked, this, &LogTab::exportDiagnostics);
    connect(controller_, &HostController::logsChanged, this, &LogTab::onLogsChanged);
    connect(controller_, &HostController::statisticsChanged, this, &LogTab::refreshLatency);

    // Shows the follower the entries that exist already. No rows are made here, as that is left to
    // sync.
    follower_.update(controller_->logs());
    refresh();
}

std::optional<LogLevel> LogTab::selectedLevel() const {
    const QVariant data = level_->currentData();
    // "All" has no data and so yields no level, which means no filtering by level.
    if (!data.isValid()) return std::nullopt;
    return static_cast<LogLevel>(data.toInt());
}

// Sets the translated texts, the count and the latency line, but leaves the rows alone. Changing
// the text of row 0 does not change the selection, so it starts no rebuild.
void LogTab::refresh() {
    filter_->setPlaceholderText(tr("Filter logs..."));
    levelTitle_->setText(tr("Level"));
    level_->setItemText(0, tr("All"));
    refreshCount();
    export_->setText(tr("Export Diagnostics"));
    latencyTitle_->setText(tr("Input latency"));
    toast_->retranslate();
    refreshLatency();
}

void LogTab::refreshLatency() {
    const auto stats = Diagnostics::InputLatencyStats::of(controller_->statistics());
    latencySummary_->setText(stats.formattedSummary());
    const auto badge = latencyBadge(stats);
    // Without a badge the label is hidden and keeps its old text, which the next badge overwrites.
    badge_->setVisible(badge.has_value());
    if (badge) {
        badge_->setText(badge->text);
        TabStyle::setTextColor(badge_, badge->color == BadgeColor::green    ? TabStyle::green()
                                       : badge->color == BadgeColor::orange ? TabStyle::orange()
                                                                            : TabStyle::red());
    }
}

// Counts the whole log, not just the rows that pass the filters.
void LogTab::refreshCount() { count_->setText(tr("%1 entries").arg(QString::number(controller_->logs().size()))); }

void LogTab::onLogsChanged() {
    // A hidden tab catches up when it is shown.
    behind_ = true;
    if (isVisible()) sync();
}

void LogTab::onFiltersChanged() {
    // A filter change can affect rows anywhere in the list, so adding and dropping at the ends is
    // not enough.
    rebuildNeeded_ = true;
    if (isVisible()) sync();
}

void LogTab::showEvent(QShowEvent* event) {
    RefreshingWidget::showEvent(event);
    // Catches up in one pass, however many changes came while the tab was hidden.
    if (behind_ || rebuildNeeded_) sync();
}

void LogTab::sync() {
    // Both trackers see the same state of the log before any row changes. The tracker must come
    // first in particular, because both ways of updating the list read its firstSequence.
    const auto& logs = controller_->logs();
    const bool scrollToNewest = follower_.update(logs);
    const auto change = tracker_.update(logs);
    behind_ = false;
    refreshCount();
    // Many rows to drop (a lowered cap) or to add cost more one by one than anew.
    constexpr qsizetype stepLimit = 512;
    // Without a usable change from the tracker the old rows cannot be matched to the log, so they
    // are made anew. With 3 new entries the rows are added singly; with 600 the list is rebuilt.
    if (rebuildNeeded_ || !change || change->dropped > stepLimit || change->appended > stepLimit) {
        rebuildNeeded_ = false;
        rebuildList(scrollToNewest);
    } else {
        addAndDropRows(*change, scrollToNewest);
    }
}

// Reads the filter text and level as they are now; rows made under earlier settings are replaced
// by the rebuild that onFiltersChanged asks for.
bool LogTab::passesFilters(const LogEntry& entry) const {
    return passesLogFilters(entry, filter_->text(), selectedLevel());
}

// The new item has no owner until the caller puts it into the list.
QTreeWidgetItem* LogTab::makeRow(const LogEntry& entry) const {
    // The message column draws at most two lines; the whole text is in the tooltip.
    auto* item = new QTreeWidgetItem(QStringList{logTimeText(entry), rawValue(entry.level), entry.message});
    item->setForeground(0, TabStyle::tertiaryText(this));
    item->setForeground(1, levelColor(entry.level));
    // The tooltip is limited to the first 2000 characters.
    item->setToolTip(messageColumn, entry.message.left(2000));
    // Rows never have children: the list's layout skips looking for them.
    item->setFlags(item->flags() | Qt::ItemNeverHasChildren);
    return item;
}

void LogTab::rebuildList(bool scrollToNewest) {
    // Read before the list is cleared, since clearing resets the scroll position.
    const int previousScroll = list_->verticalScrollBar()->value();
    const auto& logs = controller_->logs();
    const qint64 first = tracker_.firstSequence();
    shown_.clear();
    shownSequences_.clear();
    QList<QTreeWidgetItem*> items;
    // Walks from the newest entry back. With a first sequence of 100 and three passing entries,
    // the rows get 102, 101 and 100 from top to bottom.
    for (qsizetype i = logs.size() - 1; i >= 0; --i) {
        if (!passesFilters(logs[i])) continue;
        shown_.append(logs[i]);
        shownSequences_.append(first + i);
        items.append(makeRow(logs[i]));
    }
    list_->setUpdatesEnabled(false);
    list_->clear();
    list_->addTopLevelItems(items);
    // Laid out now, so the scroll range is known for the position kept below.
    list_->doItemsLayout();
    list_->setUpdatesEnabled(true);
    if (scrollToNewest && !shown_.isEmpty()) {
        list_->scrollToTop();
    } else {
        // The bar limits the value to its range, so a list that became shorter ends up at its
        // bottom.
        list_->verticalScrollBar()->setValue(previousScroll);
    }
}

void LogTab::addAndDropRows(const LogListTracker::Change& change, bool scrollToNewest) {
    // Rows whose entries left the log at its front are the list's last ones.
    const qint64 first = tracker_.firstSequence();
    // Sequence numbers are compared instead of using change.dropped, because a dropped entry may
    // have been filtered out and have no row. If the first sequence moves from 100 to 103, the
    // rows numbered 100 to 102 go.
    while (!shownSequences_.isEmpty() && shownSequences_.last() < first) {
        // Taking an item out of the list hands over its ownership, so it is deleted here.
        delete list_->takeTopLevelItem(list_->topLevelItemCount() - 1);
        shown_.removeLast();
        shownSequences_.removeLast();
    }
    // New entries that pass the filters go on top, newest first.
    const auto& logs = controller_->logs();
    QList<QTreeWidgetItem*> items;
    // The new entries are the last ones in the log: with 10 entries and 2 appended, i runs over 8
    // and 9. Prepending each in turn leaves 9 on top.
    for (qsizetype i = logs.size() - change.appended; i < logs.size(); ++i) {
        if (!passesFilters(logs[i])) continue;
        shown_.prepend(logs[i]);
        shownSequences_.prepend(first + i);
        items.prepend(makeRow(logs[i]));
    }
    // Inserted in one call, so the view handles a single change instead of one for each row.
    if (!items.isEmpty()) list_->insertTopLevelItems(0, items);
    if (scrollToNewest && !shown_.isEmpty()) list_->scrollToTop();
}

void LogTab::copyRow(int row) {
    // The row is an index into shown_, which matches the list row for row. An item that was not
    // found gives -1 and is ignored.
    if (row < 0 || row >= shown_.size()) return;
    if (copyText_) copyText_(logCopyLine(shown_[row]));
    toast_->place(12);
    toast_->showToast();
}

void LogTab::resizeEvent(QResizeEvent* event) {
    RefreshingWidget::resizeEvent(event);
    // The toast is placed from the right edge, so it has to move with the width.
    toast_->place(12);
}

void LogTab::exportDiagnostics() {
    auto chooser = chooser_(this);
    // A factory may return null, in which case nothing is exported.
    if (!chooser) return;
    runDiagnosticsExport(
        *chooser,
        [this](const std::filesystem::path& path) {
            return std::filesystem::path(
                controller_->exportDiagnostics(QString::fromStdString(path.string())).toStdString());
        },
        [this](LogLevel level, const QString& message) { controller_->addLog(level, message); });
}

RecentLogsCard::RecentLogsCard(HostController* controller, std::function<void(int)> selectTab,
                               CopyTextFunction copyText, QWidget* parent)
    : RefreshingWidget(parent),
      controller_(controller),
      selectTab_(std::move(selectTab)),
      copyText_(std::move(copyText)) {
    auto* content = new QWidget;
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    viewAll_ = new QPushButton;
    viewAll_->setFlat(true);
    viewAll_->setFont(TabStyle::caption(this));
    heading_ = addCardHeader(column, viewAll_, this);
    // The rows have a container of their own, so refresh can hide them all at once when the log is
    // empty.
    rows_ = new QWidget;
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(4);
    column->addWidget(rows_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content));
    toast_ = new CopiedToast(this);

    connect(viewAll_, &QPushButton::clicked, this, [this] {
        if (selectTab_) selectTab_(logsTab);
    });
    connect(controller_, &HostController::logsChanged, this, &RecentLogsCard::onLogsChanged);
    refresh();
}

void RecentLogsCard::onLogsChanged() {
    // A hidden card catches up when it is shown (or asked about its rows).
    behind_ = true;
    if (isVisible()) refresh();
}

void RecentLogsCard::showEvent(QShowEvent* event) {
    RefreshingWidget::showEvent(event);
    // Texts and rows are renewed together here, unlike in LogTab, because the card has just a few
    // rows.
    if (behind_) refresh();
}

int RecentLogsCard::rowCount() const {
    // While the card is behind, shown_ is out of date and a const method cannot refresh it, so the
    // count is taken from the log.
    return static_cast<int>(behind_ ? recentLogs(controller_->logs()).size() : shown_.size());
}

// Makes an empty row for a position, not for an entry. The click handler holds the index, so it
// copies whatever entry is at that position when clicked.
RecentLogsCard::Row RecentLogsCard::makeRow(int index) {
    auto* row = new ClickableRow([this, index] { copyRow(index); });
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    // The level is a placeholder; refresh sets the text and colour for the real entry.
    auto* badge = badgeFor(LogLevel::info, this);
    badge->setFixedWidth(44);
    auto* message = TabStyle::plainLabel();
    message->setFont(TabStyle::monospaced(this, 0.85));
    message->setMinimumWidth(20);
    // The width of a long message is ignored, so it cannot push the card wider than its container.
    message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* time = TabStyle::plainLabel();
    time->setFont(TabStyle::monospaced(this, 0.78));
    TabStyle::setTextColor(time, TabStyle::tertiaryText(this));
    h->addWidget(badge);
    h->addWidget(message, 1);
    h->addWidget(time);
    rowsLayout_->addWidget(row);
    return Row{row, badge, message, time};
}

void RecentLogsCard::refresh() {
    heading_->setText(tr("Recent Logs"));
    viewAll_->setText(tr("View All"));
    toast_->retranslate();
    behind_ = false;
    shown_ = recentLogs(controller_->logs());
    while (rowWidgets_.size() < shown_.size()) rowWidgets_.append(makeRow(static_cast<int>(rowWidgets_.size())));
    // Row widgets are reused and never removed: if five were made and three entries remain, the
    // last two are hidden and wait for later entries.
    for (qsizetype i = 0; i < rowWidgets_.size(); ++i) {
        const Row& row = rowWidgets_[i];
        row.widget->setVisible(i < shown_.size());
        if (i >= shown_.size()) continue;
        const auto& entry = shown_[i];
        row.badge->setText(rawValue(entry.level));
        TabStyle::setTextColor(row.badge, levelColor(entry.level));
        // Only the first line of a message fits the row, so "a\nb" shows as "a"; the tooltip has
        // more of it.
        row.message->setText(entry.message.section(QLatin1Char('\n'), 0, 0));
        row.message->setToolTip(entry.message.left(2000));
        row.time->setText(logTimeText(entry));
    }
    rows_->setVisible(!shown_.isEmpty());
}

void RecentLogsCard::copyRow(int index) {
    // Brings shown_ up to date first, so the index is checked and used against the current
    // entries.
    if (behind_) refresh();
    if (index < 0 || index >= shown_.size()) return;
    if (copyText_) copyText_(logCopyLine(shown_[index]));
    toast_->place(10);
    toast_->showToast();
}

void RecentLogsCard::resizeEvent(QResizeEvent* event) {
    RefreshingWidget::resizeEvent(event);
    // Uses the same margin as copyRow, so resizing while the toast is visible does not shift it
    // from its corner.
    toast_->place(10);
}

}  // namespace DidadivuApp
