#pragma once

#include <QCheckBox>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class QPaintEvent;
class QWidget;

namespace olv {

// A QCheckBox in the kit's dark look. Its indicator is drawn from images
// (the kit's own by default, or the caller's) or as a coloured square; the
// style sheet that does it is built by init(). GUI thread only.
class checkbox : public QCheckBox
{
    Q_OBJECT

public:
    // The check box with the kit's default indicator images, spacing 4 and
    // the kit's text colour, then set to `checked`.
    explicit checkbox(const QString& text, QWidget* parent = nullptr, bool checked = false);

    // Builds and applies the style sheet: the base rule with `spacing` and
    // `text_color`, then one indicator block. With both images the two
    // images; with only `checked_image` it and the kit's unchecked images;
    // without a checked image and a fully transparent black `indicator_color`
    // (red, green, blue and alpha 0) the kit's four images; otherwise squares
    // filled with `indicator_color`. An unchecked image without a checked one
    // is not used. Missing image files show as empty indicators.
    void init(int spacing, const QColor& indicator_color, const QString& checked_image,
              const QString& unchecked_image, const QColor& text_color);
};

// A check box whose indicator is painted from three images held by the
// widget, scaled to a height of 14 pixels with the checked image's aspect
// ratio and placed at the left edge, centred vertically.
class checkbox_flat : public checkbox
{
    Q_OBJECT

public:
    checkbox_flat(const QString& text, const QImage& checked, const QImage& unchecked, const QImage& disabled,
                  QWidget* parent = nullptr);

    QImage image_checked;
    QImage image_unchecked;
    QImage image_disabled;

    // Where paintEvent draws the image: x 0, height 14 and the width of
    // `image_checked`'s aspect ratio (at most 9999 wide; a wider ratio
    // shrinks the height instead). Empty while `image_checked` is null.
    QRect indicator_target() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace olv
