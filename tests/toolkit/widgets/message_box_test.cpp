// The kit's message boxes: look, buttons and their default, relabelled
// buttons, the result of each way of ending a box, and the verbose log line.
#include "olv/widgets/message_box.h"

#include "../../support/modal_dialog.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

// Runs real modal boxes and checks how they look, what they return and what they log. As each
// static call blocks until its box ends, a modal_dialog_driver is set up beforehand with an action
// that runs on the open box: typically it copies the box's state into a shown_box and then presses
// a button. The test then compares the returned button and the copied state once the call is back.
// The verbose flag and the captured log lines are static state shared between tests, which the
// fixture resets around each one.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using box = olv::message_box;
using button = QMessageBox::StandardButton;
using buttons = QMessageBox::StandardButtons;
using olv_test::modal_action;

// A separate copy of the expected sheet, compared both with box::style and with what a box really
// carries. The comparison is by exact text, so even the commented-out rule inside the string
// counts.
const char* const quoted_box_style =
    "* {background-color: rgb(47,47,47);color: rgb(198,213,210); }/*QAbstractButton { background-color: "
    "rgb(36,36,36);background-image: none;border-image: none; }*/QAbstractButton{padding-left:0.5em; padding-top: "
    "0.5ex; padding-right: 0.5em; padding-bottom: 0.25ex; border-style:none;border-width:3px;border-image:url(:/gui/"
    "button/dark_normal.png) 3 stretch;}QAbstractButton::pressed{border-style:none;border-width:3px;border-image:url("
    ":/gui/button/dark_pressed.png) 3 stretch;}QAbstractButton::hover{color:#f0f0f0;}QAbstractButton::disabled{"
    "color:rgba(129,136,133,50%);}";

const char* const quoted_icon_label_style =
    "background: none; background-color: rgb(47,47,47); color: rgb(184,196,191);";

// What a shown box looked like, taken by the modal driver before it acts.
struct shown_box
{
    // Stays false unless the recorder reached a QMessageBox, so tests check it before trusting the
    // other fields, whose defaults could pass for real values.
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    buttons standard_buttons;
    button default_button = QMessageBox::NoButton;
    QStringList labels; // the button texts in flag order (Yes 0x4000, YesToAll, No, NoToAll, ..., Cancel)
    QString style;
    QString icon_label_style;
    Qt::WindowFlags flags;
};

// The action holds a reference to out, so the shown_box must be declared before the driver that
// runs it and outlive it. The state is copied because the box itself is gone by the time the test
// compares.
modal_action record(shown_box& out)
{
    return [&out](QWidget& modal) {
        auto* message = qobject_cast<QMessageBox*>(&modal);
        // Within the lambda a failed ASSERT leaves the lambda alone, not the test; seen then stays
        // false and the test's own check on it stops the test.
        ASSERT_NE(message, nullptr);
        out.seen = true;
        out.title = message->windowTitle();
        out.text = message->text();
        out.icon = message->icon();
        out.standard_buttons = message->standardButtons();
        // A box without a default button returns a null pointer here, which is recorded as
        // NoButton.
        out.default_button = message->defaultButton() != nullptr ? message->standardButton(message->defaultButton())
                                                                 : QMessageBox::NoButton;
        // Doubling the flag visits the standard buttons from Ok (0x400) to RestoreDefaults
        // (0x08000000) in ascending bit order, skipping those the box lacks. The labels therefore
        // come out in the same order whatever layout the platform gives the buttons.
        for (uint flag = QMessageBox::Ok; flag <= QMessageBox::RestoreDefaults; flag <<= 1) {
            if (QAbstractButton* b = message->button(static_cast<button>(flag))) {
                out.labels << b->text();
            }
        }
        out.style = message->styleSheet();
        // Finds the icon label by the object name that QMessageBox gives it internally; without a
        // match the recorded style stays empty and the comparison with the quoted style fails.
        if (auto* label = message->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"))) {
            out.icon_label_style = label->styleSheet();
        }
        out.flags = message->windowFlags();
    };
}

// QMessageBox and QDialogButtonBox give their standard buttons the same numeric values, so the
// cast keeps the button's identity.
modal_action press(button which)
{
    return olv_test::click_button(static_cast<QDialogButtonBox::StandardButton>(which));
}

