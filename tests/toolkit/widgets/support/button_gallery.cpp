/*
 * Builds a grid of buttons, one row per type and one column per state, and checks their icons in a
 * screenshot. The builder and the checker share the type and state lists, the two icon colours and
 * the object names made from them, so a change to one of these reaches both. The gallery must be
 * built first; the checker then finds each button by name, reads one pixel beside the plus sign
 * and one inside it, and compares the second with the colour its state calls for.
 */
#include "widgets/support/button_gallery.h"

#include "olv/widgets/button_dark.h"

#include <QGridLayout>
#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace olv_test {

namespace {

// Written as 0xAARRGGBB and opaque. The normal colour, 129, 136, 133, is the one the icon file is
// drawn in, so the highlight is the colour that shows whether recolouring took place.
const olv::pixel_argb icon_highlight = 0xFFF0F0F0u;
const olv::pixel_argb icon_normal = 0xFF818885u;
const char* const types[] = {"dark", "header", "blank"};
// The highlight image is shown while the button is checked (the highlight
// under the mouse would need the pointer over it).
const char* const states[] = {"normal", "highlight", "disabled"};

// The builder sets this name and the checker looks it up, for example
// \"gallery_button_dark_normal\".
QString object_name(const char* type, const char* state)
{
    return QStringLiteral("gallery_button_%1_%2").arg(QLatin1String(type), QLatin1String(state));
}

bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
           && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

std::string describe(QRgb p)
{
    return "rgb(" + std::to_string(qRed(p)) + "," + std::to_string(qGreen(p)) + "," + std::to_string(qBlue(p)) + ")";
}

} // namespace

QImage gallery_icon()
{
    QImage icon(16, 16, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so it must be cleared before the plus sign is drawn.
    icon.fill(Qt::transparent);
    for (int i = 0; i < 16; ++i) {
        // Rows and columns 6 to 9 form the bars. That leaves (1, 1) transparent and makes (8, 8)
        // opaque, as the checker relies on.
        for (int j = 6; j < 10; ++j) {
            icon.setPixel(i, j, qRgba(129, 136, 133, 255));
            icon.setPixel(j, i, qRgba(129, 136, 133, 255));
        }
    }
    return icon;
}

QWidget* make_button_gallery()
{
    // The buttons load the icon when it is set, so the file need not outlive
    // this function.
    QTemporaryDir folder;
    const QString icon_path = folder.filePath(QStringLiteral("plus.png"));
    const bool written = folder.isValid() && gallery_icon().save(icon_path, "PNG");
    // A failed write is recorded but does not stop the function, so the caller still gets a panel.
    EXPECT_TRUE(written) << "cannot write the gallery's icon";

    auto* panel = new QWidget;
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);
    // Column 0 holds the text buttons, so the state headings start at column 1.
    int column = 1;
    for (const char* state : states) {
        grid->addWidget(new QLabel(QString::fromLatin1(state)), 0, column++, Qt::AlignCenter);
    }
    int row = 1;
    for (const char* type : types) {
        auto* text_button = new olv::button_dark(QString::fromLatin1(type));
        text_button->set_type(QString::fromLatin1(type));
        grid->addWidget(text_button, row, 0);
        column = 1;
        for (const char* state : states) {
            auto* button = new olv::button_dark;
            button->setObjectName(object_name(type, state));
            button->set_type(QString::fromLatin1(type));
            button->set_icon(icon_path, -1, -1, icon_highlight, icon_normal);
            button->setFixedSize(31, 26);
            if (state == states[1]) {
                // This must come first, because Qt ignores setChecked on a button that is not
                // checkable.
                button->setCheckable(true);
                button->setChecked(true);
            } else if (state == states[2]) {
                button->setEnabled(false);
            }
            grid->addWidget(button, row, column++, Qt::AlignCenter);
        }
        ++row;
    }
    return panel;
}

// Positions are mapped into the gallery and used directly as pixels of the shot, so the shot must
// start at the gallery's top-left corner and have one pixel per unit.
void expect_button_icons(const QImage& shot, const QWidget& gallery)
{
    for (const char* type : types) {
        for (const char* state : states) {
            const QString name = object_name(type, state);
            SCOPED_TRACE(name.toStdString());
            const auto* button = gallery.findChild<const olv::button_dark*>(name);
            ASSERT_NE(button, nullptr);
            // The icon is centred; (1, 1) of the icon is transparent and shows
            // the button's image, (8, 8) is in the plus sign.
            const QPoint icon_origin =
                button->mapTo(&gallery, QPoint((button->width() - 16) / 2, (button->height() - 16) / 2));
            const QRgb under = shot.pixel(icon_origin + QPoint(1, 1));
            const QRgb drawn = shot.pixel(icon_origin + QPoint(8, 8));
            QRgb expected = icon_normal.value;
            if (state == states[1]) {
                expected = icon_highlight.value;
            } else if (state == states[2]) {
                // Mixes the icon over the button at 127/255, about half. An icon value of 129 over
                // 47 gives 47 + 82 * 127 / 255 = 87. The tolerance of 3 takes up rounding and
                // small differences in the button's image between the two pixels.
                const auto blend = [](int icon, int base) { return base + (icon - base) * 127 / 255; };
                expected = qRgb(blend(icon_normal.red(), qRed(under)), blend(icon_normal.green(), qGreen(under)),
                                blend(icon_normal.blue(), qBlue(under)));
            }
            EXPECT_TRUE(near(drawn, expected, 3)) << describe(drawn) << " instead of " << describe(expected)
                                                  << " over " << describe(under);
        }
    }
}

} // namespace olv_test
