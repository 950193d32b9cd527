#pragma once
// The button family in the kit's gallery: dark, header and blank buttons,
// each with a recoloured icon in its normal, highlight (shown while checked)
// and disabled image, and a text button of each type.

#include <QImage>

class QWidget;

namespace olv_test {

// The icon the gallery's buttons show: 16 x 16, an opaque plus sign (bars 4
// pixels wide through the middle) on transparency.
QImage gallery_icon();

// The gallery's button panel.
QWidget* make_button_gallery();

// Checks the icon buttons in a screenshot of the gallery window: the middle
// of each icon in the normal colour, the highlight colour while checked, and
// the normal colour at half alpha over the button's image while disabled.
void expect_button_icons(const QImage& shot, const QWidget& gallery);

} // namespace olv_test
