#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace DidadivuApp {

// Makes the bundled icons (":/icons/...") available; safe to call again.
void initAppResources();

// The icon of a bundled base name (":/icons/play"): every size that exists
// as "<base>-<size>.png".
QIcon bundledIcon(const QString& baseName);

// The application icon.
QIcon appIcon();

// The icon with its painted pixels turned to `colour` (the shape stays).
QIcon tintedIcon(const QIcon& icon, const QColor& colour);

}  // namespace DidadivuApp
