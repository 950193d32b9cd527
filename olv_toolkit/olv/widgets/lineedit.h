#pragma once

#include <QColor>
#include <QLineEdit>
#include <QString>
#include <QTextEdit>

class QFocusEvent;
class QWidget;

namespace olv {

// A QLineEdit in the kit's dark look with a border colour its owner can
// change (set `border_color`, then call update_style()). The style sheet
// names the class as "olv--lineedit". GUI thread only.
class lineedit : public QLineEdit
{
    Q_OBJECT

public:
    explicit lineedit(QWidget* parent = nullptr);
    lineedit(const QString& text, QWidget* parent = nullptr);

    // Rebuilds the style sheet from `border_color`.
    void update_style();

    QColor default_border_color;
    QColor border_color;
};

// A line edit that selects its whole text whenever it gets the focus, once
// the focusing click has been handled.
class combobox_lineedit : public QLineEdit
{
    Q_OBJECT

public:
    explicit combobox_lineedit(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
};

// A plain QTextEdit under the toolkit's class name, for style sheets that
// name it.
class textedit : public QTextEdit
{
    Q_OBJECT

public:
    explicit textedit(QWidget* parent = nullptr);
};

} // namespace olv
