#pragma once

// Null-safe access to the side panel's controls. The workflow runs also while
// a control has not been made (the window builds its cells late, tests make
// only what they need): an absent field reads as empty text, an absent check
// box or button as unchecked, and a write to an absent control does nothing.
// GUI thread only.

#include "olv/widgets/fader.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QString>

inline QString sv_field_text(const QLineEdit* field)
{
    return field != nullptr ? field->text() : QString();
}

inline void sv_set_field_text(QLineEdit* field, const QString& text)
{
    if (field != nullptr) {
        field->setText(text);
    }
}

inline bool sv_is_checked(const QAbstractButton* button)
{
    return button != nullptr && button->isChecked();
}

inline void sv_set_checked(QAbstractButton* button, bool on)
{
    if (button != nullptr) {
        button->setChecked(on);
    }
}

// The text of a button, radio button or check box.
inline void sv_set_button_text(QAbstractButton* button, const QString& text)
{
    if (button != nullptr) {
        button->setText(text);
    }
}

inline void sv_set_fader_value(olv::fader* fader, float value, bool notify)
{
    if (fader != nullptr) {
        fader->set_value(value, notify);
    }
}
