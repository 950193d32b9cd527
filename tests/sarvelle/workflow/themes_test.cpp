// Themes: the Theme cell, the stored JSON text, the restore at start-up, and
// the tiles' "+", "Save" and trash buttons with what they store.

#include "support/window_fixture.h"

#include "../../support/modal_dialog.h"

#include "window/widget_theme.h"
#include "workflow/sv_themes.h"

#include "olv/core/global_storage.h"
#include "olv/widgets/button_dark.h"
#include "olv/widgets/lineedit.h"
#include "olv/widgets/panel.h"
#include "olv/widgets/widget_fold.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace sarvelle_test;

namespace {

const QString themes_key = QStringLiteral("themes");
const QString plus_tip = QStringLiteral(
    "Create a new theme from current lookup table (Photo section) and background image");

// The tiles of a window's theme row, in layout order.
std::vector<widget_theme*> tiles_of(const MainWindow& window)
{
    std::vector<widget_theme*> tiles;
    for (int i = 0; i < window.theme_layout->count(); ++i) {
        if (auto* tile = qobject_cast<widget_theme*>(window.theme_layout->itemAt(i)->widget())) {
            tiles.push_back(tile);
        }
    }
    return tiles;
}

std::vector<sv_theme_paths> paths_of(const MainWindow& window)
{
    std::vector<sv_theme_paths> paths;
    for (const widget_theme* tile : tiles_of(window)) {
        paths.emplace_back(tile->background_path, tile->lut_path);
    }
    return paths;
}

// Builds the window's Theme cell on a side panel of its own.
void build_cell(MainWindow& window)
{
    auto* side = new QWidget(&window);
    auto* column = new QVBoxLayout(side);
    window.add_theme_cell(column);
}

// The "+" button in the Theme section's header.
olv::button_dark* plus_button(const MainWindow& window)
{
    for (auto* button : window.fold_theme->findChildren<olv::button_dark*>()) {
        if (button->toolTip() == plus_tip) {
            return button;
        }
    }
    return nullptr;
}

bool all_black(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != 0xFF000000u) {
                return false;
            }
        }
    }
    return true;
}

// The question box's title, text, buttons and default, read by a modal
// action before it answers.
struct box_seen
{
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    bool parented_to_window = false;
};

olv_test::modal_action record_then_click(box_seen& seen, QWidget* window, QDialogButtonBox::StandardButton which)
{
    return olv_test::then(
        [&seen, window](QWidget& modal) {
            auto* box = qobject_cast<QMessageBox*>(&modal);
            ASSERT_NE(box, nullptr);
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.buttons = box->standardButtons();
            if (QAbstractButton* button = box->defaultButton()) {
                seen.default_button = box->standardButton(button);
            }
            seen.parented_to_window = box->parentWidget() == window;
        },
        olv_test::click_button(which));
}

class themes : public window_fixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        window->settings.remove(themes_key);
        build_cell(*window);
        // Every tile prints a line when made.
        testing::internal::CaptureStdout();
        capturing_ = true;
    }

    void TearDown() override
    {
        if (capturing_) {
            testing::internal::GetCapturedStdout();
        }
        window->settings.remove(themes_key);
        olv::global_bool::erase("sv_dont_save_settings");
    }

    QString stored() const { return window->settings.value(themes_key).toString(); }

    // Sets the Background and LUT path fields, then clicks "+".
    void add_with_fields(const QString& background, const QString& lut)
    {
        set_text(&MainWindow::le_background, background);
        set_text(&MainWindow::le_lut, lut);
        olv::button_dark* plus = plus_button(*window);
        ASSERT_NE(plus, nullptr);
        plus->click();
    }

    QString image_file(const QString& name, int w, int h, QRgb colour) const
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        return path;
    }

    QTemporaryDir dir_;
    bool capturing_ = false;
};

