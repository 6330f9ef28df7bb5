/*
 * Lists the devices of a trust store, with actions to block or remove each one. Data flows one
 * way: a row asks the store for a change and does not alter its own copy, the store signals
 * devicesChanged, and the tab rebuilds its rows from the store. Because that rebuild discards the
 * row that was clicked, rows defer their store calls until the click has been handled. Row heights
 * depend on wrapped names, so they are computed again after a rebuild and whenever the list's
 * viewport is resized.
 */
#include "DidadivuApp/ui/TrustedDevicesTab.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "DidadivuApp/control/trust/TrustStore.h"
#include "DidadivuApp/control/view/TextCuts.h"

namespace DidadivuApp {

using Trust::TrustedDevice;
using Trust::TrustStore;
using View::shortFingerprint;

// A free function has no tr(), so the context is spelled out; it must match the tab's class name
// to share its translations. Only 1 takes the singular, so 0 gives "0 devices".
QString deviceCountText(qsizetype count) {
    const QString n = QString::number(count);
    return count == 1 ? QCoreApplication::translate("DidadivuApp::TrustedDevicesTab", "%1 device").arg(n)
                      : QCoreApplication::translate("DidadivuApp::TrustedDevicesTab", "%1 devices").arg(n);
}

QString lastConnectedText(const std::optional<QDateTime>& lastConnectedAt) {
    if (!lastConnectedAt) return QCoreApplication::translate("DidadivuApp::TrustedDevicesTab", "Never connected");
    // A default-built QLocale is the application's current one, so the short date and time follow
    // its format after the stored time is turned into local time.
    const QLocale locale;
    const QDateTime local = lastConnectedAt->toLocalTime();
    return QCoreApplication::translate("DidadivuApp::TrustedDevicesTab", "Last connected: %1")
        .arg(locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(" ") +
             locale.toString(local.time(), QLocale::ShortFormat));
}

// The row keeps its own copy of the device, showing the state as of the last rebuild, and a plain
// pointer to a store it does not own.
TrustedDeviceRow::TrustedDeviceRow(const TrustedDevice& device, TrustStore* store, QWidget* parent)
    : RefreshingWidget(parent), device_(device), store_(store) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(12);
    status_ = TabStyle::plainLabel();
    status_->setFont(TabStyle::title(this, 1.4));
    row->addWidget(status_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    name_ = TabStyle::plainLabel();
    name_->setFont(TabStyle::headline(this));
    // A long name wraps within the width left by the buttons; it never
    // widens the row past the list.
    QSizePolicy namePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Lets the row's layout report a height for a given width, which fitRows() asks for when the
    // name wraps.
    namePolicy.setHeightForWidth(true);
    name_->setSizePolicy(namePolicy);
    name_->setWordWrap(true);
    fingerprint_ = TabStyle::plainLabel();
    fingerprint_->setFont(TabStyle::monospaced(this, 0.85));
    fingerprint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    TabStyle::setTextColor(fingerprint_, TabStyle::secondaryText(this));
    lastConnected_ = TabStyle::plainLabel();
    lastConnected_->setFont(TabStyle::caption(this));
    TabStyle::setTextColor(lastConnected_, TabStyle::tertiaryText(this));
    texts->addWidget(name_);
    texts->addWidget(fingerprint_);
    texts->addWidget(lastConnected_);
    row->addLayout(texts, 1);
    block_ = new QPushButton;
    remove_ = new QPushButton;
    remove_->setFlat(true);
    remove_->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    row->addWidget(block_);
    row->addWidget(remove_);

    // The store's change rebuilds the list (and this row): act after the click returns.
    connect(block_, &QPushButton::clicked, this, [this] { QTimer::singleShot(0, this, [this] { toggleBlocked(); }); });
    // The row is the timer's context object, so if it is destroyed before the timer fires, the
    // call is dropped instead of running on a dead row.
    connect(remove_, &QPushButton::clicked, this, [this] { QTimer::singleShot(0, this, [this] { removeDevice(); }); });
    refresh();
}

void TrustedDeviceRow::refresh() {
    // Built from escapes and not from tr(), as the mark is the same in every language.
    status_->setText(device_.blocked ? QStringLiteral("\u2716") : QStringLiteral("\u2714"));
    TabStyle::setTextColor(status_, device_.blocked ? TabStyle::red() : TabStyle::green());
    name_->setText(device_.name);
    fingerprint_->setText(shortFingerprint(device_.fingerprint));
    lastConnected_->setText(lastConnectedText(device_.lastConnectedAt));
    // The button names the action it will perform, not the current state, so its colour is the
    // opposite of the status mark: a blocked device has a red mark and a green "Unblock".
    block_->setText(device_.blocked ? tr("Unblock") : tr("Block"));
    TabStyle::setTextColor(block_, device_.blocked ? TabStyle::green() : TabStyle::red());
    remove_->setToolTip(tr("Remove"));
    // The button shows just an icon, so screen readers need this name.
    remove_->setAccessibleName(tr("Remove"));
}

// Makes new actions on each call, with the row as parent. They would pile up on the row until it
// is destroyed, so a caller should delete them when done, as contextMenuEvent() does.
QList<QAction*> TrustedDeviceRow::contextActions() {
    auto* toggle = new QAction(device_.blocked ? tr("Unblock") : tr("Block"), this);
    connect(toggle, &QAction::triggered, this, [this] { QTimer::singleShot(0, this, [this] { toggleBlocked(); }); });
    auto* remove = new QAction(style()->standardIcon(QStyle::SP_TrashIcon), tr("Remove"), this);
    // The row, not the action, is the context of the deferred call, so deleting the action after
    // the menu closes does not cancel the removal.
    connect(remove, &QAction::triggered, this, [this] { QTimer::singleShot(0, this, [this] { removeDevice(); }); });
    return {toggle, remove};
}

void TrustedDeviceRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    const auto actions = contextActions();
    menu.addActions(actions);
    // exec() blocks until the menu closes, so the actions are no longer needed by the time they
    // are deleted.
    menu.exec(event->globalPos());
    qDeleteAll(actions);
}

