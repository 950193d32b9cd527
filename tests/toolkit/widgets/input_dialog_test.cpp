// The kit's input dialogs: the two looks, the set-up each function gives its
// dialog, and the value and ok flag after accepting or cancelling.
#include "olv/widgets/input_dialog.h"

#include "../../support/modal_dialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStringList>

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

// Drives the modal input dialogs from inside and checks what they show and return. The functions
// block until their dialog closes, so each test first sets up a driver with an action, then makes
// the call; the action reads or edits the dialog and finishes it. Findings travel out through
// captured locals, which are checked after the call returns. The one state shared between tests is
// the static style switch, which the fixture resets. The printer for QString makes failed
// comparisons readable and stands outside the unnamed namespace so that GoogleTest finds it
// through the argument's type.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using olv::input_dialog;
using olv_test::modal_action;

const char* const quoted_framed_style =
    "* {background: none;background-color: rgb(47,47,47);border-image: none;color: rgb(198,213,210); }/*"
    "QAbstractButton { background-color: rgb(99,99,99); }*/QAbstractButton{padding-left:0.5em; padding-top: 0.5ex; "
    "padding-right: 0.5em; padding-bottom: 0.25ex; border-style:none;border-width:3px;border-image:url(:/gui/button/"
    "dark_normal.png) 3 stretch;}QAbstractButton::pressed{border-style:none;border-width:3px;border-image:url(:/gui/"
    "button/dark_pressed.png) 3 stretch;}QAbstractButton::hover{color:#f0f0f0;}QAbstractButton::disabled{color:rgba("
    "129,136,133,50%);}QLineEdit { border: 1px solid rgb(99,99,99); background-color: rgb(38,38,38); }QComboBox{"
    "padding-left:0.2em;margin-top:0px;margin-bottom:0px;outline:0px;selection-background-color:rgb(200,210,200);"
    "font-size:12px;background-color:rgb(36,36,36);border: 1px solid rgb(99,99,99);selection-color:#000;}QComboBox "
    "QAbstractItemView{margin-top:0px;margin-bottom:0px;outline:0px;selection-background-color:rgb(200,210,200);"
    "background-color:rgb(36,36,36);border: 1px solid rgb(99,99,99);selection-color:#000;}QComboBox "
    "QAbstractItemView::item{padding-left:0.5em;}QComboBox::drop-down{outline:0px;selection-background-color:rgb(200,"
    "210,200);border-width:0px;border-left:1px solid rgb(99,99,99);}QComboBox::down-arrow{image:url(:/gui/combobox/"
    "arrow.png);width:20;}QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,"
    "47);}QScrollBar:vertical{border: none; background-color:rgb(47,47,47); width:11px; margin: 0px 0px 0px 0px; }"
    "QScrollBar::handle:vertical{border: 1px solid black; border-radius: 5px; background: rgb(0,0,0); min-height: "
    "20px;}QScrollBar::add-line:vertical{background: black; height: 0px; subcontrol-position: bottom; "
    "subcontrol-origin: margin;}QScrollBar::sub-line:vertical{background: black; height: 0px; subcontrol-position: "
    "top; subcontrol-origin: margin;}";