TEST(themes_json, stored_text_is_the_indented_array_with_background_before_lut)
{
    struct row
    {
        const char* name;
        std::vector<sv_theme_paths> themes;
        const char* text;
    };
    const std::vector<row> rows = {
        {"none", {}, "[\n]\n"},
        {"one", {{"/b/sea.png", "/l/warm.cube"}},
            "[\n"
            "    {\n"
            "        \"background\": \"/b/sea.png\",\n"
            "        \"lut\": \"/l/warm.cube\"\n"
            "    }\n"
            "]\n"},
        {"two, empty paths kept", {{"/b/sea.png", ""}, {"", "/l/cold.3dl"}},
            "[\n"
            "    {\n"
            "        \"background\": \"/b/sea.png\",\n"
            "        \"lut\": \"\"\n"
            "    },\n"
            "    {\n"
            "        \"background\": \"\",\n"
            "        \"lut\": \"/l/cold.3dl\"\n"
            "    }\n"
            "]\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(sv_themes_json(r.themes).toStdString(), r.text);
    }
}

TEST(themes_json, paths_read_back_as_written)
{
    const std::vector<sv_theme_paths> themes = {
        {"/Bilder/Strand und Meer.png", "/luts/it's \"warm\".cube"},
        {QString::fromUtf8("/B\xC3\xBChne/\xE5\xB1\xB1.jpg"), "C:\\luts\\kalt.3dl"},
        {"/a/b{c}[d],e:f.png", ""},
        {"", ""},
    };
    EXPECT_EQ(sv_themes_read(sv_themes_json(themes)), themes);
}

TEST(themes_json, stored_text_is_read_leniently)
{
    struct row
    {
        const char* name;
        const char* text;
        std::vector<sv_theme_paths> themes;
    };
    const std::vector<row> rows = {
        {"default", "[]", {}},
        {"empty", "", {}},
        {"not JSON", "no themes here", {}},
        {"a number", "42", {}},
        {"an object", "{\"background\": \"/b/sea.png\", \"lut\": \"/l/warm.cube\"}", {}},
        {"compact", "[{\"background\":\"/b/1.png\",\"lut\":\"/l/1.cube\"},{\"lut\":\"/l/2.cube\",\"background\":\"/b/2.png\"}]",
            {{"/b/1.png", "/l/1.cube"}, {"/b/2.png", "/l/2.cube"}}},
        {"no lut", "[{\"background\": \"/b/sea.png\"}]", {{"/b/sea.png", ""}}},
        {"no members", "[{}]", {{"", ""}}},
        {"not strings", "[{\"background\": 5, \"lut\": [\"/l/warm.cube\"]}]", {{"", ""}}},
        {"element not an object", "[7, {\"background\": \"/b/sea.png\", \"lut\": \"\"}]",
            {{"", ""}, {"/b/sea.png", ""}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(sv_themes_read(QString::fromUtf8(r.text)), r.themes);
    }
}

TEST_F(themes, cell_is_a_folded_theme_section_with_the_plus_button_and_the_tile_row)
{
    ASSERT_NE(window->fold_theme, nullptr);
    ASSERT_NE(window->theme_layout, nullptr);
    EXPECT_TRUE(window->fold_theme->is_folded());
    EXPECT_EQ(window->fold_theme->header_button()->text(), "Theme");

    auto* frame = dynamic_cast<olv::panel*>(window->fold_theme->parentWidget()->parentWidget());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->minimumWidth(), 400);
    EXPECT_EQ(frame->maximumWidth(), 400);

    EXPECT_EQ(window->theme_layout->spacing(), 12);
    EXPECT_EQ(window->theme_layout->contentsMargins(), QMargins(0, 5, 0, 5));
    EXPECT_EQ(window->theme_layout->alignment(), Qt::AlignLeft | Qt::AlignTop);
    QScrollArea* area = nullptr;
    for (QWidget* w = window->theme_layout->parentWidget(); w != nullptr && area == nullptr; w = w->parentWidget()) {
        area = qobject_cast<QScrollArea*>(w);
    }
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->widget(), window->theme_layout->parentWidget());
    EXPECT_TRUE(area->widgetResizable());
    EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(area->minimumHeight(), 100);
    EXPECT_EQ(area->maximumHeight(), 100);

    olv::button_dark* plus = plus_button(*window);
    ASSERT_NE(plus, nullptr);
    EXPECT_EQ(plus->minimumSize(), QSize(20, 20));
    EXPECT_EQ(plus->maximumSize(), QSize(20, 20));
    // Its look comes from the painted "+".
    plus->resize(20, 20);
    const QImage shown = plus->grab().toImage();
    const auto paint = plus->paint_callback;
    plus->paint_callback = nullptr;
    const QImage bare = plus->grab().toImage();
    plus->paint_callback = paint;
    EXPECT_NE(shown, bare);

    EXPECT_TRUE(tiles_of(*window).empty());
    EXPECT_FALSE(window->settings.contains(themes_key));
}

TEST_F(themes, plus_appends_a_tile_for_the_fields_and_stores_every_tile_in_order)
{
    const QString sea = image_file("sea.png", 90, 30, qRgb(10, 90, 200));
    add_with_fields(sea, "/l/warm.cube");
    ASSERT_EQ(tiles_of(*window).size(), 1u);
    EXPECT_EQ(tiles_of(*window)[0]->thumbnail.size(), QSize(75, 25));
    EXPECT_EQ(stored().toStdString(),
        "[\n"
        "    {\n"
        "        \"background\": \"" + sea.toStdString() + "\",\n"
        "        \"lut\": \"/l/warm.cube\"\n"
        "    }\n"
        "]\n");

    add_with_fields(QString(), QString());
    const std::vector<widget_theme*> tiles = tiles_of(*window);
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[1]->thumbnail.size(), QSize(75, 50));
    EXPECT_TRUE(all_black(tiles[1]->thumbnail));
    EXPECT_EQ(stored().toStdString(),
        "[\n"
        "    {\n"
        "        \"background\": \"" + sea.toStdString() + "\",\n"
        "        \"lut\": \"/l/warm.cube\"\n"
        "    },\n"
        "    {\n"
        "        \"background\": \"\",\n"
        "        \"lut\": \"\"\n"
        "    }\n"
        "]\n");
}