void TrustedDeviceRow::toggleBlocked() {
    // The fingerprint is the key that identifies the device to the store. Without a store the
    // request does nothing.
    if (store_) store_->toggleBlocked(device_.fingerprint);
}

void TrustedDeviceRow::removeDevice() {
    if (store_) store_->removeDevice(device_.fingerprint);
}

// Shares ownership of the store, which keeps the plain pointers given to the rows valid while the
// tab holds it. A null store is accepted and shows as an empty list.
TrustedDevicesTab::TrustedDevicesTab(std::shared_ptr<TrustStore> store, QWidget* parent)
    : RefreshingWidget(parent), store_(std::move(store)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    auto* header = new QHBoxLayout;
    heading_ = TabStyle::plainLabel();
    heading_->setFont(TabStyle::title(this, 1.4));
    count_ = TabStyle::plainLabel();
    count_->setFont(TabStyle::caption(this));
    TabStyle::setTextColor(count_, TabStyle::secondaryText(this));
    header->addWidget(heading_);
    header->addStretch(1);
    header->addWidget(count_);
    layout->addLayout(header);

    stack_ = new QStackedWidget;
    auto* empty = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(12);
    emptyColumn->addStretch(1);
    auto* shield = TabStyle::plainLabel();
    shield->setText(QStringLiteral("\u2714"));
    QFont big = font();
    big.setPointSizeF(36);
    shield->setFont(big);
    TabStyle::setTextColor(shield, TabStyle::secondaryText(this));
    emptyTitle_ = TabStyle::plainLabel();
    emptyTitle_->setFont(TabStyle::headline(this));
    TabStyle::setTextColor(emptyTitle_, TabStyle::secondaryText(this));
    emptyDetail_ = TabStyle::plainLabel();
    emptyDetail_->setFont(TabStyle::caption(this));
    TabStyle::setTextColor(emptyDetail_, TabStyle::tertiaryText(this));
    for (auto* label : {shield, emptyTitle_, emptyDetail_}) {
        label->setAlignment(Qt::AlignCenter);
        emptyColumn->addWidget(label);
    }
    emptyColumn->addStretch(1);
    list_ = new QListWidget;
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    // Rows are as wide as the list and as tall as their wrapped names.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setResizeMode(QListView::Adjust);
    // Watches the viewport and not the list, because a vertical scroll bar that appears narrows
    // the viewport while the list keeps its size.
    list_->viewport()->installEventFilter(this);
    // The order matters: rebuild() and showsEmptyState() take index 0 as the empty page and index
    // 1 as the list.
    stack_->addWidget(empty);
    stack_->addWidget(list_);
    layout->addWidget(stack_, 1);

    if (store_) connect(store_.get(), &TrustStore::devicesChanged, this, &TrustedDevicesTab::rebuild);
    // Fills the list and, through refresh(), sets the texts for the first time, so every widget
    // must exist by now.
    rebuild();
}