// Captures debug messages while it lives.
class debug_log
{
public:
    // Keeps the handler that was installed before, so that the destructor can put it back.
    // Instances must therefore end in the reverse order of their creation.
    debug_log() { previous_ = qInstallMessageHandler(&debug_log::capture); }
    ~debug_log() { qInstallMessageHandler(previous_); }
    // The message handler is a plain function without an object, so the lines live in a static.
    // They outlast the instance and carry over between tests until cleared.
    static QStringList& lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    static void capture(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        // Other message types are dropped while the capture is installed; they are not passed on
        // to the previous handler.
        if (type == QtDebugMsg) {
            lines() << message;
        }
    }
    QtMessageHandler previous_;
};

class message_box_test : public testing::Test
{
protected:
    void SetUp() override { debug_log::lines().clear(); }
    // The flag is static, so a test that fails or returns early with logging on would otherwise
    // leave it on for the next one.
    void TearDown() override { box::verbose = false; }
};

TEST_F(message_box_test, constructor_sets_the_dark_look_and_dialog_flags)
{
    QWidget parent;
    box b(QMessageBox::Warning, QStringLiteral("Title"), QStringLiteral("Text"), QMessageBox::Ok, &parent);
    EXPECT_EQ(b.styleSheet(), QString::fromLatin1(quoted_box_style));
    EXPECT_EQ(QString::fromLatin1(box::style), QString::fromLatin1(quoted_box_style));
    EXPECT_TRUE(b.windowFlags().testFlag(Qt::Dialog));
    EXPECT_TRUE(b.windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));
    EXPECT_EQ(b.parentWidget(), &parent);
    EXPECT_EQ(b.icon(), QMessageBox::Warning);
    EXPECT_EQ(b.windowTitle(), QStringLiteral("Title"));
    EXPECT_EQ(b.text(), QStringLiteral("Text"));
    EXPECT_EQ(b.standardButtons(), buttons(QMessageBox::Ok));
    EXPECT_FALSE(box::verbose);
}

using button_function = std::function<button(QWidget*, const QString&, const QString&, buttons, button)>;

// One call and its outcome. default_asked is the argument and default_expected what the box ends
// up with, which differ when the box picks a default itself or cannot honour the one asked for.
// The pressed button is also the expected return value.
struct default_case
{
    const char* name;
    button_function show;
    QMessageBox::Icon icon;
    buttons asked;
    button default_asked;
    button default_expected;
    button pressed;
};

