/*
 * Builds a padded panel around one content widget and paints its background and outline itself.
 * The constructor passes its content through setContent, so first filling and later replacement
 * take the same path. addCardHeader stands apart from the class and adds a heading row to the
 * caller's column.
 */
#include "DidadivuApp/ui/Card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "DidadivuApp/ui/TabWidgetSupport.h"

namespace DidadivuApp {

Card::Card(QWidget* content, int padding, QWidget* parent)
    : QFrame(parent), padding_(padding), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(padding, padding, padding, padding);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setContent(content);
}

void Card::setContent(QWidget* content) {
    if (content_ == content) {
        return;
    }
    // The early return above matters here: the same widget handed in twice would otherwise be
    // deleted and then used.
    if (content_) {
        layout_->removeWidget(content_);
        delete content_;
    }
    content_ = content;
    // The size policy is read only now, so the content must have it set beforehand; null leaves
    // the card empty.
    if (content_) {
        // A content that wants the width gets it; any other keeps its own
        // width and sits at the leading edge.
        const bool expands = content_->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
        layout_->addWidget(content_, 0, expands ? Qt::Alignment() : (Qt::AlignLeading | Qt::AlignVCenter));
    }
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the pen, 0.25, so the outline stays inside the widget: a card 100 wide has its
    // path from 0.25 to 99.75.
    const QRectF bounds =
        QRectF(rect()).adjusted(outlineWidth / 2, outlineWidth / 2, -outlineWidth / 2, -outlineWidth / 2);
    QPainterPath path;
    path.addRoundedRect(bounds, cornerRadius, cornerRadius);
    painter.fillPath(path, palette().color(QPalette::Window));
    QColor separator = palette().color(QPalette::WindowText);
    separator.setAlphaF(0.25);
    painter.setPen(QPen(separator, outlineWidth));
    painter.drawPath(path);
}

QLabel* addCardHeader(QVBoxLayout* column, QWidget* trailing, const QWidget* reference) {
    auto* header = new QHBoxLayout;
    auto* heading = TabStyle::plainLabel();
    heading->setFont(TabStyle::headline(reference));
    header->addWidget(heading);
    header->addStretch(1);
    header->addWidget(trailing);
    column->addLayout(header);
    return heading;
}

}  // namespace DidadivuApp
