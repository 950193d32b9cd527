/*
 * Draws a themed push button whose look comes from a generated style sheet and from icons
 * recoloured at load time. The setters store their value and rebuild the whole sheet from
 * templates with numbered placeholders. The icon setters load one file into a normal, a
 * highlighted and a disabled picture and install a painter function that picks among them at each
 * paint. Painting goes from the styled base to the icon to the user's callback. The mouse handlers
 * add two check behaviours to the standard ones: toggling with the right button, and deselecting
 * the checked button of an exclusive group.
 */
#include "olv/widgets/button_dark.h"

#include "olv/core/exception.h"

#include <QButtonGroup>
#include <QColor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QRect>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

namespace olv {

namespace {

const char* const painter_function = "olv::button_dark::img_highlighter::get_custom_paint_ex(int, int)";

QString number(int value)
{
    return QString::number(value);
}

// The flags the icon painter reads from its button.
struct icon_flags
{
    bool highlight_icon_when_checked;
    bool frame_when_checked;
    bool scale_icon;
    int scaled_icon_width;
};

// Halves an 8-bit alpha in place for every pixel of a 32-bit ARGB image.
void halve_alpha(QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Integer halving rounds down: alpha 255 becomes 127, and 1 becomes 0.
            row[x] = (row[x] & 0x00FFFFFFu) | (((row[x] >> 24) >> 1) << 24);
        }
    }
}

// Sets red, green and blue of every pixel to those of `color`, alpha kept.
void fill_colour(QImage& image, pixel_argb color)
{
    // The colour's own alpha is dropped here, so the shape and soft edges of the icon come from
    // the file alone.
    const QRgb rgb = color.value & 0x00FFFFFFu;
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            row[x] = (row[x] & 0xFF000000u) | rgb;
        }
    }
}

// Sum of the absolute channel differences, alpha ignored, from 0 to 765. For (10, 20, 30) and (13,
// 20, 25) it is 3 + 0 + 5 = 8.
int colour_distance(QRgb a, pixel_argb b)
{
    return std::abs(qBlue(a) - b.blue()) + std::abs(qGreen(a) - b.green()) + std::abs(qRed(a) - b.red());
}

// The first pixel nearest to `color`; black for an empty image.
QRgb key_pixel(const QImage& image, pixel_argb color)
{
    QRgb key = 0;
    int best = 765;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int distance = colour_distance(row[x], color);
            if (distance < best) {
                best = distance;
                key = row[x];
                // An exact match cannot be bettered, so the scan stops early.
                if (distance == 0) {
                    return key;
                }
            }
        }
    }
    return key;
}

// Adds the per-channel shifts to red, green and blue of every pixel, each
// result clamped to 0..255, alpha kept.
void shift_colours(QImage& image, int red, int green, int blue)
{
    const auto clamp = [](int v) { return std::clamp(v, 0, 255); };
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            // The sums are signed because a shift may be negative: red 200 with a shift of 80 ends
            // at 255, blue 10 with a shift of -30 at 0. Without the clamp, an overflowing channel
            // would wrap round.
            row[x] = qRgba(clamp(qRed(p) + red), clamp(qGreen(p) + green), clamp(qBlue(p) + blue), qAlpha(p));
        }
    }
}

// The pixel loops above read each row as 32-bit QRgb values, so an image must pass through here
// first. A null image stays null, and the loops then have no rows to visit.
void make_argb32(QImage& image)
{
    if (image.format() != QImage::Format_ARGB32) {
        image = image.convertToFormat(QImage::Format_ARGB32);
    }
}

} // namespace

// ---------------------------------------------------------------- placeholders