// The flat counterpart, compared just as strictly. Where the framed look gives buttons border
// images and edit fields a grey line, this one sets border:none.
const char* const quoted_flat_style =
    "* {background: none;background-color: rgb(47,47,47);border-image: none;color: rgb(198,213,210); }"
    "QAbstractButton{padding-left:0.5em; padding-top: 0.5ex; padding-right: 0.5em; padding-bottom: 0.25ex; border:"
    "none;}QAbstractButton::pressed{border-style:none;border:none;}QAbstractButton::hover{color:#f0f0f0;}"
    "QAbstractButton::disabled{color:rgba(129,136,133,50%);}QLineEdit {background:rgb(38,38,38);color:rgb(220,220,"
    "220);border:none;selection-background-color:rgb(198,213,210);selection-color:#000;}QComboBox{padding-left:0.2em;"
    "margin-top:0px;margin-bottom:0px;outline:0px;selection-background-color:rgb(200,210,200);font-size:12px;"
    "background-color:rgb(36,36,36);border:none;selection-color:#000;color:rgb(160,160,160);}QComboBox "
    "QAbstractItemView{margin-top:0px;margin-bottom:0px;outline:0px;selection-background-color:rgb(200,210,200);"
    "background-color:rgb(36,36,36);border:none;selection-color:#000;color:rgb(198,213,210);}QComboBox "
    "QAbstractItemView::item{padding-left:0.5em;}QComboBox::drop-down{outline:0px;selection-background-color:rgb(200,"
    "210,200);border:none;}QComboBox::down-arrow{image:url(:/gui/combobox/arrow.png);width:20;}QToolTip{border:1px "
    "solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}QScrollBar:vertical{border: none; "
    "background-color:rgb(47,47,47); width:11px; margin: 0px 0px 0px 0px; }QScrollBar::handle:vertical{border: 1px "
    "solid black; border-radius: 5px; background: rgb(0,0,0); min-height: 20px;}QScrollBar::add-line:vertical{"
    "background: black; height: 0px; subcontrol-position: bottom; subcontrol-origin: margin;}QScrollBar::sub-line:"
    "vertical{background: black; height: 0px; subcontrol-position: top; subcontrol-origin: margin;}";

// Runs `check` on the shown input dialog, then `finish`.
modal_action inspect(std::function<void(QInputDialog&)> check, modal_action finish)
{
    // `check` is copied into the action, but what it captures by reference is not. The tests
    // therefore declare their locals before the driver, so that they outlive it.
    return olv_test::then(
        [check](QWidget& modal) {
            // The cast gives null for another kind of modal widget. That is recorded as a failure
            // without stopping, so `finish` can still run and the blocked call can return.
            if (auto* dialog = qobject_cast<QInputDialog*>(&modal)) {
                check(*dialog);
                return;
            }
            ADD_FAILURE() << "the modal widget is not an input dialog";
        },
        std::move(finish));
}

// Shared by many tests: inspect() takes its finishing action by value, so each use works on a
// copy.
const modal_action press_ok = olv_test::click_button(QDialogButtonBox::Ok);
const modal_action press_cancel = olv_test::click_button(QDialogButtonBox::Cancel);

class input_dialog_test : public testing::Test
{
protected:
    // The switch is static and would carry over into the next test. TearDown also runs after a
    // failed assertion, which a reset at the end of a test body would not.
    void TearDown() override { input_dialog::new_flat_style = false; }
};

TEST_F(input_dialog_test, style_functions_set_their_sheet_and_drop_the_help_button)
{
    // Pairs a styling function with the sheet it must apply and the public constant that must hold
    // the same text.
    struct look
    {
        void (*apply)(QInputDialog&);
        const char* quoted;
        const char* constant;
    };
    for (const look& l : {look{olv::style_dialog, quoted_framed_style, input_dialog::style},
                          look{olv::style_dialog_flat, quoted_flat_style, input_dialog::style_flat}}) {
        // The help button is requested explicitly and its presence asserted, so its absence
        // afterwards must come from the styling function.
        QInputDialog dialog(nullptr, Qt::Dialog | Qt::WindowContextHelpButtonHint | Qt::WindowTitleHint);
        ASSERT_TRUE(dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
        l.apply(dialog);
        EXPECT_EQ(dialog.styleSheet(), QString::fromLatin1(l.quoted));
        // Checked apart from the dialog's sheet, because callers can also use the constant
        // directly.
        EXPECT_EQ(QString::fromLatin1(l.constant), QString::fromLatin1(l.quoted));
        EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
        // Removing the help button must leave the window type alone; flags replaced wholesale
        // would lose Qt::Dialog.
        EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::Dialog));
    }
}