// Sets just the tab's own texts. The rows are RefreshingWidgets too and handle a language change
// themselves, so no rebuild is needed.
void TrustedDevicesTab::refresh() {
    heading_->setText(tr("Trusted Devices"));
    count_->setText(deviceCountText(store_ ? store_->devices().size() : 0));
    emptyTitle_->setText(tr("No trusted devices yet"));
    emptyDetail_->setText(tr("Devices will appear here after successful pairing"));
}

void TrustedDevicesTab::rebuild() {
    // Removes the items together with their row widgets, so pointers from an earlier rows() call
    // must not be used after this.
    list_->clear();
    const QList<TrustedDevice> devices = store_ ? store_->devices() : QList<TrustedDevice>();
    for (const auto& device : devices) {
        // Passing the list to the constructor appends the item, which has to be in the list before
        // a widget can be set on it.
        auto* item = new QListWidgetItem(list_);
        auto* row = new TrustedDeviceRow(device, store_.get());
        list_->setItemWidget(item, row);
    }
    fitRows();
    // Uses the same snapshot of devices that filled the list, so the page shown agrees with the
    // rows.
    stack_->setCurrentIndex(devices.isEmpty() ? 0 : 1);
    refresh();
}

bool TrustedDevicesTab::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::Resize) fitRows();
    // The base filter does not consume the event, so the viewport still handles its own resize.
    return RefreshingWidget::eventFilter(watched, event);
}

void TrustedDevicesTab::fitRows() {
    const int width = list_->viewport()->width();
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        QWidget* row = list_->itemWidget(item);
        if (!row) continue;
        // A row that wraps gives its height for this exact width; -1 stands for no answer and
        // falls back to the size hint. In a viewport 400 wide, a two-line name thus yields a
        // taller row than a one-line name.
        const int height = row->hasHeightForWidth() ? row->heightForWidth(width) : -1;
        const QSize size(width, height > 0 ? height : row->sizeHint().height());
        // Skips unchanged sizes, as a new hint makes the list lay out again and could resize the
        // viewport once more.
        if (item->sizeHint() != size) item->setSizeHint(size);
    }
}

bool TrustedDevicesTab::showsEmptyState() const { return stack_->currentIndex() == 0; }

// Returns the rows in list order. The list still owns them, and they last until the next rebuild.
QList<TrustedDeviceRow*> TrustedDevicesTab::rows() const {
    QList<TrustedDeviceRow*> out;
    for (int i = 0; i < list_->count(); ++i) {
        if (auto* row = qobject_cast<TrustedDeviceRow*>(list_->itemWidget(list_->item(i)))) out.append(row);
    }
    return out;
}

}  // namespace DidadivuApp
