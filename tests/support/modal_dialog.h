#pragma once
// Drives a modal dialog that the code under test opens and runs with exec():
//
//     olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Yes));
//     const auto answer = olv::message_box::question(nullptr, "Title", "Text");
//
// The driver polls every few milliseconds until a modal widget is active
// (QApplication::activeModalWidget()) and then runs its action on it once;
// the action clicks a button, types into a field, calls done() or checks the
// dialog first (chain actions with then()). When no modal widget shows up
// within the time limit it records a test failure and from then on rejects
// every modal dialog that opens while it lives, so a test never hangs. It
// works for Qt's own dialogs as well as the kit's. Create the driver before
// the call that runs exec(); it stops with its destruction. It records the
// window title and, for a message box, the text of the dialog it answered
// (title() and text()), so a test can check which box was shown.
//
// Header-only and without Q_OBJECT, so every test folder can include it
// ("../../support/modal_dialog.h" from tests/<folder>/<area>/).

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace olv_test {

using modal_action = std::function<void(QWidget& modal)>;

// The modal widget a test answers: the active modal widget, unless that is a
// progress window the program shows without waiting on it (the main window's
// saving dialog is application-modal while a save runs; the boxes a save
// raises open over it).
inline QWidget* answerable_modal_widget()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal->inherits("sv_dialog_saving")) {
        return nullptr;
    }
    return modal;
}

class modal_dialog_driver
{
public:
    explicit modal_dialog_driver(modal_action action, int timeout_ms = 5000, int poll_ms = 5)
        : action_(std::move(action)), timeout_ms_(timeout_ms)
    {
        clock_.start();
        timer_.setInterval(poll_ms);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    modal_dialog_driver(const modal_dialog_driver&) = delete;
    modal_dialog_driver& operator=(const modal_dialog_driver&) = delete;

    // Whether the action has run.
    bool acted() const { return acted_; }
    // The window title of the dialog the action ran on; empty before.
    QString title() const { return title_; }
    // The text of that dialog when it was a message box; empty otherwise.
    QString text() const { return text_; }

private:
    void poll()
    {
        QWidget* modal = answerable_modal_widget();
        if (timed_out_) {
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            }
            return;
        }
        if (modal != nullptr && !acted_) {
            acted_ = true;
            timer_.stop(); // the action may run a nested event loop
            title_ = modal->windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                text_ = box->text();
            }
            action_(*modal);
            return;
        }
        if (!acted_ && clock_.elapsed() > timeout_ms_) {
            timed_out_ = true;
            ADD_FAILURE() << "no modal dialog appeared within " << timeout_ms_ << " ms";
        }
    }

    modal_action action_;
    int timeout_ms_;
    QElapsedTimer clock_;
    QTimer timer_;
    bool acted_ = false;
    bool timed_out_ = false;
    QString title_;
    QString text_;
};

// The dialog's button that plays the given standard role (QMessageBox's
// standard buttons have the same values as QDialogButtonBox's).
inline QAbstractButton* standard_button(QWidget& modal, QDialogButtonBox::StandardButton which)
{
    for (QDialogButtonBox* box : modal.findChildren<QDialogButtonBox*>()) {
        if (QAbstractButton* button = box->button(which)) {
            return button;
        }
    }
    return nullptr;
}

// Clicks the dialog's standard button; records a failure and rejects the
// dialog when it has no such button.
inline modal_action click_button(QDialogButtonBox::StandardButton which)
{
    return [which](QWidget& modal) {
        if (QAbstractButton* button = standard_button(modal, which)) {
            button->click();
            return;
        }
        ADD_FAILURE() << "the modal dialog has no standard button " << which;
        if (auto* dialog = qobject_cast<QDialog*>(&modal)) {
            dialog->reject();
        }
    };
}

// Clicks the first button whose text is `text`; as click_button otherwise.
inline modal_action click_button_text(const QString& text)
{
    return [text](QWidget& modal) {
        for (QAbstractButton* button : modal.findChildren<QAbstractButton*>()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "the modal dialog has no button labelled " << text.toStdString();
        if (auto* dialog = qobject_cast<QDialog*>(&modal)) {
            dialog->reject();
        }
    };
}

// Types `text` key by key (a line break as the Return key).
inline void type_keys(QWidget& field, const QString& text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            QTest::keyClick(&field, Qt::Key_Return);
        } else {
            QTest::keyClicks(&field, QString(c));
        }
    }
}

// The first visible field of type T in the dialog.
template <typename T>
T* visible_field(QWidget& modal)
{
    for (T* field : modal.findChildren<T*>()) {
        if (field->isVisibleTo(&modal)) {
            return field;
        }
    }
    return nullptr;
}

