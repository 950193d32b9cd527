/*
 * Styles a check box by assembling one style sheet from a base rule and one of four indicator
 * blocks. The constructor runs init with default values, and a later call to init replaces the
 * whole sheet. The flat variant keeps that styling but paints an image of its own over the result,
 * choosing it by the enabled and checked state and sizing it by the checked image.
 */
#include "olv/widgets/checkbox.h"

#include <QPaintEvent>
#include <QPainter>

namespace olv {

namespace {

// %1 takes the spacing, %2 to %4 the red, green and blue of the text.
const char* const base_sheet =
    "QCheckBox{spacing:%1px;color:rgb(%2,%3,%4);background:transparent;margin: 2px 0px 2px 2px;}"
    "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}";

// Numbering starts at %2, but QString::arg fills the lowest number present first, so the checked
// path goes to %2 and the unchecked one to %3. Both states take up 16 pixels: 14 + 2 * 1 and 10 +
// 2 * 3, so the label does not shift on toggling.
const char* const both_images_block =
    "QCheckBox::indicator:enabled:unchecked{image:url(%3);border:1px solid rgb(99,99,99);width:14px;height:14px;}"
    "QCheckBox::indicator:enabled:checked{image:url(%2);border:3px solid rgb(255,255,255);width:10px;height:10px;}"
    "QCheckBox::indicator:!enabled:unchecked{image:url(%3);border:1px solid rgb(99,99,99);width:14px;height:14px;}"
    "QCheckBox::indicator:!enabled:checked{image:url(%2);border:3px solid rgb(255,255,255);width:10px;height:10px;}";

const char* const checked_image_block =
    "QCheckBox::indicator:enabled:unchecked{image:url(:/gui/checkbox/unchecked.png);}"
    "QCheckBox::indicator:enabled:checked{image:url(%2);border:3px solid rgb(255,255,255);width:10px;height:10px;}"
    "QCheckBox::indicator:!enabled:unchecked{image:url(:/gui/checkbox/disabled_unchecked.png);}"
    "QCheckBox::indicator:!enabled:checked{image:url(%2);border:3px solid rgb(255,255,255);width:10px;height:10px;}";

const char* const default_images_block =
    "QCheckBox::indicator:enabled:unchecked{image:url(:/gui/checkbox/unchecked.png);}"
    "QCheckBox::indicator:enabled:checked{image:url(:/gui/checkbox/checked.png);}"
    "QCheckBox::indicator:!enabled:unchecked{image:url(:/gui/checkbox/disabled_unchecked.png);}"
    "QCheckBox::indicator:!enabled:checked{image:url(:/gui/checkbox/disabled_checked.png);}";

// %2 to %5 are red, green, blue and alpha. Checked and unchecked squares share the fill and differ
// in the border, again 16 pixels across in both states.
const char* const colour_block =
    "QCheckBox::indicator:unchecked{background-color:rgba(%2,%3,%4,%5);border:1px solid rgb(99,99,99);"
    "width:14px;height:14px;}"
    "QCheckBox::indicator:checked{background-color:rgba(%2,%3,%4,%5);border:3px solid rgb(255,255,255);"
    "width:10px;height:10px;}";

// All four channels have to be 0: opaque black (0, 0, 0, 255) is a real indicator colour and gets
// the coloured squares.
bool transparent_black(const QColor& c)
{
    return c.red() == 0 && c.green() == 0 && c.blue() == 0 && c.alpha() == 0;
}

} // namespace

checkbox::checkbox(const QString& text, QWidget* parent, bool checked) : QCheckBox(text, parent)
{
    // Transparent black together with two empty paths selects default_images_block.
    init(4, QColor(0, 0, 0, 0), QString(), QString(), QColor(198, 213, 210));
    setChecked(checked);
}

void checkbox::init(int spacing, const QColor& indicator_color, const QString& checked_image,
                    const QString& unchecked_image, const QColor& text_color)
{
    QString sheet = QString::fromLatin1(base_sheet)
                        .arg(spacing)
                        .arg(text_color.red())
                        .arg(text_color.green())
                        .arg(text_color.blue());
    // Each block is filled on its own, the paths in one pass, so that a "%"
    // in a path is never taken for a placeholder.
    if (!checked_image.isEmpty() && !unchecked_image.isEmpty()) {
        sheet += QString::fromLatin1(both_images_block).arg(checked_image, unchecked_image);
    } else if (!checked_image.isEmpty()) {
        sheet += QString::fromLatin1(checked_image_block).arg(checked_image);
    } else if (transparent_black(indicator_color)) {
        sheet += QString::fromLatin1(default_images_block);
    } else {
        // Chaining is fine for numbers, which cannot contain a "%": each arg call replaces both
        // occurrences of the lowest placeholder left.
        sheet += QString::fromLatin1(colour_block)
                     .arg(indicator_color.red())
                     .arg(indicator_color.green())
                     .arg(indicator_color.blue())
                     .arg(indicator_color.alpha());
    }
    setStyleSheet(sheet);
}

checkbox_flat::checkbox_flat(const QString& text, const QImage& checked, const QImage& unchecked,
                             const QImage& disabled, QWidget* parent)
    : checkbox(text, parent), image_checked(checked), image_unchecked(unchecked), image_disabled(disabled)
{
}

QRect checkbox_flat::indicator_target() const
{
    if (image_checked.isNull()) {
        return QRect();
    }
    // A 40 by 20 image has aspect 2 and gives a width of 28; in a widget 30 high the top is 15 - 7
    // = 8.
    const double aspect = static_cast<double>(image_checked.width()) / image_checked.height();
    int w = static_cast<int>(aspect * 14);
    int h = 14;
    // Past a ratio of about 714 the width would exceed 9999. A 20000 by 10 image has aspect 2000
    // and becomes 9999 by 4; beyond 9999 the height truncates to 0 and the rectangle is empty.
    if (aspect > 9999.0 / 14.0) {
        w = 9999;
        h = static_cast<int>(9999 / aspect);
    }
    return QRect(0, height() / 2 - h / 2, w, h);
}

void checkbox_flat::paintEvent(QPaintEvent* event)
{
    // The base paints the label and the styled indicator first, so the image lands on top of them.
    checkbox::paintEvent(event);
    // Being disabled takes precedence, so a disabled box looks the same whether checked or not.
    const QImage& image = !isEnabled() ? image_disabled : isChecked() ? image_checked : image_unchecked;
    // The checked image sets the target for all three, so the others are stretched to its ratio,
    // and without it nothing is drawn in any state.
    const QRect target = indicator_target();
    if (image.isNull() || target.isEmpty()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image);
}

} // namespace olv