TEST_F(input_dialog_test, flat_switch_chooses_the_look_of_every_function)
{
    // The framed look is the default. This holds in any test order because the fixture restores
    // it.
    EXPECT_FALSE(input_dialog::new_flat_style);
    for (const bool flat : {false, true}) {
        SCOPED_TRACE(flat ? "flat" : "framed");
        // Set before the call, since the dialog is created and styled inside it.
        input_dialog::new_flat_style = flat;
        QString sheet;
        // Starts as true, so the check after the call fails if the action never ran.
        bool help_button = true;
        olv_test::modal_dialog_driver driver(inspect(
            [&](QInputDialog& dialog) {
                sheet = dialog.styleSheet();
                help_button = dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint);
            },
            press_cancel));
        // The dialog is cancelled and its number ignored; what matters is the look read while it
        // was open.
        input_dialog::get_int(nullptr, "Count", "How many:", 3, 0, 10, 1, nullptr);
        EXPECT_EQ(sheet, QString::fromLatin1(flat ? quoted_flat_style : quoted_framed_style));
        EXPECT_FALSE(help_button);
    }
}

TEST_F(input_dialog_test, get_item_preselects_and_returns_the_current_item_when_cancelled)
{
    const QStringList languages = {QStringLiteral("English"), QStringLiteral("Deutsch")};
    struct item_case
    {
        int current;
        const char* expected;
    };
    // With two items the valid indexes are 0 and 1. The others, -1, 5 and 2, the first one past
    // the end, must give an empty string and not an access outside the list.
    for (const item_case& c : {item_case{1, "Deutsch"}, item_case{0, "English"}, item_case{-1, ""},
                               item_case{5, ""}, item_case{2, ""}}) {
        SCOPED_TRACE(c.current);
        QString title;
        QString label;
        QStringList shown_items;
        // This and `ok` start with the value opposite to the expected one, so a result that was
        // never written shows up as a failure.
        bool editable = true;
        olv_test::modal_dialog_driver driver(inspect(
            [&](QInputDialog& dialog) {
                title = dialog.windowTitle();
                label = dialog.labelText();
                shown_items = dialog.comboBoxItems();
                editable = dialog.isComboBoxEditable();
            },
            press_cancel));
        bool ok = true;
        const QString result = input_dialog::get_item(nullptr, QStringLiteral("Change language"),
                                                      QStringLiteral("Language:"), languages, c.current, false, &ok);
        // Cancelling gives back the item at the index passed in, so the return value alone cannot
        // tell a cancel from a choice; `ok` does that.
        EXPECT_EQ(result, QString::fromUtf8(c.expected));
        EXPECT_FALSE(ok);
        EXPECT_EQ(title, QStringLiteral("Change language"));
        EXPECT_EQ(label, QStringLiteral("Language:"));
        EXPECT_EQ(shown_items, languages);
        EXPECT_FALSE(editable);
    }
}

