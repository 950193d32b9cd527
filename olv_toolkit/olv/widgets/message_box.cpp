/*
 * Shows modal message boxes in the dark look and returns the standard button the user chose. The
 * static functions differ only in icon, buttons and captions, and all go through show_box. That
 * helper builds an empty box, lets prepare() add the buttons and pick the default, applies the
 * custom captions, then runs the box and translates its outcome. Captions must follow prepare(),
 * since there is no button to relabel before it.
 */
#include "olv/widgets/message_box.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QtGlobal>

#include <initializer_list>
#include <utility>

namespace olv {

const char* const message_box::style =
    "* {background-color: rgb(47,47,47);color: rgb(198,213,210); }"
    "/*QAbstractButton { background-color: rgb(36,36,36);background-image: none;border-image: none; }*/"
    "QAbstractButton{padding-left:0.5em; padding-top: 0.5ex; padding-right: 0.5em; padding-bottom: 0.25ex; "
    "border-style:none;border-width:3px;border-image:url(:/gui/button/dark_normal.png) 3 stretch;}"
    "QAbstractButton::pressed{border-style:none;border-width:3px;"
    "border-image:url(:/gui/button/dark_pressed.png) 3 stretch;}"
    "QAbstractButton::hover{color:#f0f0f0;}"
    "QAbstractButton::disabled{color:rgba(129,136,133,50%);}";

const char* const message_box::icon_label_style =
    "background: none; background-color: rgb(47,47,47); color: rgb(184,196,191);";

bool message_box::verbose = false;

// The fixed-size hint asks Windows for a thin dialog frame that the user can't resize.
message_box::message_box(Icon icon, const QString& title, const QString& text, StandardButtons buttons,
                         QWidget* parent)
    : QMessageBox(icon, title, text, buttons, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setStyleSheet(QString::fromLatin1(style));
}

message_box::~message_box() = default;

void message_box::prepare(message_box& box, StandardButtons buttons, StandardButton default_button)
{
    // Finds Qt's internal icon label by its object name; if there is no child of that name, the
    // icon keeps the box's general style.
    if (QLabel* icon_label = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"))) {
        icon_label->setStyleSheet(QString::fromLatin1(icon_label_style));
    }
    QDialogButtonBox* button_box = box.findChild<QDialogButtonBox*>();
    // Standard buttons are single bits, so doubling the flag visits each in rising order. For
    // Yes|No the bits from 0x400 to 0x2000 are skipped, Yes is added at 0x4000 and No at 0x10000.
    for (uint flag = Ok; flag <= RestoreDefaults; flag <<= 1) {
        if (!(buttons & flag)) {
            continue;
        }
        QPushButton* button = box.addButton(static_cast<StandardButton>(flag));
        // Once a default exists the remaining buttons are still added, but none of them can take
        // its place.
        if (box.defaultButton() != nullptr || button == nullptr) {
            continue;
        }
        // A named default that is not among `buttons` never matches, so none is set here. Without
        // a name, Ok|Cancel makes Ok the default, while Yes|No sets none because Yes has the Yes
        // role and not the accept role; Qt then picks for itself.
        const bool chosen = default_button != NoButton
                                ? flag == static_cast<uint>(default_button)
                                : button_box != nullptr
                                      && button_box->buttonRole(button) == QDialogButtonBox::AcceptRole;
        if (chosen) {
            box.setDefaultButton(button);
        }
    }
}

namespace {

using StandardButton = QMessageBox::StandardButton;
using StandardButtons = QMessageBox::StandardButtons;
using relabelling = std::initializer_list<std::pair<StandardButton, const QString*>>;

// Builds, shows and ends one box; the steps every static function shares.
StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                        StandardButtons buttons, StandardButton default_button, relabelling texts = {})
{
    // Created without buttons because prepare() adds them; passing them here as well would add
    // them twice.
    message_box box(icon, title, text, QMessageBox::NoButton, parent);
    message_box::prepare(box, buttons, default_button);
    // The list holds pointers to the caller's strings, which outlive this call. A caption whose
    // button is not in the box is skipped.
    for (const auto& [which, label] : texts) {
        if (QAbstractButton* button = box.button(which)) {
            button->setText(*label);
        }
    }
    const int result = box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (message_box::verbose) {
        // Taken after relabelling, so the log shows the caption the user saw.
        const QString chosen =
            result == -1 ? QStringLiteral("Cancel") : (clicked != nullptr ? clicked->text() : QString());
        // The temporary byte arrays live until the end of this statement, which keeps the pointers
        // valid during the call.
        qDebug("MessageBox \"%s\" \"%s\": %s", box.windowTitle().toUtf8().constData(),
               box.text().toUtf8().constData(), chosen.toUtf8().constData());
    }
    // Reported as Cancel even if the box has no Cancel button.
    if (result == -1) {
        return QMessageBox::Cancel;
    }
    // Looks up the button object and not its caption, so a Yes relabelled "Save" still comes back
    // as Yes.
    return box.standardButton(clicked);
}

} // namespace