QString fill_placeholders(const QString& text, const QStringList& values)
{
    // Every placeholder: its position, length and number.
    struct placeholder
    {
        int position;
        int length;
        int number;
    };
    // For "a%2b%1" with the values X and Y this holds {1, 2, 2} and {4, 2, 1}; number 1 gets X,
    // number 2 gets Y, and the result is "aYbX".
    std::vector<placeholder> found;
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('%') || !text.at(i + 1).isDigit()) {
            continue;
        }
        int n = text.at(i + 1).digitValue();
        int length = 2;
        if (i + 2 < text.size() && text.at(i + 2).isDigit()) {
            n = n * 10 + text.at(i + 2).digitValue();
            length = 3;
        }
        // %0 and %00 are no placeholders and stay in the text. A percent sign without a digit
        // after it, as in "50%)", was passed over above.
        if (n >= 1) {
            found.push_back({i, length, n});
        }
        // Steps over the digits just read; the loop's own increment covers the percent sign.
        i += length - 1;
    }

    // The lowest numbers get the values in order.
    std::map<int, int> value_of_number;
    for (const placeholder& p : found) {
        // A repeated number makes one entry, so all its occurrences receive the same value, as
        // both %1 in the padding template do.
        value_of_number.emplace(p.number, -1);
    }
    int next_value = 0;
    for (auto& [n, index] : value_of_number) {
        if (next_value < values.size()) {
            // The map runs in ascending order, so gaps do not matter: "%1 %3" with two values
            // gives the second one to %3. Numbers left over when the values run out keep -1.
            index = next_value++;
        }
    }

    QString result;
    result.reserve(text.size());
    int copied = 0;
    for (const placeholder& p : found) {
        const int index = value_of_number[p.number];
        if (index < 0) {
            // A placeholder without a value is copied as it stands with the next stretch of text,
            // which lets a later call fill it. update_stylesheet depends on this.
            continue;
        }
        result += text.midRef(copied, p.position - copied);
        // The inserted value is not searched for placeholders in this call, since the positions
        // were all taken from the original text.
        result += values.at(index);
        copied = p.position + p.length;
    }
    result += text.midRef(copied);
    return result;
}

// ---------------------------------------------------------------- highlighter

void button_dark::img_highlighter::update()
{
    // Without a path the present pictures are kept.
    if (path.isEmpty()) {
        return;
    }
    QImage loaded(path);
    make_argb32(loaded);
    // The three images share their pixel data at first; QImage gives each its own copy when
    // scanLine asks for write access, so recolouring one leaves the others alone.
    image_normal = std::make_unique<QImage>(loaded);
    image_highlight = std::make_unique<QImage>(loaded);
    image_disabled = std::make_unique<QImage>(loaded);
    create_images(*image_normal, *image_highlight, *image_disabled);
    // Read by adjust_width_to_icon. A file that cannot be decoded gives null pictures and a width
    // of 0.
    width = image_normal->width();
}

void button_dark::img_highlighter::create_images(QImage& normal, QImage& highlight, QImage& disabled) const
{
    make_argb32(normal);
    make_argb32(highlight);
    make_argb32(disabled);
    if (!multicolor) {
        // A single-colour icon serves as a mask: each picture is filled with one flat colour, and
        // the disabled one is the normal one at half alpha.
        fill_colour(normal, color_normal);
        fill_colour(highlight, color_highlight);
        fill_colour(disabled, color_normal);
    } else {
        // The pixel nearest to color_normal stands for the icon's main colour, and the shift that
        // carries it to color_highlight is applied to the whole picture. With a key of (100, 110,
        // 120) and a highlight of (140, 150, 160), every channel rises by 40. The normal and
        // disabled pictures keep the file's colours.
        const QRgb key = key_pixel(normal, color_normal);
        shift_colours(highlight, color_highlight.red() - qRed(key), color_highlight.green() - qGreen(key),
                      color_highlight.blue() - qBlue(key));
    }
    halve_alpha(disabled);
}