TEST_F(themes, plus_stores_also_while_settings_are_not_saved)
{
    olv::global_bool::set("sv_dont_save_settings", true);
    add_with_fields("/b/sea.png", "/l/warm.cube");
    EXPECT_EQ(sv_themes_read(stored()), (std::vector<sv_theme_paths>{{"/b/sea.png", "/l/warm.cube"}}));
}

TEST_F(themes, tiles_come_back_in_their_order_after_a_restart)
{
    const std::vector<sv_theme_paths> made = {
        {"/b/3.png", "/l/3.cube"}, {"/b/1.png", ""}, {"", "/l/2.3dl"}, {"/b/3.png", "/l/3.cube"}};
    for (const sv_theme_paths& theme : made) {
        add_with_fields(theme.first, theme.second);
    }
    const QString text = stored();

    auto restarted = std::make_unique<MainWindow>();
    build_cell(*restarted);
    restarted->restore_themes();
    EXPECT_EQ(paths_of(*restarted), made);
    // The restore writes nothing.
    EXPECT_EQ(restarted->settings.value(themes_key).toString(), text);
    restarted.reset();
    MainWindow::instance = window.get();
}

TEST_F(themes, restore_adds_a_tile_per_array_element_and_writes_nothing)
{
    struct row
    {
        const char* name;
        const char* text; // null: the setting is absent
        std::vector<sv_theme_paths> themes;
    };
    const std::vector<row> rows = {
        {"absent", nullptr, {}},
        {"not JSON", "themes: sea, forest", {}},
        {"an object", "{\"background\": \"/b/sea.png\", \"lut\": \"/l/warm.cube\"}", {}},
        {"no lut", "[{\"background\": \"/b/sea.png\"}, {\"background\": \"/b/wood.png\", \"lut\": \"/l/a.cube\"}]",
            {{"/b/sea.png", ""}, {"/b/wood.png", "/l/a.cube"}}},
        {"element not an object", "[\"/b/sea.png\"]", {{"", ""}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auto restarted = std::make_unique<MainWindow>();
        build_cell(*restarted);
        restarted->settings.remove(themes_key);
        if (r.text != nullptr) {
            restarted->settings.setValue(themes_key, QString::fromUtf8(r.text));
        }
        restarted->restore_themes();
        EXPECT_EQ(paths_of(*restarted), r.themes);
        if (r.text == nullptr) {
            EXPECT_FALSE(restarted->settings.contains(themes_key));
        } else {
            EXPECT_EQ(restarted->settings.value(themes_key).toString(), QString::fromUtf8(r.text));
        }
        restarted.reset();
    }
    MainWindow::instance = window.get();
}

TEST_F(themes, save_takes_the_fields_replaces_the_picture_and_stores)
{
    const QString sea = image_file("sea.png", 60, 60, qRgb(0, 0, 255));
    const QString tall = image_file("tall.png", 30, 60, qRgb(255, 0, 0));
    add_with_fields(sea, "/l/warm.cube");
    add_with_fields("/b/other.png", "/l/other.cube");
    widget_theme* first = tiles_of(*window)[0];

    set_text(&MainWindow::le_background, tall);
    set_text(&MainWindow::le_lut, "/l/cold.3dl");
    first->b_save->click();
    EXPECT_EQ(first->background_path, tall);
    EXPECT_EQ(first->lut_path, "/l/cold.3dl");
    ASSERT_EQ(first->thumbnail.size(), QSize(25, 50));
    EXPECT_EQ(first->thumbnail.pixel(12, 25), qRgb(255, 0, 0));
    EXPECT_EQ(sv_themes_read(stored()),
        (std::vector<sv_theme_paths>{{tall, "/l/cold.3dl"}, {"/b/other.png", "/l/other.cube"}}));

    // Empty fields are taken too; the picture turns black.
    set_text(&MainWindow::le_background, QString());
    set_text(&MainWindow::le_lut, QString());
    first->b_save->click();
    EXPECT_TRUE(first->background_path.isEmpty());
    EXPECT_TRUE(first->lut_path.isEmpty());
    EXPECT_EQ(first->thumbnail.size(), QSize(75, 50));
    EXPECT_TRUE(all_black(first->thumbnail));
    EXPECT_EQ(sv_themes_read(stored()),
        (std::vector<sv_theme_paths>{{"", ""}, {"/b/other.png", "/l/other.cube"}}));

    // A background that cannot be read: black as well.
    set_text(&MainWindow::le_background, dir_.filePath("gone.png"));
    first->b_save->click();
    EXPECT_EQ(first->background_path, dir_.filePath("gone.png"));
    EXPECT_TRUE(all_black(first->thumbnail));
}

TEST_F(themes, delete_asks_and_no_keeps_the_tile_and_the_stored_text)
{
    add_with_fields("/b/1.png", "/l/1.cube");
    add_with_fields("/b/2.png", "/l/2.cube");
    const QString text = stored();
    widget_theme* second = tiles_of(*window)[1];

    box_seen seen;
    {
        olv_test::modal_dialog_driver driver(record_then_click(seen, window.get(), QDialogButtonBox::No));
        second->b_delete->click();
        EXPECT_TRUE(driver.acted());
    }
    EXPECT_EQ(seen.title, "Delete theme?");
    EXPECT_EQ(seen.text, "Are you sure you want to delete this theme?");
    EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
    EXPECT_EQ(seen.default_button, QMessageBox::Yes);
    EXPECT_TRUE(seen.parented_to_window);

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tiles_of(*window).size(), 2u);
    EXPECT_EQ(stored(), text);
}

TEST_F(themes, delete_answered_yes_removes_the_tile_and_stores_the_rest)
{
    add_with_fields("/b/1.png", "/l/1.cube");
    add_with_fields("/b/2.png", "/l/2.cube");
    add_with_fields("/b/3.png", "/l/3.cube");
    QPointer<widget_theme> middle = tiles_of(*window)[1];

    {
        olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Yes));
        middle->b_delete->click();
        EXPECT_TRUE(driver.acted());
    }
    EXPECT_EQ(paths_of(*window), (std::vector<sv_theme_paths>{{"/b/1.png", "/l/1.cube"}, {"/b/3.png", "/l/3.cube"}}));
    EXPECT_EQ(sv_themes_read(stored()), paths_of(*window));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(middle.isNull());

    // The last one: an empty array is stored.
    for (widget_theme* tile : tiles_of(*window)) {
        olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Yes));
        tile->b_delete->click();
    }
    EXPECT_TRUE(tiles_of(*window).empty());
    EXPECT_EQ(stored().toStdString(), "[\n]\n");
}

} // namespace
