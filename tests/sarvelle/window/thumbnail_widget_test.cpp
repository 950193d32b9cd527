// The thumbnail strip's button as it looks: the name label (text, bold
// weight, alignment), the stored thumbnail fitted below the middle on the
// main view's background, the status dot of the AI mask and shadow, and the
// frame with the live flags of the current photo. Buttons are made without
// brush files and painted into images with QWidget::grab.

#include "support/window_fixture.h"
#include "window/olv_graphics_view.h"
#include "window/widget_thumbnail.h"
#include "workflow/sv_brush_file.h"

#include "olv/widgets/label.h"

#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QMargins>
#include <QPixmap>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using sarvelle_test::window_fixture;

const QRgb green = qRgb(0, 192, 0);
const QRgb red = qRgb(192, 0, 0);
const QRgb yellow = qRgb(192, 192, 0);
const QRgb frame = qRgb(198, 213, 210);

std::string colour_name(QRgb c)
{
    if (c == green) {
        return "green";
    }
    if (c == red) {
        return "red";
    }
    if (c == yellow) {
        return "yellow";
    }
    return QColor(c).name().toStdString();
}

class thumbnail_widget : public window_fixture
{
protected:
    thumbnail_widget()
    {
        make_workflow_controls();
        photo = QStringLiteral("/nowhere/strip/shot_07.jpg");
    }

    std::unique_ptr<widget_thumbnail> make_button(const QString& path)
    {
        return std::make_unique<widget_thumbnail>(path, path, nullptr);
    }

    static QImage painted(widget_thumbnail& button)
    {
        return button.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The bounding box of the pixels of exactly that colour.
    static QRect area_of(const QImage& image, QRgb colour)
    {
        QRect box;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if ((image.pixel(x, y) & 0xFFFFFFu) == (colour & 0xFFFFFFu)) {
                    box |= QRect(x, y, 1, 1);
                }
            }
        }
        return box;
    }

    void set_thumbnail(const QImage& image) { window->thumbnail_cache[sv_brush_file::key_for(photo)] = image; }

    // The dot's left half and right half.
    static std::string dot(const QImage& image)
    {
        return colour_name(image.pixel(7, 30)) + "/" + colour_name(image.pixel(13, 30));
    }

    QString photo;
};

TEST(thumbnail_picture, rectangle_fits_the_thumbnail_below_the_middle)
{
    const struct
    {
        QSize thumbnail;
        QRect expected;
    } rows[] = {
        {{300, 100}, {5, 35, 75, 25}},
        {{100, 200}, {30, 23, 25, 50}},
        {{75, 50}, {5, 23, 75, 50}},   // exactly 1.5: 50 high
        {{76, 50}, {5, 23, 75, 49}},   // just above 1.5: 75 wide, 75 / 1.52 truncated
        {{50, 50}, {17, 23, 50, 50}},
        {{1, 1000}, {42, 23, 0, 50}},  // 0.05 truncated to nothing across
        {{100000, 1}, {5, 48, 75, 0}}, // and nothing high
        {{0, 0}, {}},
        {{10, 0}, {}},
        {{-3, 5}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.thumbnail.width()) + " x " + std::to_string(row.thumbnail.height()));
        EXPECT_EQ(widget_thumbnail::picture_rect(row.thumbnail, QSize(85, 76)), row.expected);
    }
}

// The thumbnail is drawn where the rectangle says; a wide one keeps the dot
// above it, a tall one runs behind it.
TEST_F(thumbnail_widget, thumbnail_is_drawn_fitted_below_the_middle)
{
    const QRgb blue = qRgb(0, 0, 255);
    const struct
    {
        QSize size;
        QRect expected;
    } rows[] = {
        {{300, 100}, {5, 35, 75, 25}},
        {{100, 200}, {30, 23, 25, 50}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.size.width()) + " x " + std::to_string(row.size.height()));
        QImage thumbnail(row.size, QImage::Format_RGB32);
        thumbnail.fill(blue);
        set_thumbnail(thumbnail);
        auto button = make_button(photo);
        ASSERT_EQ(button->size(), QSize(85, 76));
        const QImage image = painted(*button);
        EXPECT_EQ(area_of(image, blue), row.expected);
        EXPECT_EQ(colour_name(image.pixel(10, 30)), "red") << "the dot is drawn over the picture";
    }
}

