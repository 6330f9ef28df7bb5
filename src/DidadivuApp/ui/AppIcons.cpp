/*
 * Loads bundled icons from the compiled-in resources and recolours them. bundledIcon registers the
 * resources itself, so callers need no set-up.
 */
#include "DidadivuApp/ui/AppIcons.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>

// The resource initialiser lives in this static library; without a call the
// linker may drop it.
static void initIconResources() { Q_INIT_RESOURCE(icons); }

namespace DidadivuApp {

void initAppResources() {
    static const bool done = [] {
        // The static initialiser runs this once. Q_INIT_RESOURCE cannot be used inside a
        // namespace, hence the global helper.
        initIconResources();
        return true;
    }();
    (void)done;
}

QIcon bundledIcon(const QString& baseName) {
    initAppResources();
    QIcon icon;
    for (int size : {14, 16, 22, 28, 32, 44, 64, 128, 256}) {
        const QString path = baseName + QLatin1Char('-') + QString::number(size) + QStringLiteral(".png");
        // Absent sizes are skipped; if none exists the icon is null.
        if (QFile::exists(path)) {
            icon.addFile(path, QSize(size, size));
        }
    }
    return icon;
}

QIcon appIcon() { return bundledIcon(QStringLiteral(":/icons/app-icon")); }

QIcon tintedIcon(const QIcon& icon, const QColor& colour) {
    QIcon result;
    for (const QSize& size : icon.availableSizes()) {
        QPixmap pixmap = icon.pixmap(size);
        QPainter painter(&pixmap);
        // SourceAtop keeps the pixmap's alpha, so transparent pixels stay transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(pixmap.rect(), colour);
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

}  // namespace DidadivuApp