// The returned function captures this object by pointer and reads the pictures at each paint. The
// highlighter must therefore stay alive and in place as long as the function is in use, and a
// later update() shows without a new painter. An x or y of -1 centres the icon on that axis.
std::function<void(QPainter&, QPushButton*)> button_dark::img_highlighter::get_custom_paint_ex(int x, int y)
{
    return [this, x, y](QPainter& painter, QPushButton* bd) {
        if (!image_normal || !image_highlight || !image_disabled) {
            return;
        }
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        OLV_ASSERT(bd != nullptr, "bd", painter_function);

        // A plain push button has no flags of its own: it is drawn as a new
        // olv::button_dark would be.
        icon_flags flags{true, false, false, 0};
        if (const auto* dark = qobject_cast<const button_dark*>(bd)) {
            flags = {dark->highlight_icon_when_checked, dark->frame_when_checked, dark->scale_icon,
                     dark->scaled_icon_width};
        }
        const bool checked = bd->isCheckable() && bd->isChecked();

        // Disabled wins over hover and checked, so a disabled button under the mouse stays dim.
        const QImage* image = image_normal.get();
        if (!bd->isEnabled()) {
            image = image_disabled.get();
        } else if (bd->underMouse() || (flags.highlight_icon_when_checked && checked)) {
            image = image_highlight.get();
        }

        const int w = bd->width();
        const int h = bd->height();
        if (flags.scale_icon) {
            const int s = flags.scaled_icon_width;
            QRect target = bd->rect();
            if (s > 0 && w > 0) {
                // The target keeps the button's proportions, not the picture's, and the picture is
                // stretched to fit. A 100 x 40 button with a scaled width of 50 gets a height of
                // 20 and a target at (25, 10). Without a positive width on both sides the whole
                // button is filled, which also avoids dividing by zero.
                const int scaled_height = static_cast<int>(std::lround(static_cast<float>(h)
                                                                       * (static_cast<float>(s) / static_cast<float>(w))));
                target = QRect(w / 2 - s / 2, h / 2 - scaled_height / 2, s, scaled_height);
            }
            painter.drawImage(target, *image);
        } else {
            // The normal picture's size serves for all three, since they come from one file. An
            // icon 24 wide on a button 40 wide starts at 8.
            const int left = x == -1 ? (w - image_normal->width()) / 2 : x;
            const int top = y == -1 ? (h - image_normal->height()) / 2 : y;
            painter.drawImage(QPoint(left, top), *image);
        }

        if (flags.frame_when_checked && checked) {
            painter.setPen(QPen(QBrush(QColor(129, 136, 133)), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(bd->rect());
        }
    };
}

// ---------------------------------------------------------------- button

bool button_dark::enable_padding = true;

button_dark::button_dark(QWidget* parent)
    : button_dark(QString(), parent)
{
}

button_dark::button_dark(const QString& text, QWidget* parent)
    : QPushButton(text, parent),
      stylesheet_disabled(QStringLiteral("QPushButton::disabled{color:rgba(129,136,133,50%);}")),
      stylesheet_disabled_colored(QStringLiteral("QPushButton::disabled{color:rgba(%1,%2,%3,50%);}")),
      stylesheet_checked(QStringLiteral("QPushButton::checked{border-style:none;border-width:3px;"
                                        "border-image:url(:/gui/button/%1_pressed.png) 3 stretch;}")),
      stylesheet_pressed(QStringLiteral("QPushButton::pressed{border-style:none;border-width:3px;"
                                        "border-image:url(:/gui/button/%1_pressed.png) 3 stretch;}")),
      stylesheet_padding(QStringLiteral("padding-left: %1px; padding-right: %1px;")),
      default_type(QStringLiteral("dark")),
      default_text_align(QStringLiteral("center")),
      type(QStringLiteral("dark")),
      text_align(QStringLiteral("center"))
{
    // %1 is the image set, %2 the text alignment, and %3 the place for the optional padding and
    // text colour declarations.
    stylesheet_base = QStringLiteral("QPushButton{color:rgb(198,213,210);border-style:none;border-width:3px;"
                                     "border-image:url(:/gui/button/%1_normal.png) 3 stretch;text-align:%2;%3;"
                                     "background:transparent;");
    // Read only while a button is constructed, so changing the switch affects buttons made
    // afterwards.
    if (enable_padding) {
        stylesheet_base += QStringLiteral("padding: 0.25em 1em;");
    }
    stylesheet_base += QStringLiteral("}QPushButton::hover{color:#f0f0f0;}QToolTip{border:1px solid rgb(99,99,99);"
                                      "background-image:none;background-color:rgb(47,47,47);}");
    update_stylesheet();
    setFocusPolicy(Qt::NoFocus);
}

button_dark::~button_dark() = default;

void button_dark::set_type(const QString& value)
{
    type = value;
    update_stylesheet();
}

void button_dark::set_text_align(const QString& align)
{
    text_align = align;
    update_stylesheet();
}

void button_dark::set_style(bool frame_when_checked_, bool style_checked_, bool highlight_icon_when_checked_,
                            bool style_pressed_)
{
    frame_when_checked = frame_when_checked_;
    style_checked = style_checked_;
    highlight_icon_when_checked = highlight_icon_when_checked_;
    style_pressed = style_pressed_;
    // Only the checked and pressed flags choose style rules; the icon painter reads the other two
    // directly when it paints.
    update_stylesheet();
}

void button_dark::set_extra_padding(int pixels)
{
    extra_padding = pixels;
    update_stylesheet();
}

void button_dark::set_text_color(const pixel_argb& color)
{
    text_color = color;
    // A separate flag marks the colour as set, so that any colour, even a fully transparent one,
    // can be chosen.
    text_color_set = true;
    update_stylesheet();
}

void button_dark::reset_text_color()
{
    text_color_set = false;
    update_stylesheet();
}

// Works in two passes over the placeholders. The first fills %1 and %2 and leaves %3, for which it
// has no value; the second finds %3 as the lowest number left and puts the extras there. Every
// template that uses %1 for the image set must be appended before the first pass.
void button_dark::update_stylesheet()
{
    QString sheet = stylesheet_base;
    if (style_checked) {
        sheet += stylesheet_checked;
    }
    if (style_pressed) {
        sheet += stylesheet_pressed;
    }
    sheet = fill_placeholders(sheet, {type, text_align});

    QString extras;
    if (extra_padding != 0) {
        extras += fill_placeholders(stylesheet_padding, {number(extra_padding)});
    }
    if (text_color_set) {
        // The extras land behind the default colour in the same rule, and the later declaration
        // wins there.
        extras += fill_placeholders(QStringLiteral("color:rgba(%1,%2,%3,%4);"),
                                    {number(text_color.red()), number(text_color.green()),
                                     number(text_color.blue()), number(text_color.alpha())});
        // Filled before it is appended; otherwise its own %1 to %3 would be taken for placeholders
        // of the sheet and receive the extras.
        sheet += fill_placeholders(stylesheet_disabled_colored, {number(text_color.red()),
                                                                 number(text_color.green()),
                                                                 number(text_color.blue())});
    } else {
        sheet += stylesheet_disabled;
    }
    setStyleSheet(fill_placeholders(sheet, {extras}));
}

// ---------------------------------------------------------------- icons

void button_dark::load_icon(img_highlighter& icon, const QString& path, const pixel_argb& highlight,
                            const pixel_argb& normal)
{
    icon.color_highlight = highlight;
    icon.color_normal = normal;
    // Recolours the file already loaded, so if the new path does not exist, the old picture stays
    // but shows the new colours. The colours must be stored before this call because the
    // recolouring reads them.
    icon.update();
    if (!path.isEmpty() && QFile::exists(path)) {
        icon.path = path;
        icon.update();
    } else {
        qWarning("Can't open icon: '%s'.", path.toUtf8().constData());
    }
}

void button_dark::set_icon(const QString& path, int x, int y, const pixel_argb& highlight, const pixel_argb& normal)
{
    load_icon(icon_normal, path, highlight, normal);
    // Replaces any painter installed for a checked or pressed icon, so the normal icon has to be
    // set before its variants.
    icon_painter = icon_normal.get_custom_paint_ex(x, y);
    update();
}

void button_dark::set_multicolor_icon(const QString& path, int x, int y, const pixel_argb& highlight,
                                      const pixel_argb& normal)
{
    // The flag is not cleared by set_icon, so an icon set that way later is treated as
    // multicoloured too.
    icon_normal.multicolor = true;
    icon_normal.update();
    set_icon(path, x, y, highlight, normal);
}

void button_dark::set_variant_icon(img_highlighter& variant, bool (QAbstractButton::*shown)() const,
                                   const QString& path, int x, int y, const pixel_argb& highlight,
                                   const pixel_argb& normal)
{
    load_icon(variant, path, highlight, normal);
    auto variant_painter = variant.get_custom_paint_ex(x, y);
    // The normal picture takes this call's x and y as well, in place of those given to set_icon.
    auto normal_painter = icon_normal.get_custom_paint_ex(x, y);
    // The state is asked at each paint, so a change needs only a repaint. The new painter knows
    // the normal icon and this variant alone: setting a pressed icon after a checked one ends the
    // drawing of the checked one.
    icon_painter = [variant_painter, normal_painter, shown](QPainter& painter, QPushButton* button) {
        if (button != nullptr && (button->*shown)()) {
            variant_painter(painter, button);
        } else {
            normal_painter(painter, button);
        }
    };
    update();
}

void button_dark::set_checked_icon(const QString& path, int x, int y, const pixel_argb& highlight,
                                   const pixel_argb& normal)
{
    style_checked = false;
    set_variant_icon(icon_checked, &QAbstractButton::isChecked, path, x, y, highlight, normal);
}

void button_dark::set_multicolor_checked_icon(const QString& path, int x, int y, const pixel_argb& highlight,
                                              const pixel_argb& normal)
{
    icon_checked.multicolor = true;
    icon_checked.update();
    set_checked_icon(path, x, y, highlight, normal);
}

void button_dark::set_pressed_icon(const QString& path, int x, int y, const pixel_argb& highlight,
                                   const pixel_argb& normal)
{
    set_variant_icon(icon_pressed, &QAbstractButton::isDown, path, x, y, highlight, normal);
}

void button_dark::set_multicolor_pressed_icon(const QString& path, int x, int y, const pixel_argb& highlight,
                                              const pixel_argb& normal)
{
    icon_pressed.multicolor = true;
    icon_pressed.update();
    set_pressed_icon(path, x, y, highlight, normal);
}

void button_dark::adjust_width_to_icon(int left, int right)
{
    // Uses the width of the normal icon as loaded now, so call it after set_icon and again after a
    // change of icon. Margins of 10 and 10 round a 24-pixel icon give 44.
    setFixedWidth(left + right + icon_normal.width);
}

Qt::KeyboardModifiers button_dark::modifiers() const
{
    return press_modifiers;
}

// ---------------------------------------------------------------- events

void button_dark::paintEvent(QPaintEvent* event)
{
    if (paint_base) {
        QPushButton::paintEvent(event);
    }
    // Created after the base has finished, because a widget can have only one active painter at a
    // time. The icon and then the callback draw over the style.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (icon_painter) {
        icon_painter(painter, this);
    }
    if (paint_callback) {
        paint_callback(painter);
    }
}

void button_dark::mousePressEvent(QMouseEvent* event)
{
    // Stored before the early returns, so modifiers() is valid for the toggling presses too.
    press_modifiers = event->modifiers();
    // In this mode the right button latches the state, while the left one checks the button only
    // as long as it is held: the release handler unchecks it. The base press is skipped for both,
    // so the button does not go down and a pressed icon does not show.
    if (isCheckable() && right_button_toggles) {
        if (event->button() == Qt::RightButton) {
            setChecked(!isChecked());
            return;
        }
        if (event->button() == Qt::LeftButton) {
            setChecked(true);
            return;
        }
    }
    QPushButton::mousePressEvent(event);
}

void button_dark::mouseReleaseEvent(QMouseEvent* event)
{
    QButtonGroup* const buttons = group();
    if (buttons != nullptr && buttons->exclusive() && deselectable && buttons->checkedButton() == this
        && isChecked()) {
        // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for
        // the moment. A first click finds the button still unchecked here and takes the ordinary
        // path below; a second click comes this way and deselects it.
        buttons->setExclusive(false);
        QPushButton::mouseReleaseEvent(event);
        // Must follow the base release, whose click toggles the state: unchecking first would let
        // that click check the button again. It also covers a release outside the button, where no
        // click happens.
        setChecked(false);
        buttons->setExclusive(true);
        if (release_callback) {
            release_callback(event);
        }
        return;
    }

    if (isCheckable() && isChecked() && right_button_toggles && event->button() == Qt::LeftButton) {
        setChecked(false);
    }
    if (release_callback) {
        // Runs before the base release, so the callback comes ahead of the clicked signal and of
        // the toggle that a standard click makes. In the deselecting path above it comes after
        // both.
        release_callback(event);
    }
    QPushButton::mouseReleaseEvent(event);
    // Cleared last, so that slots connected to clicked can still ask modifiers() which keys were
    // held at the press.
    press_modifiers = Qt::NoModifier;
}

void button_dark::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepted whatever the data is; the drop callback has to check the content itself.
    event->acceptProposedAction();
}

void button_dark::dropEvent(QDropEvent* event)
{
    if (drop_callback) {
        drop_callback(event);
    } else {
        QPushButton::dropEvent(event);
    }
}

} // namespace olv