// A thumbnail without pixels ends the painting before the dot; a missing one
// leaves the picture area empty and still draws the dot.
TEST_F(thumbnail_widget, empty_thumbnail_stops_before_the_dot)
{
    auto plain = make_button(QStringLiteral("/nowhere/strip/unpainted.jpg"));
    plain->label->hide();
    window->thumbnail_cache[QStringLiteral("/nowhere/strip/unpainted")] = QImage();
    const QImage background = painted(*plain);
    EXPECT_EQ(background.pixel(10, 30), background.pixel(60, 60)) << "nothing drawn at all";

    auto button = make_button(photo);
    const QImage missing = painted(*button);
    EXPECT_EQ(dot(missing), "red/red");
    EXPECT_EQ(missing.pixel(42, 50), background.pixel(42, 50)) << "no picture";

    set_thumbnail(QImage());
    const QImage empty = painted(*button);
    EXPECT_EQ(empty.pixel(10, 30), background.pixel(10, 30));
    EXPECT_EQ(empty.pixel(5, 30), background.pixel(5, 30)) << "no circle either";
    EXPECT_EQ(empty.copy(0, 0, 85, 24), missing.copy(0, 0, 85, 24)) << "the name is still drawn";
}

// Under a transparent thumbnail the picture area shows the main view's
// background: white, black or the view's tile from the button's origin.
TEST_F(thumbnail_widget, picture_area_is_filled_like_the_main_view)
{
    QImage clear(300, 100, QImage::Format_ARGB32);
    clear.fill(0u);
    set_thumbnail(clear);
    QImage tile(8, 8, QImage::Format_ARGB32);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            tile.setPixel(x, y, (x < 4) == (y < 4) ? qRgb(10, 200, 30) : qRgb(240, 20, 200));
        }
    }
    window->graphics_view->background_tile = tile;
    const QRect picture(5, 35, 75, 25);

    for (const int type : {1, 2, 0, 3}) {
        SCOPED_TRACE(type);
        window->graphics_view->background_type = static_cast<std::uint8_t>(type);
        auto button = make_button(photo);
        const QImage image = painted(*button);
        for (const QPoint p : {picture.topLeft(), picture.bottomRight(), picture.center(), QPoint(9, 47)}) {
            SCOPED_TRACE(std::to_string(p.x()) + ", " + std::to_string(p.y()));
            QRgb expected = tile.pixel(p.x() % 8, p.y() % 8);
            if (type == 1) {
                expected = qRgb(255, 255, 255);
            } else if (type == 2) {
                expected = qRgb(0, 0, 0);
            }
            EXPECT_EQ(QColor(image.pixel(p)).name().toStdString(), QColor(expected).name().toStdString());
        }
        // Only the picture area is filled.
        EXPECT_NE(image.pixel(picture.right() + 2, picture.center().y()), image.pixel(picture.center()));
        EXPECT_NE(image.pixel(picture.center().x(), picture.bottom() + 2), image.pixel(picture.center()));
    }
}

