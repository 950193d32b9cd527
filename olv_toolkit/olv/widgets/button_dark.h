#pragma once

#include "olv/image/image_simple.h"

#include <QImage>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <Qt>

#include <cstdint>
#include <functional>
#include <memory>

class QDragEnterEvent;
class QDropEvent;
class QMouseEvent;
class QPaintEvent;
class QPainter;
class QWidget;

namespace olv {

// The kit's dark push button, used by every window of the application: a
// border image chosen by a type name (":/gui/button/<type>_normal.png" and
// "_pressed.png"; the kit ships "dark", "header" and "blank"), light grey text
// on a transparent background, an optional recoloured icon in up to three
// variants (normal, checked, pressed), an optional frame while checked, extra
// padding, a custom text colour, callbacks for painting, dropping and
// releasing, a right-button toggle mode, a deselectable mode inside an
// exclusive button group, and the keyboard modifiers of the last press.
//
// The style sheet is rebuilt from the stored pieces whenever a setting
// changes. GUI thread only.
class button_dark : public QPushButton
{
    Q_OBJECT

public:
    // One icon in three ready-made variants. Icons are 32-bit images with the
    // bytes blue, green, red, alpha per pixel (the layout of olv::pixel_argb).
    struct img_highlighter
    {
        // Colour of the normal image; in multicolour mode the colour to look
        // for in the image.
        pixel_argb color_normal = 0xFF000000u;
        // Colour of the highlight image (or the colour the key pixel moves to
        // in multicolour mode).
        pixel_argb color_highlight = 0xFF000000u;
        // Resource or file path of the icon.
        QString path;
        std::unique_ptr<QImage> image_normal;    // shown normally
        std::unique_ptr<QImage> image_highlight; // under the mouse, and while checked if so set
        std::unique_ptr<QImage> image_disabled;  // while the button is disabled
        // Width in pixels of image_normal after the last load.
        std::int32_t width = 0;
        // Recolour by shifting instead of filling; once set it stays set.
        bool multicolor = false;

        // Loads `path` into the three images and recolours them; an empty
        // path changes nothing. A file that does not decode leaves three
        // empty images.
        void update();

        // Recolours the three images, pixel by pixel (converted to 32-bit
        // ARGB first when they are in another format):
        // - single colour: normal and disabled get the red, green and blue of
        //   color_normal, highlight those of color_highlight; alpha is kept,
        //   except that the disabled image's alpha is halved;
        // - multicolour: the key pixel is the first pixel of `normal` nearest
        //   to color_normal (sum of the absolute differences of blue, green
        //   and red; black for an empty image); normal keeps its colours,
        //   highlight is shifted per channel by color_highlight minus the key
        //   (clamped to 0..255), disabled keeps its colours at half alpha.
        void create_images(QImage& normal, QImage& highlight, QImage& disabled) const;

        // A painter bound to this highlighter and the position (x, y) of the
        // icon's top-left corner in the button, -1 centring it on that axis.
        // It draws the image the button's state selects (disabled, else
        // highlight under the mouse or while checked when the button shows
        // the highlight then, else normal), stretched when the button's
        // scale_icon is set, and the frame of a checked button with
        // frame_when_checked. It draws nothing before the first load. The
        // button must not be null (toolkit assertion "bd"); a push button that
        // is not an olv::button_dark is drawn with a new button_dark's flags.
        std::function<void(QPainter&, QPushButton*)> get_custom_paint_ex(int x, int y);
    };

    // Whether buttons constructed from now on get "padding: 0.25em 1em;" in
    // their base rule; each constructor reads it once.
    static bool enable_padding;

    explicit button_dark(QWidget* parent = nullptr);
    explicit button_dark(const QString& text, QWidget* parent = nullptr);
    ~button_dark() override;

    // Each setter stores its value and rebuilds the style sheet.
    void set_type(const QString& type);
    void set_text_align(const QString& align);
    // In this order: frame_when_checked, style_checked,
    // highlight_icon_when_checked, style_pressed.
    void set_style(bool frame_when_checked, bool style_checked, bool highlight_icon_when_checked,
                   bool style_pressed);
    void set_extra_padding(int pixels);
    void set_text_color(const pixel_argb& color);
    void reset_text_color();

