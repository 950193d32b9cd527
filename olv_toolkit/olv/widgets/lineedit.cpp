/*
 * Text inputs for the dark look: one rebuilds its style sheet from a border colour, one selects
 * its text on focus, and one is plain.
 */
#include "olv/widgets/lineedit.h"

#include <QFocusEvent>
#include <QTimer>

namespace olv {

lineedit::lineedit(QWidget* parent) : lineedit(QString(), parent)
{
}

// `border_color` copies `default_border_color`, which works because the members are initialised in
// the order they are declared.
lineedit::lineedit(const QString& text, QWidget* parent)
    : QLineEdit(text, parent), default_border_color(99, 99, 99), border_color(default_border_color)
{
    setAttribute(Qt::WA_MacShowFocusRect, false);
    update_style();
}

void lineedit::update_style()
{
    const QString rgb =
        QStringLiteral("%1,%2,%3").arg(border_color.red()).arg(border_color.green()).arg(border_color.blue());
    // Qt style sheets write the `::` of a namespaced class as `--`. The initial colour turns %1
    // into 99,99,99.
    setStyleSheet(QStringLiteral("olv--lineedit{    background:rgb(38,38,38);    color:rgb(198,213,210);    "
                                 "border: 1px solid rgb(%1);    selection-background-color:rgb(198,213,210);    "
                                 "selection-color: #000;}"
                                 "olv--lineedit:disabled{    border: 1px solid rgb(75,75,75);    "
                                 "background: rgb(47,47,47);    color: rgb(100,100,100);}"
                                 "QToolTip{border:1px solid rgb(99,99,99);background-image:none;"
                                 "background-color:rgb(47,47,47);}")
                      .arg(rgb));
}

combobox_lineedit::combobox_lineedit(QWidget* parent) : QLineEdit(parent)
{
}

void combobox_lineedit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // Waits for the event loop, because a mouse press that follows the focus change would clear a
    // selection made right now.
    QTimer::singleShot(0, this, &QLineEdit::selectAll);
}

textedit::textedit(QWidget* parent) : QTextEdit(parent)
{
}

} // namespace olv
