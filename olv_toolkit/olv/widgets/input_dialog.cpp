/*
 * Runs Qt's input dialog modally for one number, list item or text and hands the answer back by
 * value. Each public getter passes run_dialog two callables: one fills the fresh dialog, the other
 * turns the finished dialog into the return value. In between, run_dialog applies the look, blocks
 * in exec() and writes the acceptance flag. The look comes from two style sheets, chosen by a
 * static switch that is read anew for each dialog, so changing it affects the next dialog and not
 * one already open.
 */
#include "olv/widgets/input_dialog.h"

namespace olv {

namespace {

// Shared tail of the framed look, after its line edit rule: combo boxes, tool
// tips and the vertical scroll bar.
#define OLV_INPUT_DIALOG_SCROLL_BAR_RULES                                                                          \
    "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}"                \
    "QScrollBar:vertical{border: none; background-color:rgb(47,47,47); width:11px; margin: 0px 0px 0px 0px; }"      \
    "QScrollBar::handle:vertical{border: 1px solid black; border-radius: 5px; background: rgb(0,0,0); "             \
    "min-height: 20px;}"                                                                                           \
    "QScrollBar::add-line:vertical{background: black; height: 0px; subcontrol-position: bottom; "                   \
    "subcontrol-origin: margin;}"                                                                                  \
    "QScrollBar::sub-line:vertical{background: black; height: 0px; subcontrol-position: top; "                      \
    "subcontrol-origin: margin;}"

// Common part of both looks. The sheet replaces whatever style sheet the dialog had before.
void apply_look(QInputDialog& dialog, const char* sheet)
{
    // Only the help-button bit is masked out, so flags the caller gave to the constructor survive.
    // Changing window flags hides a widget that is already visible, which is why the look belongs
    // before the dialog is shown.
    dialog.setWindowFlags(dialog.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    dialog.setStyleSheet(QString::fromLatin1(sheet));
}

void apply_current_look(QInputDialog& dialog)
{
    if (input_dialog::new_flat_style) {
        style_dialog_flat(dialog);
    } else {
        style_dialog(dialog);
    }
}

// Creates the dialog in the current look, lets `set_up` give it its title,
// label and value, runs it, reports acceptance through `ok` and returns what
// `result` makes of the ended dialog.
template <typename SetUp, typename Result>
auto run_dialog(QWidget* parent, Qt::WindowFlags flags, bool* ok, SetUp set_up, Result result)
{
    // The dialog lives on the stack and is gone when this function returns. The plain `auto`
    // return type makes the result a value of its own, so nothing handed back refers to the dead
    // dialog.
    QInputDialog dialog(parent, flags);
    apply_current_look(dialog);
    // Everything the user is to see must be in place before exec(), which does not return until
    // the dialog has ended.
    set_up(dialog);
    // exec() gives 1 for accepted and 0 for rejected; Escape and closing the window count as
    // rejected.
    const bool accepted = dialog.exec() != 0;
    if (ok != nullptr) {
        *ok = accepted;
    }
    // Has to run while the dialog still exists, since the callable reads the entered value from
    // it.
    return result(dialog, accepted);
}

void set_texts(QInputDialog& dialog, const QString& title, const QString& label)
{
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
}

} // namespace

const char* const input_dialog::style =
    "* {background: none;background-color: rgb(47,47,47);border-image: none;color: rgb(198,213,210); }"
    "/*QAbstractButton { background-color: rgb(99,99,99); }*/"
    "QAbstractButton{padding-left:0.5em; padding-top: 0.5ex; padding-right: 0.5em; padding-bottom: 0.25ex; "
    "border-style:none;border-width:3px;border-image:url(:/gui/button/dark_normal.png) 3 stretch;}"
    "QAbstractButton::pressed{border-style:none;border-width:3px;"
    "border-image:url(:/gui/button/dark_pressed.png) 3 stretch;}"
    "QAbstractButton::hover{color:#f0f0f0;}"
    "QAbstractButton::disabled{color:rgba(129,136,133,50%);}"
    "QLineEdit { border: 1px solid rgb(99,99,99); background-color: rgb(38,38,38); }"
    "QComboBox{padding-left:0.2em;margin-top:0px;margin-bottom:0px;outline:0px;"
    "selection-background-color:rgb(200,210,200);font-size:12px;background-color:rgb(36,36,36);"
    "border: 1px solid rgb(99,99,99);selection-color:#000;}"
    "QComboBox QAbstractItemView{margin-top:0px;margin-bottom:0px;outline:0px;"
    "selection-background-color:rgb(200,210,200);background-color:rgb(36,36,36);border: 1px solid rgb(99,99,99);"
    "selection-color:#000;}"
    "QComboBox QAbstractItemView::item{padding-left:0.5em;}"
    "QComboBox::drop-down{outline:0px;selection-background-color:rgb(200,210,200);border-width:0px;"
    "border-left:1px solid rgb(99,99,99);}"
    "QComboBox::down-arrow{image:url(:/gui/combobox/arrow.png);width:20;}" OLV_INPUT_DIALOG_SCROLL_BAR_RULES;

// Has the same base colours as the framed sheet, but buttons, line edits and combo boxes get no
// border or border image. The tool tip and scroll bar rules come from the shared macro, so they
// are the same in both looks.
const char* const input_dialog::style_flat =
    "* {background: none;background-color: rgb(47,47,47);border-image: none;color: rgb(198,213,210); }"
    "QAbstractButton{padding-left:0.5em; padding-top: 0.5ex; padding-right: 0.5em; padding-bottom: 0.25ex; "
    "border:none;}"
    "QAbstractButton::pressed{border-style:none;border:none;}"
    "QAbstractButton::hover{color:#f0f0f0;}"
    "QAbstractButton::disabled{color:rgba(129,136,133,50%);}"
    "QLineEdit {background:rgb(38,38,38);color:rgb(220,220,220);border:none;"
    "selection-background-color:rgb(198,213,210);selection-color:#000;}"
    "QComboBox{padding-left:0.2em;margin-top:0px;margin-bottom:0px;outline:0px;"
    "selection-background-color:rgb(200,210,200);font-size:12px;background-color:rgb(36,36,36);border:none;"
    "selection-color:#000;color:rgb(160,160,160);}"
    "QComboBox QAbstractItemView{margin-top:0px;margin-bottom:0px;outline:0px;"
    "selection-background-color:rgb(200,210,200);background-color:rgb(36,36,36);border:none;"
    "selection-color:#000;color:rgb(198,213,210);}"
    "QComboBox QAbstractItemView::item{padding-left:0.5em;}"
    "QComboBox::drop-down{outline:0px;selection-background-color:rgb(200,210,200);border:none;}"
    "QComboBox::down-arrow{image:url(:/gui/combobox/arrow.png);width:20;}" OLV_INPUT_DIALOG_SCROLL_BAR_RULES;

#undef OLV_INPUT_DIALOG_SCROLL_BAR_RULES

bool input_dialog::new_flat_style = false;

void style_dialog(QInputDialog& dialog)
{
    apply_look(dialog, input_dialog::style);
}

void style_dialog_flat(QInputDialog& dialog)
{
    apply_look(dialog, input_dialog::style_flat);
}

// The callables capture by reference, which holds because run_dialog calls both before it returns.
// Cancelling returns `value` as passed in, neither rounded nor clamped: with value 150 and maximum
// 100 the dialog shows 100, yet a cancel returns 150.
double input_dialog::get_double(QWidget* parent, const QString& title, const QString& label, double value,
                                double minimum, double maximum, int decimals, bool* ok, Qt::WindowFlags flags)
{
    return run_dialog(
        parent, flags, ok,
        [&](QInputDialog& dialog) {
            set_texts(dialog, title, label);
            // Precision comes first because the spin box rounds the range and value as they are
            // set. With 3 decimals in force 0.125 is kept; set under a precision of 1 it would
            // have become 0.1.
            dialog.setDoubleDecimals(decimals);
            // The range precedes the value, which is clamped to the limits in force when it is
            // set.
            dialog.setDoubleRange(minimum, maximum);
            dialog.setDoubleValue(value);
        },
        [&](QInputDialog& dialog, bool accepted) { return accepted ? dialog.doubleValue() : value; });
}

// Follows the same path as get_double, with whole numbers.
int input_dialog::get_int(QWidget* parent, const QString& title, const QString& label, int value, int minimum,
                          int maximum, int step, bool* ok, Qt::WindowFlags flags)
{
    return run_dialog(
        parent, flags, ok,
        [&](QInputDialog& dialog) {
            set_texts(dialog, title, label);
            // Must come before the value: a starting value of 500 would be cut to 99 if it were
            // set while the spin box still had its default range of 0 to 99.
            dialog.setIntRange(minimum, maximum);
            dialog.setIntValue(value);
            // The step governs the arrows and keys only; the user can still type a number between
            // two steps.
            dialog.setIntStep(step);
        },
        [&](QInputDialog& dialog, bool accepted) { return accepted ? dialog.intValue() : value; });
}

QString input_dialog::get_item(QWidget* parent, const QString& title, const QString& label,
                               const QStringList& items, int current, bool editable, bool* ok,
                               Qt::WindowFlags flags, Qt::InputMethodHints hints)
{
    // The bounds test keeps items.at() within the list: with three items, indexes 0 to 2 pick one,
    // while -1 and 3 give the empty text. The result is kept outside the callables because both
    // need it, one to preselect and one to answer a cancel.
    const QString preselected = current >= 0 && current < items.size() ? items.at(current) : QString();
    return run_dialog(
        parent, flags, ok,
        [&](QInputDialog& dialog) {
            set_texts(dialog, title, label);
            // The items go in before the text so that the text has an entry to match.
            dialog.setComboBoxItems(items);
            // Selection goes by text and not by index, so among duplicate items the first match
            // becomes current.
            dialog.setTextValue(preselected);
            // When editable, an accepted answer may be a text that is not in `items`.
            dialog.setComboBoxEditable(editable);
            dialog.setInputMethodHints(hints);
        },
        [&](QInputDialog& dialog, bool accepted) { return accepted ? dialog.textValue() : preselected; });
}

// An empty result can mean a cancel or an accepted empty text; only `ok` tells them apart.
QString input_dialog::get_multi_line_text(QWidget* parent, const QString& title, const QString& label,
                                          const QString& text, bool* ok, Qt::WindowFlags flags,
                                          Qt::InputMethodHints hints)
{
    return run_dialog(
        parent, flags, ok,
        [&](QInputDialog& dialog) {
            // Makes the dialog use a plain text edit instead of a single-line one, so the text can
            // contain line breaks.
            dialog.setOptions(QInputDialog::UsePlainTextEditForTextInput);
            set_texts(dialog, title, label);
            dialog.setTextValue(text);
            dialog.setInputMethodHints(hints);
        },
        [](QInputDialog& dialog, bool accepted) { return accepted ? dialog.textValue() : QString(); });
}

QString input_dialog::get_text(QWidget* parent, const QString& title, const QString& label,
                               QLineEdit::EchoMode echo, const QString& text, bool* ok, Qt::WindowFlags flags,
                               Qt::InputMethodHints hints, QString ok_text, QString cancel_text)
{
    return run_dialog(
        parent, flags, ok,
        [&](QInputDialog& dialog) {
            set_texts(dialog, title, label);
            dialog.setTextValue(text);
            // The echo mode changes only what is displayed; textValue() still returns the
            // characters as typed.
            dialog.setTextEchoMode(echo);
            dialog.setInputMethodHints(hints);
            // Without this test an empty text would replace the button's own caption and leave it
            // blank.
            if (!ok_text.isEmpty()) {
                dialog.setOkButtonText(ok_text);
            }
            if (!cancel_text.isEmpty()) {
                dialog.setCancelButtonText(cancel_text);
            }
        },
        [](QInputDialog& dialog, bool accepted) { return accepted ? dialog.textValue() : QString(); });
}

} // namespace olv