TEST_F(input_dialog_test, get_item_returns_the_chosen_item_when_accepted)
{
    const QStringList items = {QStringLiteral("Small"), QStringLiteral("Medium"), QStringLiteral("Large")};
    QString preselected;
    olv_test::modal_dialog_driver driver(inspect(
        [&](QInputDialog& dialog) {
            // Works on the combo box inside the dialog, as a user would. The assertion leaves just
            // this lambda when it fails, and the test goes on to its later checks.
            auto* combo = dialog.findChild<QComboBox*>();
            ASSERT_NE(combo, nullptr);
            preselected = combo->currentText();
            combo->setCurrentIndex(2);
        },
        press_ok));
    bool ok = false;
    // Index 1 is preselected and the action moves to index 2, so "Large" can come only from the
    // choice made in the dialog.
    EXPECT_EQ(input_dialog::get_item(nullptr, "Size", "Size:", items, 1, false, &ok), QStringLiteral("Large"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(preselected, QStringLiteral("Medium"));

    // Editable: the typed text is the value; a null ok pointer is simply not written.
    olv_test::modal_dialog_driver typed(olv_test::then(olv_test::type_text("Huge"), press_ok));
    // The typed text is in none of the items, which shows that an editable box returns what was
    // entered.
    EXPECT_EQ(input_dialog::get_item(nullptr, "Size", "Size:", items, 0, true, nullptr), QStringLiteral("Huge"));
}

TEST_F(input_dialog_test, numbers_return_the_typed_value_or_the_value_passed_in)
{
    struct number_case
    {
        const char* name;
        modal_action finish;
        bool accepted;
    };
    // Three ways to end the dialog. The Cancel button and a plain reject must give the same
    // result: the value passed in and a false `ok`.
    for (const number_case& c : {number_case{"accepted", press_ok, true},
                                 number_case{"cancelled", press_cancel, false},
                                 number_case{"rejected", olv_test::reject(), false}}) {
        SCOPED_TRACE(c.name);
        double minimum = 0;
        double maximum = 0;
        int decimals = 0;
        olv_test::modal_dialog_driver double_driver(inspect(
            [&](QInputDialog& dialog) {
                minimum = dialog.doubleMinimum();
                maximum = dialog.doubleMaximum();
                decimals = dialog.doubleDecimals();
                EXPECT_DOUBLE_EQ(dialog.doubleValue(), 1.25);
                // Typing happens in the cancelled cases too, and the dialog holds 7.5 before it
                // closes. Getting 1.25 back then shows that the entry was discarded.
                olv_test::type_text("7.5")(dialog);
                EXPECT_DOUBLE_EQ(dialog.doubleValue(), 7.5);
            },
            c.finish));
        // Set to the opposite of the expected flag, so the check also fails if the function never
        // writes it.
        bool ok = !c.accepted;
        const double d = input_dialog::get_double(nullptr, "Gamma", "Gamma:", 1.25, -2.0, 10.0, 2, &ok);
        EXPECT_DOUBLE_EQ(d, c.accepted ? 7.5 : 1.25);
        EXPECT_EQ(ok, c.accepted);
        EXPECT_DOUBLE_EQ(minimum, -2.0);
        EXPECT_DOUBLE_EQ(maximum, 10.0);
        EXPECT_EQ(decimals, 2);

        int step = 0;
        olv_test::modal_dialog_driver int_driver(inspect(
            [&](QInputDialog& dialog) {
                step = dialog.intStep();
                EXPECT_EQ(dialog.intMinimum(), 5);
                EXPECT_EQ(dialog.intMaximum(), 500);
                EXPECT_EQ(dialog.intValue(), 40);
                // 123 is not a whole number of steps of 5 above the minimum of 5. The step governs
                // the arrows and does not round a typed number.
                olv_test::type_text("123")(dialog);
                EXPECT_EQ(dialog.intValue(), 123);
            },
            c.finish));
        // Reset because the first call has already left the expected value in it.
        ok = !c.accepted;
        EXPECT_EQ(input_dialog::get_int(nullptr, "Size", "Pixels:", 40, 5, 500, 5, &ok), c.accepted ? 123 : 40);
        EXPECT_EQ(ok, c.accepted);
        EXPECT_EQ(step, 5);
    }
}

TEST_F(input_dialog_test, get_text_sets_echo_mode_and_button_texts)
{
    struct text_case
    {
        const char* name;
        QString ok_text;
        QString cancel_text;
        QString expected_ok;
        QString expected_cancel;
    };
    // Qt's own texts, from a dialog that has not been touched.
    QInputDialog plain;
    // Read from Qt instead of being written out, because the default texts can depend on the
    // translation and platform.
    const QString qt_ok = plain.okButtonText();
    const QString qt_cancel = plain.cancelButtonText();
    // If Qt gave empty texts, the rows expecting its defaults could not tell a kept text from an
    // erased one.
    ASSERT_FALSE(qt_ok.isEmpty());
    ASSERT_FALSE(qt_cancel.isEmpty());

    // An empty text means that Qt's own stays. The last row sets the cancel text alone, which
    // shows that the two are handled independently.
    for (const text_case& c : {text_case{"empty texts", QString(), QString(), qt_ok, qt_cancel},
                               text_case{"both texts", "Sign in", "Not now", "Sign in", "Not now"},
                               text_case{"only cancel", QString(), "Later", qt_ok, "Later"}}) {
        SCOPED_TRACE(c.name);
        QString shown_ok;
        QString shown_cancel;
        // Starts as Normal, so reading Password later proves that the mode reached the dialog.
        QLineEdit::EchoMode echo = QLineEdit::Normal;
        QString initial;
        olv_test::modal_dialog_driver driver(inspect(
            [&](QInputDialog& dialog) {
                shown_ok = dialog.okButtonText();
                shown_cancel = dialog.cancelButtonText();
                echo = dialog.textEchoMode();
                initial = dialog.textValue();
                // The initial text is read before this line, because typing replaces it: "start"
                // goes in and "secret" comes out.
                olv_test::type_text("secret")(dialog);
            },
            press_ok));
        bool ok = false;
        const QString result = input_dialog::get_text(nullptr, "Password", "Password:", QLineEdit::Password,
                                                      "start", &ok, Qt::WindowFlags(), Qt::ImhHiddenText,
                                                      c.ok_text, c.cancel_text);
        EXPECT_EQ(result, QStringLiteral("secret"));
        EXPECT_TRUE(ok);
        EXPECT_EQ(shown_ok, c.expected_ok);
        EXPECT_EQ(shown_cancel, c.expected_cancel);
        EXPECT_EQ(echo, QLineEdit::Password);
        EXPECT_EQ(initial, QStringLiteral("start"));
    }

    olv_test::modal_dialog_driver driver(press_cancel);
    bool ok = true;
    // A cancelled text dialog returns an empty string, not the initial text. This differs from the
    // item and number functions, which hand back what was passed in.
    EXPECT_EQ(input_dialog::get_text(nullptr, "Name", "Name:", QLineEdit::Normal, "kept?", &ok), QString());
    EXPECT_FALSE(ok);
}

TEST_F(input_dialog_test, multi_line_text_uses_a_plain_text_edit)
{
    bool plain_edit = false;
    QString initial;
    olv_test::modal_dialog_driver driver(inspect(
        [&](QInputDialog& dialog) {
            // The option says what was asked for and the child search shows that the edit was
            // really built; both must hold.
            plain_edit = dialog.testOption(QInputDialog::UsePlainTextEditForTextInput)
                         && dialog.findChild<QPlainTextEdit*>() != nullptr;
            initial = dialog.textValue();
            // The line break is the point of this text: a single-line edit would not keep it as a
            // second line.
            olv_test::type_text("first\nsecond")(dialog);
        },
        press_ok));
    bool ok = false;
    EXPECT_EQ(input_dialog::get_multi_line_text(nullptr, "Note", "Note:", "old", &ok), QStringLiteral("first\nsecond"));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(plain_edit);
    EXPECT_EQ(initial, QStringLiteral("old"));

    olv_test::modal_dialog_driver cancel(press_cancel);
    // `ok` is true from the accepted call anyway; setting it again keeps this check independent of
    // the one before.
    ok = true;
    // As with the single-line function, cancelling gives an empty string and "old" is lost, so a
    // caller must look at `ok` before storing the result.
    EXPECT_EQ(input_dialog::get_multi_line_text(nullptr, "Note", "Note:", "old", &ok), QString());
    EXPECT_FALSE(ok);
}

TEST_F(input_dialog_test, window_flags_reach_the_dialog)
{
    Qt::WindowFlags shown;
    olv_test::modal_dialog_driver driver(
        inspect([&](QInputDialog& dialog) { shown = dialog.windowFlags(); }, press_cancel));
    // The flags are read while the dialog is open, so they include what the function's own styling
    // did to them. The stay-on-top hint must survive that step.
    input_dialog::get_text(nullptr, "T", "L", QLineEdit::Normal, QString(), nullptr,
                           Qt::Dialog | Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(shown.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(shown.testFlag(Qt::WindowContextHelpButtonHint));
}

} // namespace
