/*
 * Renders HTML once, at construction, into a pixmap that serves as the button's icon.
 */
#include "olv/widgets/button_html.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPoint>
#include <QSizeF>
#include <QTextDocument>

namespace olv {

button_html::button_html(const QString& html, QWidget* parent)
    : button(QString(), parent)
{
    // QRect counts both corners, so width and height are 0 - 4 + 1 = -3, an invalid rectangle.
    highlight_rect = QRect(QPoint(4, 4), QPoint(0, 0));
    QTextDocument document;
    document.setHtml(html);
    const QSizeF size = document.size();
    QPixmap pixmap(static_cast<int>(size.width()), static_cast<int>(size.height()));
    // An empty size gives a null pixmap, which QPainter cannot paint on; the icon then stays
    // empty.
    if (!pixmap.isNull()) {
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        document.drawContents(&painter);
    }
    setIcon(QIcon(pixmap));
    setIconSize(pixmap.size());
}

button_html::button_html(QWidget* parent)
    : button_html(QString(), parent)
{
}

button_html::~button_html() = default;

} // namespace olv
