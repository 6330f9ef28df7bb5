// The card's frame and the listener button's sizes, colours and actions.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "DidadivuApp/ui/Card.h"
#include "DidadivuApp/ui/ListenerButton.h"
#include "FakeShellModel.h"

using namespace DidadivuApp;

TEST(Card, SpansTheContainerWithTheContentAtTheLeadingEdge) {
    QWidget container;
    auto* layout = new QVBoxLayout(&container);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("short"));
    auto* card = new Card(label);
    layout->addWidget(card);
    container.resize(500, 200);
    container.show();
    QApplication::processEvents();

    EXPECT_EQ(card->padding(), 16);
    EXPECT_EQ(card->width(), 500);
    EXPECT_EQ(label->x(), 16);
    EXPECT_LT(label->width(), 200);

    // Zero padding: the content is flush with the outline.
    auto* flushLabel = new QLabel(QStringLiteral("flush"));
    auto* flush = new Card(flushLabel, 0);
    layout->addWidget(flush);
    QApplication::processEvents();
    EXPECT_EQ(flushLabel->x(), 0);

    // The card paints its outline at the edges, not inside.
    const QImage image = card->grab().toImage();
    EXPECT_NE(image.pixelColor(0, image.height() / 2), image.pixelColor(image.width() / 2, image.height() / 2));
}

TEST(ListenerButton, SizesColoursAndLabelsFollowTheState) {
    FakeShellModel model;
    ListenerButton normal(model);
    ListenerButton large(model, ListenerButton::ButtonSize::large);
    EXPECT_EQ(ListenerButton::minimumSizeFor(ListenerButton::ButtonSize::normal), QSize(78, 28));
    EXPECT_EQ(ListenerButton::minimumSizeFor(ListenerButton::ButtonSize::large), QSize(96, 34));
    normal.show();
    large.show();
    EXPECT_GE(normal.width(), 78);
    EXPECT_GE(normal.height(), 28);
    EXPECT_GE(large.width(), 96);
    EXPECT_GE(large.height(), 34);
    EXPECT_EQ(normal.minimumSize(), QSize(78, 28));
    EXPECT_EQ(large.minimumSize(), QSize(96, 34));
    EXPECT_EQ(normal.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);

    EXPECT_EQ(normal.text(), QStringLiteral("Start"));
    EXPECT_TRUE(normal.styleSheet().contains(ListenerButton::startColour().name()));
    EXPECT_FALSE(normal.icon().isNull());

    normal.click();
    EXPECT_EQ(model.startCalls, 1);
    EXPECT_EQ(normal.text(), QStringLiteral("Stop"));
    EXPECT_TRUE(normal.styleSheet().contains(ListenerButton::stopColour().name()));

    // Stop returns at once; the label changes only when the host is gone.
    normal.click();
    EXPECT_EQ(model.stopCalls, 1);
    EXPECT_EQ(normal.text(), QStringLiteral("Stop"));
    model.setListening(false);
    EXPECT_EQ(normal.text(), QStringLiteral("Start"));

    // A failed start leaves the button on Start.
    model.startSucceeds = false;
    normal.click();
    EXPECT_EQ(model.startCalls, 2);
    EXPECT_EQ(normal.text(), QStringLiteral("Start"));
}