// Replaces the text of the dialog's first visible line edit (spin boxes and
// editable combo boxes hold one) or plain-text edit by typing `text`.
inline modal_action type_text(const QString& text)
{
    return [text](QWidget& modal) {
        if (QLineEdit* line = visible_field<QLineEdit>(modal)) {
            line->selectAll();
            QTest::keyClick(line, Qt::Key_Delete);
            type_keys(*line, text);
            return;
        }
        if (QPlainTextEdit* edit = visible_field<QPlainTextEdit>(modal)) {
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Delete);
            type_keys(*edit, text);
            return;
        }
        ADD_FAILURE() << "the modal dialog has no visible text field";
    };
}

// Ends the dialog with the given result code, as QDialog::done.
inline modal_action call_done(int result)
{
    return [result](QWidget& modal) {
        if (auto* dialog = qobject_cast<QDialog*>(&modal)) {
            dialog->done(result);
            return;
        }
        ADD_FAILURE() << "the modal widget is not a dialog";
    };
}

inline modal_action accept()
{
    return call_done(QDialog::Accepted);
}

inline modal_action reject()
{
    return call_done(QDialog::Rejected);
}

// The file-name field of Qt's own file dialog (QFileDialog, not a native
// one); null after recording a failure and rejecting any other dialog.
inline QLineEdit* file_name_field(QWidget& modal)
{
    auto* dialog = qobject_cast<QFileDialog*>(&modal);
    QLineEdit* field = dialog != nullptr ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
    if (field == nullptr) {
        ADD_FAILURE() << "the modal dialog is not Qt's own file dialog";
        if (auto* other = qobject_cast<QDialog*>(&modal)) {
            other->reject();
        }
    }
    return field;
}

// What Qt's own file dialog showed when the driver reached it: its caption,
// the folder it lists (absolute, without a trailing "/"), the text of its
// file-name field (the preselected name), the files it would return as it
// stands, its name filters and the filter chosen.
struct file_dialog_view
{
    QString title;
    QString directory;
    QString file_name;
    QStringList selected_files;
    QStringList name_filters;
    QString selected_filter;
};

// Records the dialog into `view` and leaves it open (chain it with then()
// before the answer: set_file_name, choose_file or cancel_file_dialog).
// Records a failure and rejects any other dialog.
inline modal_action read_file_dialog(file_dialog_view& view)
{
    return [&view](QWidget& modal) {
        QLineEdit* field = file_name_field(modal);
        if (field == nullptr) {
            return;
        }
        auto& dialog = static_cast<QFileDialog&>(modal);
        view.title = dialog.windowTitle();
        view.directory = dialog.directory().absolutePath();
        view.file_name = field->text();
        view.selected_files = dialog.selectedFiles();
        view.name_filters = dialog.nameFilters();
        view.selected_filter = dialog.selectedNameFilter();
    };
}

// Cancels Qt's own file dialog as its Cancel button does (the dialog then
// returns an empty path). Records a failure and rejects any other dialog.
inline modal_action cancel_file_dialog()
{
    return [](QWidget& modal) {
        if (file_name_field(modal) != nullptr) {
            static_cast<QDialog&>(modal).reject();
        }
    };
}

// Answers Qt's own file dialog with `name` as choose_file does, but sets the
// field's text instead of typing it and accepts the dialog as its Open or
// Save button would: typing a name that begins the name of a file in the
// folder ("y.jpg" beside "y.jpg.brush") opens the completer's popup, which
// then takes the Return key and leaves the dialog open.
inline modal_action set_file_name(const QString& name)
{
    return [name](QWidget& modal) {
        if (QLineEdit* field = file_name_field(modal)) {
            field->setText(name);
            static_cast<QDialog&>(modal).accept();
        }
    };
}

// Answers Qt's own file dialog (QFileDialog, not a native one): types `name`
// into its file-name field and presses Return, which accepts it as its Open or
// Save button would.
// Records a failure and rejects any other dialog.
inline modal_action choose_file(const QString& name)
{
    return [name](QWidget& modal) {
        QLineEdit* field = file_name_field(modal);
        if (field == nullptr) {
            return;
        }
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        type_keys(*field, name);
        QTest::keyClick(field, Qt::Key_Return);
    };
}

// Runs `first`, then `second` on the same dialog (for example a check or
// typing, then a click).
inline modal_action then(modal_action first, modal_action second)
{
    return [first = std::move(first), second = std::move(second)](QWidget& modal) {
        QPointer<QWidget> guard(&modal);
        first(modal);
        if (guard && guard->isVisible()) {
            second(modal);
        }
    };
}