    // Icons. x and y place the icon's top-left corner in the button, -1
    // centring it on that axis. A missing or empty path logs
    // "Can't open icon: '<path>'." and keeps the previous icon, recoloured
    // with the new colours. The multicolour forms keep the icon's own colours
    // and shift them for the highlight image.
    void set_icon(const QString& path, int x, int y, const pixel_argb& highlight, const pixel_argb& normal);
    void set_multicolor_icon(const QString& path, int x, int y, const pixel_argb& highlight,
                             const pixel_argb& normal);
    // Shown while the button is checked; clears style_checked without
    // rebuilding the style sheet (the next rebuild drops the checked image).
    void set_checked_icon(const QString& path, int x, int y, const pixel_argb& highlight, const pixel_argb& normal);
    void set_multicolor_checked_icon(const QString& path, int x, int y, const pixel_argb& highlight,
                                     const pixel_argb& normal);
    // Shown while the button is held down.
    void set_pressed_icon(const QString& path, int x, int y, const pixel_argb& highlight, const pixel_argb& normal);
    void set_multicolor_pressed_icon(const QString& path, int x, int y, const pixel_argb& highlight,
                                     const pixel_argb& normal);

    // Fixes the width to left + right + the normal icon's width.
    void adjust_width_to_icon(int left, int right);

    // The keyboard modifiers of the last press; valid from a press until the
    // end of its release (read them in a clicked handler).
    Qt::KeyboardModifiers modifiers() const;

    // Rebuilds the style sheet from its pieces and applies it.
    void update_stylesheet();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // Style-sheet pieces: the base rule with the placeholders %1 (type), %2
    // (text alignment) and %3 (extras), and the further rules.
    QString stylesheet_base;
    QString stylesheet_disabled;
    QString stylesheet_disabled_colored;
    QString stylesheet_checked;
    QString stylesheet_pressed;
    QString stylesheet_padding;
    QString default_type;
    QString default_text_align;
    QString type;
    QString text_align;
    img_highlighter icon_normal;
    img_highlighter icon_checked;
    img_highlighter icon_pressed;
    bool frame_when_checked = false;
    bool highlight_icon_when_checked = true;
    bool style_checked = true;
    bool style_pressed = true;

public:
    // A click on the checked button of an exclusive group unchecks it.
    bool deselectable = false;

protected:
    std::int32_t extra_padding = 0;
    pixel_argb text_color = 0xFF000000u;
    bool text_color_set = false;

public:
    // Right-button toggle mode of a checkable button: a right press toggles,
    // a left press checks only while held; neither emits clicked.
    bool right_button_toggles = false;

protected:
    Qt::KeyboardModifiers press_modifiers;

public:
    // Extra painting after the icon.
    std::function<void(QPainter&)> paint_callback;
    // Draws the icon; set by the icon setters.
    std::function<void(QPainter&, QPushButton*)> icon_painter;
    // Handles drops (the owner switches drops on for the widget).
    std::function<void(QDropEvent*)> drop_callback;
    // Told of every mouse release.
    std::function<void(QMouseEvent*)> release_callback;
    // Stretch the icon to scaled_icon_width pixels (height in proportion to
    // the button's), centred; with a width of 0 or less over the whole button.
    bool scale_icon = false;
    std::int32_t scaled_icon_width = 0;
    // Paint the standard push button (style sheet, text) before the icon.
    bool paint_base = true;

private:
    // Stores the colours and the path (when it exists) in `icon` and reloads
    // it; logs and keeps the previous path otherwise.
    void load_icon(img_highlighter& icon, const QString& path, const pixel_argb& highlight,
                   const pixel_argb& normal);
    // Loads a checked or pressed icon and paints it while `shown` holds,
    // the normal icon otherwise.
    void set_variant_icon(img_highlighter& variant, bool (QAbstractButton::*shown)() const, const QString& path,
                          int x, int y, const pixel_argb& highlight, const pixel_argb& normal);
};

// Replaces the lowest-numbered placeholders (%1 to %99) of `text` with
// `values` in one pass, the lowest number by the first value, the next by the
// second and so on, every occurrence of a number alike; values are inserted
// as they are (a placeholder inside a value stays). Placeholders beyond the
// values stay, and values beyond the placeholders are dropped without a
// word: the flat and round buttons' bases have none.
QString fill_placeholders(const QString& text, const QStringList& values);

} // namespace olv
