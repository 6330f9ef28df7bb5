/*
 * Lays out a fixed grid of value and label pairs once, then only rewrites their texts. The
 * controller's two change signals and the end of the constructor lead to refresh, which copies the
 * statistics into a ConnectionInputs, has connectionItems turn them into texts and writes these
 * into the labels by position. The grid and the list that connectionItems returns therefore have
 * to agree in order and in size.
 */
#include "DidadivuApp/ui/ConnectionsTab.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/control/view/ConnectionItems.h"
#include "DidadivuApp/ui/Card.h"

namespace DidadivuApp {

using View::ConnectionInputs;

// The controller is used at once, for the connections and the first refresh, so it must not be
// null.
ConnectionsTab::ConnectionsTab(HostController* controller, QWidget* parent)
    : RefreshingWidget(parent), controller_(controller) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    heading_ = TabStyle::plainLabel();
    heading_->setFont(TabStyle::title(this, 1.4));
    layout->addWidget(heading_);

    // Eleven items in all. These counts have to match the cards from connectionItems: a surplus
    // label would stay blank and a surplus item would not be shown.
    const int itemsPerCard[] = {3, 4, 4};
    for (const int count : itemsPerCard) {
        auto* content = new QWidget;
        content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(24);
        QList<QPair<QLabel*, QLabel*>> cardItems;
        for (int i = 0; i < count; ++i) {
            auto* item = new QVBoxLayout;
            item->setSpacing(4);
            auto* value = TabStyle::plainLabel();
            QFont big = TabStyle::monospaced(this, 2.4);
            big.setBold(true);
            value->setFont(big);
            TabStyle::setTextColor(value, TabStyle::blue());
            value->setAlignment(Qt::AlignCenter);
            auto* label = TabStyle::plainLabel();
            label->setFont(TabStyle::caption(this));
            TabStyle::setTextColor(label, TabStyle::secondaryText(this));
            label->setAlignment(Qt::AlignCenter);
            item->addWidget(value);
            item->addWidget(label);
            // The equal stretch gives the items of a card equal shares of spare width, so three
            // items spread as evenly as four.
            row->addLayout(item, 1);
            cardItems.append(qMakePair(value, label));
        }
        items_.append(cardItems);
        layout->addWidget(new Card(content));
    }
    layout->addStretch(1);

    // A generic lambda, because the signals may differ in their parameter types; refresh takes
    // none and reads everything from the controller again.
    const auto follow = [this](auto signal) { connect(controller_, signal, this, &ConnectionsTab::refresh); };
    follow(&HostController::currentConnectionActiveChanged);
    follow(&HostController::statisticsChanged);
    refresh();
}

void ConnectionsTab::refresh() {
    heading_->setText(tr("Connection Statistics"));
    ConnectionInputs in;
    in.currentConnectionActive = controller_->currentConnectionActive();
    const auto& statistics = controller_->statistics();
    // A figure that has no value yet is shown as if it were 0. The client figures further down are
    // passed on without such a fallback, which leaves their absence to connectionItems.
    in.datagramCount = statistics.datagramsSent.value_or(0);
    in.controlMessageCount = statistics.controlMessages.value_or(0);
    in.roundTripTimeMs = statistics.rttMs.value_or(0);
    in.clientJitterMs = statistics.jitterMs;
    in.packetLossPercent = statistics.lossPct.value_or(0);
    in.audioBitrateBps = statistics.audioBitrateBps.value_or(0);
    in.clientRenderedFps = statistics.clientRenderedFps;
    in.clientReceivedFps = statistics.clientReceivedFps;
    in.clientDroppedFrames = statistics.clientDroppedFrames;
    in.clientDecodeMs = statistics.clientDecodeMs;
    in.clientRenderMs = statistics.clientRenderMs;
    const auto cards = connectionItems(in);
    // Both loops stop at the shorter side, so a mismatch in counts never indexes past the end of
    // either list.
    for (int c = 0; c < cards.size() && c < items_.size(); ++c) {
        for (int i = 0; i < cards[c].size() && i < items_[c].size(); ++i) {
            items_[c][i].first->setText(cards[c][i].value);
            items_[c][i].second->setText(cards[c][i].label);
        }
    }
}

QList<QPair<QString, QString>> ConnectionsTab::shownItems() const {
    QList<QPair<QString, QString>> out;
    for (const auto& card : items_) {
        for (const auto& item : card) out.append(qMakePair(item.first->text(), item.second->text()));
    }
    return out;
}

}  // namespace DidadivuApp