StandardButton message_box::information(QWidget* parent, const QString& title, const QString& text,
                                        StandardButtons buttons, StandardButton default_button)
{
    return show_box(parent, Information, title, text, buttons, default_button);
}

StandardButton message_box::question(QWidget* parent, const QString& title, const QString& text,
                                     StandardButtons buttons, StandardButton default_button)
{
    return show_box(parent, Question, title, text, buttons, default_button);
}

StandardButton message_box::question(QWidget* parent, const QString& title, const QString& text,
                                     const QString& yes_text, const QString& no_text, StandardButton default_button)
{
    // No is the only button with the No role, so Qt takes Escape or closing the window as No.
    return show_box(parent, Question, title, text, Yes | No, default_button, {{Yes, &yes_text}, {No, &no_text}});
}

StandardButton message_box::question(QWidget* parent, const QString& title, const QString& text,
                                     const QString& yes_text, const QString& no_text, const QString& cancel_text,
                                     StandardButton default_button)
{
    // With Cancel present, Qt takes Escape or closing the window as Cancel, which callers can tell
    // from No.
    return show_box(parent, Question, title, text, Yes | No | Cancel, default_button,
                    {{Yes, &yes_text}, {No, &no_text}, {Cancel, &cancel_text}});
}

StandardButton message_box::question(QWidget* parent, const QString& title, const QString& text,
                                     const QString& yes_text, const QString& no_text,
                                     const QString& yes_to_all_text, const QString& no_to_all_text,
                                     StandardButton default_button)
{
    // No and NoToAll share the No role, so Qt finds no single escape button and Escape does
    // nothing. The order of the pairs is irrelevant, as each button is looked up by its value.
    return show_box(parent, Question, title, text, Yes | No | YesToAll | NoToAll, default_button,
                    {{Yes, &yes_text}, {No, &no_text}, {YesToAll, &yes_to_all_text}, {NoToAll, &no_to_all_text}});
}

StandardButton message_box::warning(QWidget* parent, const QString& title, const QString& text,
                                    StandardButtons buttons, StandardButton default_button)
{
    return show_box(parent, Warning, title, text, buttons, default_button);
}

StandardButton message_box::critical(QWidget* parent, const QString& title, const QString& text,
                                     StandardButtons buttons, StandardButton default_button)
{
    return show_box(parent, Critical, title, text, buttons, default_button);
}

StandardButton message_box::critical(QWidget* parent, const QString& title, const QString& text,
                                     const QString& yes_text, const QString& no_text, StandardButton default_button)
{
    // Escape counts as No here too, as in the two-caption question.
    return show_box(parent, Critical, title, text, Yes | No, default_button, {{Yes, &yes_text}, {No, &no_text}});
}

} // namespace olv