// A key as a person presses it.
struct key_press
{
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// The keys the box tests press.
namespace keys {
inline const key_press enter{Qt::Key_Return};
inline const key_press space{Qt::Key_Space};
inline const key_press escape{Qt::Key_Escape};
inline const key_press tab{Qt::Key_Tab};
inline const key_press left{Qt::Key_Left};
inline const key_press right{Qt::Key_Right};
inline const key_press up{Qt::Key_Up};
inline const key_press down{Qt::Key_Down};
// The keys that step photos.
inline const key_press ctrl_left{Qt::Key_Left, Qt::ControlModifier};
inline const key_press ctrl_right{Qt::Key_Right, Qt::ControlModifier};
} // namespace keys

// Where a person's key arrives in a box: its focused widget.
inline QWidget* key_target(QWidget& box)
{
    QWidget* focused = QApplication::focusWidget();
    if (focused != nullptr && focused->window() == &box) {
        return focused;
    }
    return box.focusWidget() != nullptr ? box.focusWidget() : &box;
}

// Presses keys one after another where a person's keys arrive in box, as
// long as it is open; true when they closed it.
inline bool press_keys(QWidget& box, const std::vector<key_press>& presses)
{
    QPointer<QWidget> open(&box);
    for (const key_press& press : presses) {
        if (open.isNull() || !open->isVisible()) {
            break;
        }
        QTest::keyClick(key_target(*open), press.key, press.modifiers);
    }
    return open.isNull() || !open->isVisible();
}

// What a message box offered as it opened, and whether the keys a test
// pressed at it closed it.
struct box_keys_answer
{
    QString default_text;
    QMessageBox::StandardButton default_standard = QMessageBox::NoButton;
    QString focus_text;
    QMessageBox::StandardButton focus_standard = QMessageBox::NoButton;
    bool closed_by_keys = false;
};

// Makes the box the active window, as a person's box is, records its default
// and focused buttons, then presses the keys where a person's keys arrive;
// a box the keys left open is rejected, so the test goes on. With click set,
// the box is answered by it instead of keys, after the same records.
inline box_keys_answer answer_with_keys(QWidget& modal, const std::vector<key_press>& presses,
    const modal_action& click = {})
{
    box_keys_answer seen;
    auto* box = qobject_cast<QMessageBox*>(&modal);
    EXPECT_NE(box, nullptr) << "not a message box";
    if (box == nullptr) {
        return seen;
    }
    QPointer<QMessageBox> open(box);
    QApplication::setActiveWindow(box);
    EXPECT_TRUE(QTest::qWaitForWindowActive(box));
    if (QPushButton* default_button = box->defaultButton()) {
        seen.default_text = default_button->text();
        seen.default_standard = box->standardButton(default_button);
    }
    if (auto* focused = qobject_cast<QAbstractButton*>(key_target(*box))) {
        seen.focus_text = focused->text();
        seen.focus_standard = box->standardButton(focused);
    }
    if (click) {
        click(*box);
    }
    seen.closed_by_keys = press_keys(*box, presses);
    if (!seen.closed_by_keys && !open.isNull()) {
        open->reject();
    }
    return seen;
}

// Answers every message box that opens with Ok (or its default button;
// with yes_first, Yes where the box asks) and records its title and text,
// for as long as it lives. A test that answers some dialogs itself sets
// answer: it sees every modal dialog first (a message box once recorded),
// and a dialog for which it returns true is left to it.
class box_recorder
{
public:
    explicit box_recorder(bool yes_first = false) : yes_first_(yes_first)
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    QStringList titles;
    QStringList texts;
    std::function<bool(QWidget& modal)> answer;

private:
    void poll()
    {
        QWidget* const modal = olv_test::answerable_modal_widget();
        if (modal == nullptr || !modal->isVisible()) {
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box != nullptr) {
            titles.append(box->windowTitle());
            texts.append(box->text());
        }
        if (answer && answer(*modal)) {
            return;
        }
        if (box == nullptr) {
            return;
        }
        QAbstractButton* button = yes_first_ ? box->button(QMessageBox::Yes) : nullptr;
        if (button == nullptr) {
            button = box->button(QMessageBox::Ok);
        }
        if (button == nullptr) {
            button = box->defaultButton();
        }
        if (button != nullptr) {
            button->click();
        } else {
            box->reject();
        }
    }

    bool yes_first_;
    QTimer timer_;
};

} // namespace olv_test
