#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace olv {

// A QMessageBox in the kit's dark look, and the static functions through which
// the application asks every question and shows every warning and error: each
// builds a box, shows it modally and returns the button the user chose.
// Standard buttons relabelled by the text variants keep their identity, so
// callers compare the result with Yes, No, Cancel, YesToAll or NoToAll.
// GUI thread only.
class message_box : public QMessageBox
{
public:
    // The box's style sheet and the one its icon label gets from the static
    // functions.
    static const char* const style;
    static const char* const icon_label_style;

    // When set, every box shown by the static functions is written to the
    // debug log with its title, text and the button chosen. Off by default:
    // the box texts would end up in the log.
    static bool verbose;

    message_box(Icon icon, const QString& title, const QString& text, StandardButtons buttons = NoButton,
                QWidget* parent = nullptr);
    ~message_box() override;

    static StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                      StandardButtons buttons = Ok, StandardButton default_button = NoButton);
    static StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                   StandardButtons buttons = StandardButtons(Yes | No),
                                   StandardButton default_button = NoButton);
    static StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                   const QString& yes_text, const QString& no_text,
                                   StandardButton default_button = NoButton);
    static StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                   const QString& yes_text, const QString& no_text, const QString& cancel_text,
                                   StandardButton default_button = NoButton);
    static StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                   const QString& yes_text, const QString& no_text, const QString& yes_to_all_text,
                                   const QString& no_to_all_text, StandardButton default_button = NoButton);
    static StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                  StandardButtons buttons = Ok, StandardButton default_button = NoButton);
    static StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                   StandardButtons buttons = Ok, StandardButton default_button = NoButton);
    static StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                   const QString& yes_text, const QString& no_text,
                                   StandardButton default_button = NoButton);

    // What every static function does to its box before showing it: the icon
    // label's look, the buttons from Ok up to RestoreDefaults that `buttons`
    // holds, and the default button (the named one, or without one the first
    // button with the accept role). Exposed for views that show a box the way
    // the static functions do without running it modally (the kit's gallery).
    static void prepare(message_box& box, StandardButtons buttons, StandardButton default_button);
};

} // namespace olv