TEST_F(message_box_test, buttons_icon_default_and_result_of_each_kind)
{
    const auto information = [](auto... a) { return box::information(a...); };
    // question and critical are overloaded with variants that take button texts, so their bare
    // names could not initialise a button_function; the lambda lets the argument types pick the
    // overload.
    const auto question = [](QWidget* p, const QString& t, const QString& x, buttons b, button d) {
        return box::question(p, t, x, b, d);
    };
    const auto warning = [](auto... a) { return box::warning(a...); };
    const auto critical = [](QWidget* p, const QString& t, const QString& x, buttons b, button d) {
        return box::critical(p, t, x, b, d);
    };
    // The cases cover how the default is chosen. With NoButton asked, Ok | Cancel yields Ok, the
    // accept-role button; with Cancel asked, Save | Discard | Cancel yields Cancel, so an explicit
    // choice wins over the accept role. The last mask, 0x0ffffc00, sets bits 10 to 27, which are
    // all the standard buttons from Ok to RestoreDefaults.
    const std::vector<default_case> cases = {
        // Yes and No have the yes and no roles: no accept-role button, no default.
        {"question yes/no", question, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::NoButton, QMessageBox::NoButton, QMessageBox::No},
        {"information ok/cancel", information, QMessageBox::Information, QMessageBox::Ok | QMessageBox::Cancel,
         QMessageBox::NoButton, QMessageBox::Ok, QMessageBox::Cancel},
        {"critical retry/cancel", critical, QMessageBox::Critical, QMessageBox::Retry | QMessageBox::Cancel,
         QMessageBox::Retry, QMessageBox::Retry, QMessageBox::Retry},
        {"warning save/discard/cancel", warning, QMessageBox::Warning,
         QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel, QMessageBox::Cancel,
         QMessageBox::Discard},
        // Save (0x800) and Open (0x2000) both have the accept role; Save is added first.
        {"question apply/open/save", question, QMessageBox::Question,
         QMessageBox::Apply | QMessageBox::Open | QMessageBox::Save, QMessageBox::NoButton, QMessageBox::Save,
         QMessageBox::Apply},
        // A default that is not among the buttons names none; the accept-role rule does not step in.
        {"information default not asked", information, QMessageBox::Information,
         QMessageBox::Ok | QMessageBox::Help, QMessageBox::Cancel, QMessageBox::NoButton, QMessageBox::Ok},
        {"every button", warning, QMessageBox::Warning, buttons(0x0ffffc00), QMessageBox::Ignore,
         QMessageBox::Ignore, QMessageBox::RestoreDefaults},
    };
    for (const default_case& c : cases) {
        SCOPED_TRACE(c.name);
        shown_box shown;
        // The driver must exist before the call below, which does not return until the box ends.
        // Recording comes first in the chain, because the press ends the box.
        olv_test::modal_dialog_driver driver(olv_test::then(record(shown), press(c.pressed)));
        const button result = c.show(nullptr, QStringLiteral("A title"), QStringLiteral("Some text\nAdvice."),
                                     c.asked, c.default_asked);
        ASSERT_TRUE(shown.seen);
        EXPECT_EQ(result, c.pressed);
        EXPECT_EQ(shown.icon, c.icon);
        EXPECT_EQ(shown.standard_buttons, c.asked);
        EXPECT_EQ(shown.default_button, c.default_expected);
        EXPECT_EQ(shown.title, QStringLiteral("A title"));
        EXPECT_EQ(shown.text, QStringLiteral("Some text\nAdvice."));
        EXPECT_EQ(shown.style, QString::fromLatin1(quoted_box_style));
        EXPECT_EQ(shown.icon_label_style, QString::fromLatin1(quoted_icon_label_style));
        EXPECT_TRUE(shown.flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
    }
}

TEST_F(message_box_test, two_text_question_labels_yes_and_no)
{
    shown_box shown;
    // Clicks by visible text while the result is checked as a flag, which proves that relabelling
    // keeps the button's identity: "Keep it" still returns Yes. The default is No, so the result
    // cannot come from the default button.
    olv_test::modal_dialog_driver driver(olv_test::then(record(shown), olv_test::click_button_text("Keep it")));
    const button result = box::question(nullptr, QStringLiteral("Photo"), QStringLiteral("Keep the photo?"),
                                        QStringLiteral("Keep it"), QStringLiteral("Drop it"), QMessageBox::No);
    ASSERT_TRUE(shown.seen);
    EXPECT_EQ(result, QMessageBox::Yes);
    EXPECT_EQ(shown.icon, QMessageBox::Question);
    EXPECT_EQ(shown.standard_buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(shown.labels, QStringList({"Keep it", "Drop it"}));
    EXPECT_EQ(shown.default_button, QMessageBox::No);
}

TEST_F(message_box_test, text_variants_keep_the_standard_identities)
{
    // One relabelled box: the call is wrapped without arguments because the number of texts
    // differs between cases. The button is pressed by label and its result is expected as a
    // standard flag.
    struct text_case
    {
        const char* name;
        std::function<button()> show;
        QMessageBox::Icon icon;
        buttons expected_buttons;
        QStringList labels;
        const char* pressed_label;
        button expected_result;
        button expected_default;
    };
    const std::vector<text_case> cases = {
        {"three texts",
         [] {
             return box::question(nullptr, "T", "X", QStringLiteral("Save"), QStringLiteral("Forget"),
                                  QStringLiteral("Go back"), QMessageBox::Cancel);
         },
         QMessageBox::Question, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
         {"Save", "Forget", "Go back"}, "Go back", QMessageBox::Cancel, QMessageBox::Cancel},
        {"four texts",
         [] {
             // The texts are passed as yes, no, yes to all, no to all, but the expected labels
             // follow the flags: Yes 0x4000 "Y1", YesToAll 0x8000 "Y all", No 0x10000 "N1",
             // NoToAll 0x20000 "N all". A text put on the wrong button would change that order.
             return box::question(nullptr, "T", "X", QStringLiteral("Y1"), QStringLiteral("N1"),
                                  QStringLiteral("Y all"), QStringLiteral("N all"), QMessageBox::NoButton);
         },
         QMessageBox::Question, QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll | QMessageBox::NoToAll,
         {"Y1", "Y all", "N1", "N all"}, "Y all", QMessageBox::YesToAll, QMessageBox::NoButton},
        {"four texts, no to all",
         [] {
             // Same buttons as the case before, now with a default of YesToAll while "N all" is
             // pressed, so the default and the result are told apart.
             return box::question(nullptr, "T", "X", QStringLiteral("Y1"), QStringLiteral("N1"),
                                  QStringLiteral("Y all"), QStringLiteral("N all"), QMessageBox::YesToAll);
         },
         QMessageBox::Question, QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll | QMessageBox::NoToAll,
         {"Y1", "Y all", "N1", "N all"}, "N all", QMessageBox::NoToAll, QMessageBox::YesToAll},
        {"critical two texts",
         [] {
             return box::critical(nullptr, "T", "X", QStringLiteral("Retry later"), QStringLiteral("Give up"),
                                  QMessageBox::Yes);
         },
         QMessageBox::Critical, QMessageBox::Yes | QMessageBox::No, {"Retry later", "Give up"}, "Give up",
         QMessageBox::No, QMessageBox::Yes},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.name);
        shown_box shown;
        olv_test::modal_dialog_driver driver(
            olv_test::then(record(shown), olv_test::click_button_text(QString::fromUtf8(c.pressed_label))));
        const button result = c.show();
        ASSERT_TRUE(shown.seen);
        EXPECT_EQ(result, c.expected_result);
        EXPECT_EQ(shown.icon, c.icon);
        EXPECT_EQ(shown.standard_buttons, c.expected_buttons);
        EXPECT_EQ(shown.labels, c.labels);
        EXPECT_EQ(shown.default_button, c.expected_default);
    }
}

TEST_F(message_box_test, ended_without_a_button_gives_cancel)
{
    olv_test::modal_dialog_driver driver(olv_test::call_done(-1));
    // The box offers Yes and No and has no Cancel button, yet the result is Cancel, so callers
    // must handle that value even when they did not ask for the button.
    EXPECT_EQ(box::question(nullptr, "T", "X", QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton),
              QMessageBox::Cancel);
    EXPECT_TRUE(debug_log::lines().isEmpty());
}

TEST_F(message_box_test, verbose_logs_title_text_and_button)
{
    // Declared first so that the capture stays installed for the whole test, including the part
    // with logging switched off.
    const debug_log log;
    box::verbose = true;
    {
        // The inner scope ends this driver before the next one is created, so a single driver is
        // waiting when each box opens.
        olv_test::modal_dialog_driver driver(olv_test::call_done(-1));
        EXPECT_EQ(box::warning(nullptr, QStringLiteral("Früh"), QStringLiteral("Line one\nline two"),
                               QMessageBox::Ok, QMessageBox::NoButton),
                  QMessageBox::Cancel);
    }
    {
        olv_test::modal_dialog_driver driver(olv_test::click_button_text("Drop it"));
        EXPECT_EQ(box::question(nullptr, "Photo", "Keep?", QStringLiteral("Keep it"), QStringLiteral("Drop it"),
                                QMessageBox::No),
                  QMessageBox::No);
    }
    // The title and text are logged as they are, with the umlaut and the line break unescaped.
    // After the colon comes the button's name for a box ended without a press, here Cancel though
    // the box had just Ok, and the label for a relabelled button: "Drop it" and not No.
    EXPECT_EQ(debug_log::lines(), QStringList({QStringLiteral("MessageBox \"Früh\" \"Line one\nline two\": Cancel"),
                                               QStringLiteral("MessageBox \"Photo\" \"Keep?\": Drop it")}));

    box::verbose = false;
    // The two earlier lines have to go, or the final check would find them; as the capture is
    // still installed, an empty list then means that nothing was logged.
    debug_log::lines().clear();
    olv_test::modal_dialog_driver driver(press(QMessageBox::Ok));
    EXPECT_EQ(box::information(nullptr, "T", "X", QMessageBox::Ok, QMessageBox::NoButton), QMessageBox::Ok);
    EXPECT_TRUE(debug_log::lines().isEmpty());
}

TEST_F(message_box_test, box_is_shown_over_its_parent_and_destroyed_after)
{
    QWidget parent;
    QPointer<QWidget> shown_box_pointer;
    olv_test::modal_dialog_driver driver([&](QWidget& modal) {
        // A QPointer becomes null when its object is destroyed, so it can be examined after the
        // call without touching a dead box.
        shown_box_pointer = &modal;
        EXPECT_EQ(modal.parentWidget(), &parent);
        modal.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_EQ(box::information(&parent, "T", "X", QMessageBox::Ok, QMessageBox::NoButton), QMessageBox::Ok);
    // Confirms that the action ran; the pointer below would also be null if no box had ever been
    // seen.
    EXPECT_TRUE(driver.acted());
    // The parent is still alive here, so the box was destroyed by the call itself and was not left
    // for the parent to delete. Otherwise boxes would pile up under a long-lived parent window.
    EXPECT_TRUE(shown_box_pointer.isNull());
    EXPECT_TRUE(parent.findChildren<QMessageBox*>().isEmpty());
}

} // namespace