// The dot of a photo that is not the current one shows the flags of its
// brush file, split into mask and shadow where the ML service makes
// shadows; the current photo shows the live flags, its frame, and yellow on
// both halves while its AI mask request runs.
TEST_F(thumbnail_widget, dot_shows_the_ai_state)
{
    MainWindow& w = *window;
    const struct
    {
        const char* name;
        bool current;
        bool shadow_generation;
        bool mask_flag;
        bool shadow_flag;
        bool live_mask;
        bool live_shadow;
        std::uint8_t mask_state;
        const char* expected;
    } rows[] = {
        {"mask only, with shadows", false, true, true, false, false, true, 0, "green/red"},
        {"mask only, without shadows", false, false, true, false, false, true, 0, "green/green"},
        {"shadow only, with shadows", false, true, false, true, true, false, 0, "red/green"},
        {"shadow only, without shadows", false, false, false, true, true, false, 0, "red/red"},
        {"other photo during a request", false, true, false, false, true, true, 2, "red/red"},
        {"current, live flags", true, true, false, false, true, false, 0, "green/red"},
        {"current, live flags without shadows", true, false, true, true, false, true, 0, "red/red"},
        {"current, request running", true, true, true, true, true, true, 2, "yellow/yellow"},
        {"current, request running without shadows", true, false, false, false, false, false, 2,
            "yellow/yellow"},
        {"current, other mask state", true, true, false, false, true, true, 1, "green/green"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        w.ml_integration.set_generate_shadow_mask_available(row.shadow_generation);
        w.le_photo->setText(row.current ? photo : QStringLiteral("/nowhere/strip/other.jpg"));
        w.ai_mask_ready = row.live_mask;
        w.ai_shadow_ready = row.live_shadow;
        w.ai_state[0] = row.mask_state;
        auto button = make_button(photo);
        button->ai_mask_flag = row.mask_flag;
        button->ai_shadow_flag = row.shadow_flag;
        const QImage image = painted(*button);
        EXPECT_EQ(dot(image), row.expected);
        // The dark ring around the dot.
        EXPECT_EQ(QColor(image.pixel(5, 30)).name().toStdString(), "#202020");
        for (const QPoint p : {QPoint(0, 40), QPoint(84, 40), QPoint(40, 0), QPoint(40, 75)}) {
            SCOPED_TRACE(std::to_string(p.x()) + ", " + std::to_string(p.y()));
            EXPECT_EQ(image.pixel(p) == frame, row.current);
        }
    }
}

// The label: the file name up to its first "." as text and tool tip, 75 x
// 20 in a layout with margins of 2; bold only when the decoded-image cache
// holds the photo as a photo and as a mask; a name wider than 75 pixels is
// aligned right, so that its end shows.
TEST_F(thumbnail_widget, label_shows_the_name)
{
    MainWindow& w = *window;
    auto button = make_button(QStringLiteral("/nowhere/v1.2/a.b.jpg"));
    ASSERT_NE(button->label, nullptr);
    EXPECT_EQ(button->label->parentWidget(), button.get());
    EXPECT_EQ(button->label->text(), QStringLiteral("a"));
    EXPECT_EQ(button->label->toolTip(), QStringLiteral("a"));
    EXPECT_EQ(button->label->size(), QSize(75, 20));
    EXPECT_EQ(button->label->alignment(), Qt::AlignCenter);
    auto* layout = qobject_cast<QVBoxLayout*>(button->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->spacing(), 0);
    EXPECT_EQ(layout->contentsMargins(), QMargins(2, 2, 2, 2));
    EXPECT_EQ(layout->alignment(), Qt::AlignHCenter | Qt::AlignTop | Qt::AlignVCenter);
    ASSERT_EQ(layout->count(), 1);
    EXPECT_EQ(layout->itemAt(0)->widget(), button->label);
    EXPECT_EQ(layout->itemAt(0)->alignment(), Qt::AlignHCenter | Qt::AlignTop | Qt::AlignVCenter);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Load this photo and mask combination."));

    const QString long_name = QStringLiteral("a_very_long_name_from_the_camera_0001");
    auto wide = make_button(QStringLiteral("/nowhere/") + long_name + QStringLiteral(".tif"));
    ASSERT_GE(QFontMetrics(wide->label->font()).horizontalAdvance(long_name), 76);
    EXPECT_EQ(wide->label->text(), long_name);
    EXPECT_EQ(wide->label->alignment(), Qt::AlignRight);
    EXPECT_EQ(wide->layout()->alignment(), Qt::AlignLeft | Qt::AlignTop);

    // Bold only with both entries of the photo.
    const auto add_entry = [&w](const QString& path, int kind) {
        buffered_image entry;
        entry.path = path;
        entry.kind = kind;
        w.buffered_images.push_back(std::move(entry));
    };
    const struct
    {
        const char* name;
        std::vector<std::pair<QString, int>> entries;
        bool bold;
    } rows[] = {
        {"none", {}, false},
        {"photo only", {{photo, 0}}, false},
        {"mask only", {{photo, 1}}, false},
        {"photo as brush file", {{photo, 0}, {photo, 2}}, false},
        {"another photo's mask", {{photo, 0}, {QStringLiteral("/nowhere/strip/other.jpg"), 1}}, false},
        {"both", {{photo, 0}, {photo, 1}}, true},
        {"both, mask first", {{photo, 1}, {photo, 0}}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        w.buffered_images.clear();
        for (const auto& [path, kind] : row.entries) {
            add_entry(path, kind);
        }
        auto named = make_button(photo);
        EXPECT_EQ(named->label->font().weight(), row.bold ? 75 : QFont().weight());
        EXPECT_EQ(named->label->text(), QStringLiteral("shot_07"));
    }
}

} // namespace
