#pragma once

#include <QRect>

#include <optional>

// Where a dialog of dialog's size goes so that its centre lies on the
// centre of window (the halves of both sizes rounded toward zero); nothing
// when that place does not lie entirely inside available.
inline std::optional<QRect> centred_on(const QRect& window, const QRect& dialog, const QRect& available)
{
    const QRect moved(window.x() + window.width() / 2 - dialog.width() / 2,
        window.y() + window.height() / 2 - dialog.height() / 2, dialog.width(), dialog.height());
    if (!available.contains(moved)) {
        return std::nullopt;
    }
    return moved;
}
