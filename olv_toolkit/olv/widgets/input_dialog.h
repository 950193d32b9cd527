#pragma once

#include <QInputDialog>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <Qt>

class QWidget;

namespace olv {

// The two looks of the kit's input dialogs. Each clears the dialog's
// context-help window flag (no help button in the title bar) and sets its
// style sheet: the framed look has bordered buttons, line edits and combo
// boxes; the flat look has none.
void style_dialog(QInputDialog& dialog);
void style_dialog_flat(QInputDialog& dialog);

// Asks the user for one value through a modal QInputDialog in the kit's look.
// Every function takes the parent, the window title and the label text first,
// reports through `ok` (when not null) whether the user accepted, and returns
// the dialog's value when accepted or the value named per function when
// cancelled. Window flags and input-method hints go to Qt unchanged.
// GUI thread only.
class input_dialog
{
public:
    // The framed look and sheet of style_dialog, and of style_dialog_flat.
    static const char* const style;
    static const char* const style_flat;

    // When set, the functions use the flat look instead of the framed one.
    static bool new_flat_style;

    // Cancelled: the value passed in.
    static double get_double(QWidget* parent, const QString& title, const QString& label, double value = 0,
                             double minimum = -2147483647, double maximum = 2147483647, int decimals = 1,
                             bool* ok = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // Cancelled: the value passed in.
    static int get_int(QWidget* parent, const QString& title, const QString& label, int value = 0,
                       int minimum = -2147483647, int maximum = 2147483647, int step = 1, bool* ok = nullptr,
                       Qt::WindowFlags flags = Qt::WindowFlags());

    // Preselects the item at `current`; an index outside the list preselects
    // nothing. Cancelled: the item at `current`, or the empty text when the
    // index lies outside the list.
    static QString get_item(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                            int current = 0, bool editable = true, bool* ok = nullptr,
                            Qt::WindowFlags flags = Qt::WindowFlags(),
                            Qt::InputMethodHints hints = Qt::ImhNone);

    // Cancelled: the empty text.
    static QString get_multi_line_text(QWidget* parent, const QString& title, const QString& label,
                                       const QString& text = QString(), bool* ok = nullptr,
                                       Qt::WindowFlags flags = Qt::WindowFlags(),
                                       Qt::InputMethodHints hints = Qt::ImhNone);

    // Empty button texts keep Qt's own. Cancelled: the empty text.
    static QString get_text(QWidget* parent, const QString& title, const QString& label,
                            QLineEdit::EchoMode echo = QLineEdit::Normal, const QString& text = QString(),
                            bool* ok = nullptr, Qt::WindowFlags flags = Qt::WindowFlags(),
                            Qt::InputMethodHints hints = Qt::ImhNone, QString ok_text = QString(),
                            QString cancel_text = QString());
};

} // namespace olv
