/*
 * Builds a fixed-size icon button; an empty path leaves it without an icon. The caller receives it
 * unparented.
 */
#include "window/sv_make_button.h"

olv::button_dark* make_button_with_icon(const QString& icon_path)
{
    auto* button = new olv::button_dark();
    if (!icon_path.isEmpty()) {
        button->set_icon(icon_path, -1, -1, olv::pixel_argb(0xFFF0F0F0u), olv::pixel_argb(0xFF818885u));
    }
    button->setFixedSize(23, 22);
    return button;
}
