// Themes: the Theme cell, the stored JSON text, the restore at start-up, and
// the tiles' "+", "Save" and trash buttons with what they store.

#include "support/saved_files.h"
#include "support/workflow_fixture.h"

#include "../../support/large_png.h"
#include "../../support/lut_tables.h"
#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"
#include "../../support/peak_memory.h"
#include "../../support/test_image_files.h"

#include "window/widget_theme.h"
#include "workflow/sv_themes.h"

#include "olv/core/global_storage.h"
#include "olv/image/image_decode.h"
#include "olv/widgets/button_dark.h"
#include "olv/widgets/lineedit.h"
#include "olv/widgets/panel.h"
#include "olv/widgets/widget_fold.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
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

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace sarvelle_test;

namespace {

// The window's settings hold all themes under this one key as a single JSON text. Tests read it
// raw through stored(), and some remove or overwrite it before a restore.
const QString themes_key = QStringLiteral("themes");
// plus_button() recognises the button by this exact text. If the window's tooltip is reworded, the
// lookup gives null and every test that adds a theme through the fields fails at its null check.
const QString plus_tip = QStringLiteral(
    "Create a new theme from current lookup table (Photo section) and background image");

// The tiles of a window's theme row, in layout order.
std::vector<widget_theme*> tiles_of(const MainWindow& window)
{
    std::vector<widget_theme*> tiles;
    for (int i = 0; i < window.theme_layout->count(); ++i) {
        // A layout item that holds no widget, such as a spacer, gives a null widget(); the cast
        // passes null through and the item is skipped.
        if (auto* tile = qobject_cast<widget_theme*>(window.theme_layout->itemAt(i)->widget())) {
            tiles.push_back(tile);
        }
    }
    return tiles;
}

// Each pair has the background first and the LUT second, as in the literal lists the tests compare
// with, so one comparison covers count, order and both paths.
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
    // The window owns side through Qt's parent link and side owns the column, so nothing is
    // deleted here. add_theme_cell must run before anything uses fold_theme or theme_layout.
    auto* side = new QWidget(&window);
    auto* column = new QVBoxLayout(side);
    window.add_theme_cell(column);
}

// The "+" button in the Theme section's header.
olv::button_dark* plus_button(const MainWindow& window)
{
    // findChildren searches every depth below the section, so the tooltip is what tells this
    // button from any other of the same class.
    for (auto* button : window.fold_theme->findChildren<olv::button_dark*>()) {
        if (button->toolTip() == plus_tip) {
            return button;
        }
    }
    return nullptr;
}

// What a tile shows when its background path is empty or cannot be read. QImage equality compares
// the size as well as the pixels, so a black picture that is not 75 x 50 does not match.
const QImage black_picture = olv_test::solid_image(75, 50, 0xFF000000u);

// The question box's buttons, default button and parent, read by a modal
// action before it answers.
struct box_seen
{
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QWidget* parent = nullptr;
};

// The returned action keeps a reference to seen, so seen must outlive the driver that runs it.
// Reading comes before clicking because the click closes the box.
olv_test::modal_action record_then_click(box_seen& seen, QDialogButtonBox::StandardButton which)
{
    return olv_test::then(
        [&seen](QWidget& modal) {
            auto* box = qobject_cast<QMessageBox*>(&modal);
            ASSERT_NE(box, nullptr);
            seen.buttons = box->standardButtons();
            // defaultButton() gives a push button; standardButton() turns it back into the enum
            // value that the test can compare.
            seen.default_button = box->standardButton(box->defaultButton());
            seen.parent = box->parentWidget();
        },
        olv_test::click_button(which));
}

// An .olvlut file of edge 2 that maps pure red to (r, g, b) and every other
// grid point to itself.
void write_lut(const QString& path, float r, float g, float b)
{
    // With edge 2 the grid indices are 0 and 1, which already are the values 0.0 and 1.0, so a
    // plain cast gives the identity. Entries are stored blue first: grid point r=0, g=1, b=1
    // becomes {1, 1, 0, 1}.
    const olv::lut_rgba_variable table = lut_test::table_of(2, [=](std::uint32_t gr, std::uint32_t gg, std::uint32_t gb) {
        // Pure red lies exactly on a grid point, so looking it up gives this entry without
        // blending in its neighbours. That makes the expected words exact.
        if (gr == 1 && gg == 0 && gb == 0) {
            return olv::lut_entry{b, g, r, 1.0f};
        }
        return olv::lut_entry{static_cast<float>(gb), static_cast<float>(gg), static_cast<float>(gr), 1.0f};
    });
    // A failing ASSERT leaves only this helper: the failure is recorded, but the calling test goes
    // on.
    ASSERT_TRUE(table.save_as_olvlut(path, QStringLiteral("theme"), QStringLiteral("tests"), QStringLiteral("tests")));
}

constexpr std::uint32_t identity_red = 0xFFFF0000u;

// What pure red becomes through the LUT in use; without an expansion no LUT
// is in use and red stays red.
std::uint32_t red_word(const MainWindow& window)
{
    // The expanded table has one word per 24-bit colour, indexed as 0xRRGGBB, so index 0xFF0000 is
    // pure red. The word found there is compared as 0xAARRGGBB.
    return window.lut_full.data != nullptr ? window.lut_full.data[0xFF0000u] : identity_red;
}
// 0.8 x 255 = 204 = 0xCC, 0.6 x 255 = 153 = 0x99 and 0.4 x 255 = 102 = 0x66, under an opaque
// alpha.
constexpr std::uint32_t warm_red = 0xFFCC9966u; // write_lut(0.8, 0.6, 0.4)
// Differs from warm_red in every colour channel, so a test can tell which of the two tables is in
// use. The last channel is 0.2 x 255 = 51 = 0x33.
constexpr std::uint32_t cold_red = 0xFF996633u; // write_lut(0.6, 0.4, 0.2)

// The step labels of the report of the timer named name, in order; empty
// when the report is missing.
std::vector<std::string> steps_of(const std::string& report, const std::string& name)
{
    // A report is one unindented line ending in the timer's name, followed by step lines indented
    // by two spaces. The loop looks for the heading, then collects steps until a line no longer
    // fits, so only the first report of that name is read.
    std::vector<std::string> steps;
    std::istringstream lines(report);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        const std::size_t arrow = line.find("\t<- ");
        if (!inside) {
            // The heading must not be indented; otherwise a step that carries the same label
            // inside another timer's report would be taken for it. The 4 skips the tab, the
            // arrow's two characters and the space.
            inside = arrow != std::string::npos && line.compare(0, 2, "  ") != 0 && line.substr(arrow + 4) == name;
            continue;
        }
        if (arrow == std::string::npos || line.compare(0, 2, "  ") != 0) {
            break;
        }
        const std::string label = line.substr(arrow + 4);
        // Drops the label's first word, so a label of two words leaves the second. Without a
        // space, find() gives npos, and npos + 1 wraps to 0, which keeps the whole label.
        steps.push_back(label.substr(label.find(' ') + 1));
    }
    return steps;
}

// Adds the Theme cell to the workflow fixture's window and keeps standard output captured from
// SetUp to TearDown. googletest allows one such capture at a time, so a test that wants the output
// must end this one and start another, as theme_apply::apply() does.
class themes : public workflow_fixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        build_cell(*window);
        // Every tile prints a line when made.
        testing::internal::CaptureStdout();
        // Set only once the capture runs. TearDown is called even when an ASSERT ended SetUp
        // early, and it must not fetch a capture that was never started.
        capturing_ = true;
    }

    void TearDown() override
    {
        if (capturing_) {
            testing::internal::GetCapturedStdout();
        }
        // The flag is global, not the window's. Erasing it here keeps it from reaching the next
        // test in the process, even when the test that set it stopped at a failed assertion.
        olv::global_bool::erase("sv_dont_save_settings");
    }

    // An absent setting and an empty text both come back as an empty string; tests that need to
    // tell them apart ask settings.contains() instead.
    QString stored() const { return window->settings.value(themes_key).toString(); }

    // Sets the Background and LUT path fields, then clicks "+".
    void add_with_fields(const QString& background, const QString& lut)
    {
        // Both fields are filled before the click because "+" takes the paths from them at that
        // moment. Nothing checks that the files exist, so made-up paths serve wherever the picture
        // does not matter.
        set_text(&MainWindow::le_background, background);
        set_text(&MainWindow::le_lut, lut);
        olv::button_dark* plus = plus_button(*window);
        ASSERT_NE(plus, nullptr);
        plus->click();
    }

    QString image_file(const QString& name, int w, int h, QRgb colour) const
    {
        const QString path = file_path(name);
        // EXPECT, not ASSERT: googletest's ASSERT macros return without a value and so cannot be
        // used in a function that returns one.
        EXPECT_TRUE(olv_test::write_qimage(olv_test::solid_image(w, h, colour), path)) << path.toStdString();
        return path;
    }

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
    // The rows cover no element, one element without a comma, and two with a comma between them
    // but none after the last. An empty path is written as an empty string; its member is not left
    // out.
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
    // The paths hold what could upset a writer or reader of JSON: quotes, backslashes, characters
    // beyond ASCII, and brackets, commas and colons inside a string. The last theme has two empty
    // paths and must still count as a theme.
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
    // Text that is not an array gives no themes. Within an array each element gives exactly one,
    // and a member that is missing or not a string becomes an empty path. So the array of 7 and
    // one object reads as two themes, the first with both paths empty.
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

    // The panel is expected exactly two parents above the section. A widget put in between, or
    // taken out, makes this cast give null.
    auto* frame = dynamic_cast<olv::panel*>(window->fold_theme->parentWidget()->parentWidget());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->minimumWidth(), 400);
    EXPECT_EQ(frame->maximumWidth(), 400);

    EXPECT_EQ(window->theme_layout->spacing(), 12);
    EXPECT_EQ(window->theme_layout->contentsMargins(), QMargins(0, 5, 0, 5));
    EXPECT_EQ(window->theme_layout->alignment(), Qt::AlignLeft | Qt::AlignTop);
    QScrollArea* area = nullptr;
    // A scroll area does not parent its content directly: its viewport sits between them. Hence
    // the walk upwards rather than a look at the immediate parent.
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
    // The button is grabbed with and without its paint callback, and the pictures must differ,
    // which shows that the callback really draws something. The callback is kept first and put
    // back afterwards.
    const auto paint = plus->paint_callback;
    plus->paint_callback = nullptr;
    const QImage bare = plus->grab().toImage();
    plus->paint_callback = paint;
    EXPECT_NE(shown, bare);

    EXPECT_TRUE(tiles_of(*window).empty());
    // Building the cell must not create the setting; the themes are first stored by a click.
    EXPECT_FALSE(window->settings.contains(themes_key));
}

TEST_F(themes, plus_appends_a_tile_for_the_fields_and_stores_every_tile_in_order)
{
    const QString sea = image_file("sea.png", 90, 30, qRgb(10, 90, 200));
    add_with_fields(sea, "/l/warm.cube");
    ASSERT_EQ(tiles_of(*window).size(), 1u);
    // The picture is fitted into 75 x 50 with its proportions kept: 90 x 30 is limited by its
    // width, and 30 x 75 / 90 = 25.
    EXPECT_EQ(tiles_of(*window)[0]->thumbnail.size(), QSize(75, 25));
    EXPECT_EQ(stored().toStdString(),
        "[\n"
        "    {\n"
        "        \"background\": \"" + sea.toStdString() + "\",\n"
        "        \"lut\": \"/l/warm.cube\"\n"
        "    }\n"
        "]\n");

    // Empty fields are no reason to refuse: "+" still makes a tile, a black one, and the stored
    // text is written anew with both themes.
    add_with_fields(QString(), QString());
    const std::vector<widget_theme*> tiles = tiles_of(*window);
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[1]->thumbnail, black_picture);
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
    // The list is unsorted, repeats one theme and has empty paths, so a restore that sorted,
    // merged duplicates or dropped incomplete themes would fail here.
    const std::vector<sv_theme_paths> made = {
        {"/b/3.png", "/l/3.cube"}, {"/b/1.png", ""}, {"", "/l/2.3dl"}, {"/b/3.png", "/l/3.cube"}};
    for (const sv_theme_paths& theme : made) {
        add_with_fields(theme.first, theme.second);
    }
    const QString text = stored();

    // A second window stands in for the restarted program. It sees the themes because both windows
    // read the same settings store.
    auto restarted = std::make_unique<MainWindow>();
    build_cell(*restarted);
    restarted->restore_themes();
    EXPECT_EQ(paths_of(*restarted), made);
    // The restore writes nothing.
    EXPECT_EQ(restarted->settings.value(themes_key).toString(), text);
    restarted.reset();
    // The static pointer is common to all windows, so it is set back to the fixture's window once
    // the second one is gone.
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
        // The store outlives each window of the loop, so the text of the row before has to be
        // removed first; without this, the absent case would depend on its place in the list.
        restarted->settings.remove(themes_key);
        if (r.text != nullptr) {
            restarted->settings.setValue(themes_key, QString::fromUtf8(r.text));
        }
        restarted->restore_themes();
        EXPECT_EQ(paths_of(*restarted), r.themes);
        if (r.text == nullptr) {
            // Comparing texts would not do here, since an empty text written by the restore would
            // read the same as no setting at all.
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
    // The pointer stays valid through the saves below: Save changes the tile in place, which also
    // keeps its position in the stored order.
    widget_theme* first = tiles_of(*window)[0];

    set_text(&MainWindow::le_background, tall);
    set_text(&MainWindow::le_lut, "/l/cold.3dl");
    first->b_save->click();
    EXPECT_EQ(first->background_path, tall);
    EXPECT_EQ(first->lut_path, "/l/cold.3dl");
    // 30 x 60 is limited by its height: 30 x 50 / 60 = 25. This is an ASSERT because the next
    // check reads a pixel in the middle, which has to lie inside the picture.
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
    EXPECT_EQ(first->thumbnail, black_picture);
    EXPECT_EQ(sv_themes_read(stored()),
        (std::vector<sv_theme_paths>{{"", ""}, {"/b/other.png", "/l/other.cube"}}));

    // A background that cannot be read: black as well.
    set_text(&MainWindow::le_background, file_path("gone.png"));
    first->b_save->click();
    // The path is taken although no picture can be had from it; only the thumbnail falls back to
    // black.
    EXPECT_EQ(first->background_path, file_path("gone.png"));
    EXPECT_EQ(first->thumbnail, black_picture);
}


// Save reads the shown background with Qt's reader only when it has no more
// pixels than the machine opens: one of 40000 x 40000 (1.6 MB on the drive)
// is not decoded, with a warning line, and the tile shows black.
TEST_F(themes, save_does_not_decode_a_background_above_the_pixel_limit)
{
    const QString huge = file_path(QStringLiteral("huge.png"));
    ASSERT_TRUE(olv_test::write_black_png(huge, 40000, 40000));
    const QString sea = image_file("sea.png", 60, 60, qRgb(0, 0, 255));
    add_with_fields(sea, "/l/warm.cube");
    widget_theme* tile = tiles_of(*window)[0];
    // 6,000,000 pixels is the "6 megapixels" of the warning. The large picture has 1,600,000,000
    // and the small one 3,600, so each lies far from the limit.
    olv::set_image_pixel_limit(6000000);
    struct machine_limit_again
    {
        // A destructor runs on every way out of the test, so the lowered limit cannot reach later
        // tests even after a failed ASSERT.
        ~machine_limit_again() { olv::set_image_pixel_limit(0); }
    } const restore;
    struct row
    {
        const char* name;
        QString background;
        bool decoded;
    };
    const row rows[] = {{"40000 x 40000", huge, false}, {"60 x 60", sea, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        set_text(&MainWindow::le_background, r.background);
        // The recorder and the memory probe are made anew for each row, so the warning count and
        // the rise belong to this one click.
        const olv_test::message_recorder log;
        const olv_test::peak_memory peak;
        tile->b_save->click();
        // Read straight after the click, before the checks below can use memory of their own.
        const std::int64_t rise = peak.rise();
        EXPECT_EQ(tile->background_path, r.background);
        // Compares two truth values: the tile must be black exactly when the background was not
        // decoded. The small picture is blue, so it cannot pass for black.
        EXPECT_EQ(tile->thumbnail == black_picture, !r.decoded);
        EXPECT_EQ(log.count(QStringLiteral("is 40000 x 40000, more than the 6 megapixels this machine opens")),
            r.decoded ? 0 : 1)
            << log.all().join('\n').toStdString();
        if (peak.ok()) {
            // Decoding the large picture would need about 6,100 MiB at four bytes a pixel, and
            // over 1,500 MiB even at one, so 200 MiB separates the cases clearly.
            EXPECT_LT(rise, 200 * 1048576LL) << "rise " << rise / 1048576 << " MiB";
        }
    }
}
TEST_F(themes, delete_asks_and_no_keeps_the_tile_and_the_stored_text)
{
    add_with_fields("/b/1.png", "/l/1.cube");
    add_with_fields("/b/2.png", "/l/2.cube");
    const QString text = stored();
    widget_theme* second = tiles_of(*window)[1];

    box_seen seen;
    {
        // The driver must exist before the click: the click opens a modal box and returns only
        // once that box has been answered.
        olv_test::modal_dialog_driver driver(record_then_click(seen, QDialogButtonBox::No));
        second->b_delete->click();
        EXPECT_TRUE(driver.acted());
        EXPECT_EQ(driver.title(), "Delete theme?");
        EXPECT_EQ(driver.text(), "Are you sure you want to delete this theme?");
    }
    EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
    EXPECT_EQ(seen.default_button, QMessageBox::Yes);
    EXPECT_EQ(seen.parent, window.get());

    // deleteLater() takes effect only when its event is delivered. Delivering it now makes a tile
    // that was wrongly marked for deletion vanish before the count.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tiles_of(*window).size(), 2u);
    EXPECT_EQ(stored(), text);
}

TEST_F(themes, delete_answered_yes_removes_the_tile_and_stores_the_rest)
{
    add_with_fields("/b/1.png", "/l/1.cube");
    add_with_fields("/b/2.png", "/l/2.cube");
    add_with_fields("/b/3.png", "/l/3.cube");
    // QPointer turns null when its object is destroyed, which lets the test see that the tile is
    // really deleted and not merely taken out of the layout.
    QPointer<widget_theme> middle = tiles_of(*window)[1];

    {
        olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Yes));
        middle->b_delete->click();
        EXPECT_TRUE(driver.acted());
    }
    // Checked before the deferred deletion is delivered: the tile has to leave the layout at once,
    // because the stored text is expected to match the remaining tiles already.
    EXPECT_EQ(paths_of(*window), (std::vector<sv_theme_paths>{{"/b/1.png", "/l/1.cube"}, {"/b/3.png", "/l/3.cube"}}));
    EXPECT_EQ(sv_themes_read(stored()), paths_of(*window));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(middle.isNull());

    // The last one: an empty array is stored.
    for (widget_theme* tile : tiles_of(*window)) {
        // The loop runs over the list tiles_of() returned, so tiles leaving the layout do not
        // disturb it. Each deletion asks its own question and needs its own driver.
        olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Yes));
        tile->b_delete->click();
    }
    EXPECT_TRUE(tiles_of(*window).empty());
    EXPECT_EQ(stored().toStdString(), "[\n]\n");
}

// Applying a tile: the LUT and background files, the eye button and the pass.
class theme_apply : public themes
{
protected:
    void SetUp() override
    {
        // The base comes first: it builds the Theme cell and starts the output capture that
        // apply() relies on.
        themes::SetUp();
        load_photo(16, 12);
        set_markings(127);
        window->button_lut_enabled->setChecked(true);
        // clicked is emitted for a click, by mouse or through click(), but not by setChecked().
        // The tests can therefore set the button's state without raising the count.
        QObject::connect(window->button_lut_enabled, &QAbstractButton::clicked, [this] { ++eye_clicks; });
        // Records each image pass: whether it came without a parameter block, and whether it was a
        // fast one.
        window->update_images_observer = [this](const MainWindow::update_images_parameters* params, bool fast) {
            passes.push_back({params == nullptr, fast});
        };
        warm = file_path("warm.olvlut");
        cold = file_path("cold.olvlut");
        write_lut(warm, 0.8f, 0.6f, 0.4f);
        write_lut(cold, 0.6f, 0.4f, 0.2f);
        sea = image_file("sea.png", 40, 20, qRgb(10, 90, 200));
    }

    // Clicks the tile's picture; returns what was written on standard output.
    std::string apply(widget_theme* tile)
    {
        // Ends the capture that is running and drops its text, so that the report holds only what
        // this click wrote. A new capture is started at the end because TearDown expects one to be
        // open.
        testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        tile->b_apply->click();
        std::string report = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        return report;
    }

    widget_theme* tile_for(const QString& background, const QString& lut)
    {
        // Adds the tile without going through "+", so nothing is stored and a test can show that
        // applying does not write the themes either. New tiles go to the end of the row, hence
        // back().
        window->add_theme(background, lut);
        return tiles_of(*window).back();
    }

    struct pass_call
    {
        bool without_block;
        bool fast;
    };

    int eye_clicks = 0;
    std::vector<pass_call> passes;
    QString warm;
    QString cold;
    QString sea;
};

TEST_F(theme_apply, loads_the_lut_and_the_background_and_times_both_steps)
{
    widget_theme* tile = tile_for(sea, warm);
    const std::string report = apply(tile);
    EXPECT_EQ(red_word(*window), warm_red);
    EXPECT_EQ(window->le_lut->text(), warm);
    EXPECT_EQ(window->le_background->text(), sea);
    EXPECT_EQ(window->image_background_original.width(), 40);
    EXPECT_EQ(steps_of(report, "select theme"), (std::vector<std::string>{"1", "2"}));

    // Another tile switches to its LUT.
    apply(tile_for(sea, cold));
    EXPECT_EQ(red_word(*window), cold_red);
    EXPECT_EQ(window->le_lut->text(), cold);
    // Applying never writes the themes.
    EXPECT_FALSE(window->settings.contains(themes_key));
}

TEST_F(theme_apply, reads_the_lut_in_use_again)
{
    window->load_lut(warm);
    ASSERT_EQ(red_word(*window), warm_red);
    // The file changes on the drive but keeps its modification time, so
    // loading it by itself is skipped as unchanged.
    const QDateTime written = QFileInfo(warm).lastModified();
    write_lut(warm, 0.6f, 0.4f, 0.2f);
    // ReadWrite opens the file without emptying it, and setFileTime() needs an open file. With the
    // old time put back, the file looks unchanged although its table is now the cold one.
    QFile file(warm);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
    file.close();
    window->load_lut(warm);
    ASSERT_EQ(red_word(*window), warm_red);

    // Path and modification time are the same as before, so red can turn cold only if applying a
    // tile reads the file regardless of them.
    apply(tile_for(QString(), warm));
    EXPECT_EQ(red_word(*window), cold_red);
    EXPECT_EQ(window->le_lut->text(), warm);
}

TEST_F(theme_apply, leaves_the_eye_button_checked)
{
    struct row
    {
        const char* name;
        bool checked_before;
        int clicks;
        std::size_t passes;
    };
    // Checked: the pass runs; unchecked: the button is clicked, and its
    // handler runs the pass.
    const std::vector<row> rows = {{"checked", true, 0, 1}, {"unchecked", false, 1, 1}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        window->button_lut_enabled->setChecked(r.checked_before);
        // Cleared after the button is set and before the tile is applied, so that only what
        // applying causes is counted.
        eye_clicks = 0;
        passes.clear();
        apply(tile_for(QString(), warm));
        EXPECT_TRUE(window->button_lut_enabled->isChecked());
        EXPECT_EQ(eye_clicks, r.clicks);
        ASSERT_EQ(passes.size(), r.passes);
        for (const pass_call& call : passes) {
            EXPECT_TRUE(call.without_block);
            EXPECT_FALSE(call.fast);
        }
    }
}

TEST_F(theme_apply, missing_lut_answered_with_cancel_leaves_the_identity_and_loads_the_background)
{
    // Another table is put in use first; identity_red at the end then shows that it was taken out
    // of use, not that none was ever loaded.
    window->load_lut(cold);
    ASSERT_EQ(red_word(*window), cold_red);
    window->button_lut_enabled->setChecked(false);
    const QString gone = file_path("gone.cube");
    widget_theme* tile = tile_for(sea, gone);
    {
        olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Cancel));
        apply(tile);
        EXPECT_TRUE(driver.acted());
        EXPECT_EQ(driver.title(), "Error: Couldn't open " + gone);
    }
    EXPECT_EQ(red_word(*window), identity_red);
    EXPECT_TRUE(window->le_lut->text().isEmpty());
    EXPECT_EQ(window->le_background->text(), sea);
    EXPECT_EQ(window->image_background_original.width(), 40);
    EXPECT_TRUE(window->button_lut_enabled->isChecked());
    // The tile keeps its paths.
    EXPECT_EQ(tile->lut_path, gone);
}

// A tile whose table exists but cannot be read (a .cube cut short) leaves
// the photo's table as it was: the box names the file, and the table in use,
// the LUT field, the stored "path_lut", the LUT switch and the reference to a
// table the photo's brush file names but that did not open all stay; the
// tile's background still comes. So also when the tile's table is the one in
// use and was cut short on the drive since it was read.
TEST_F(theme_apply, a_table_that_cannot_be_read_leaves_the_photo_s_own)
{
    const QString cut_short = file_path("cut_short.cube");
    const struct
    {
        const char* name;
        bool tile_names_the_table_in_use;
        bool eye_on;
    } rows[] = {
        {"another table, the switch off", false, false},
        {"another table, the switch on", false, true},
        {"the table in use, cut short since", true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row begins with a whole table on the drive and in use, whatever the row before did
        // to the file.
        write_lut(warm, 0.8f, 0.6f, 0.4f);
        ASSERT_TRUE(window->load_lut(warm, true));
        ASSERT_EQ(red_word(*window), warm_red);
        // A table of edge 2 needs 2 x 2 x 2 = 8 lines of values; this one stops after two.
        ASSERT_TRUE(sarvelle_test::write_bytes(cut_short, "TITLE \"t\"\nLUT_3D_SIZE 2\n0 0 0\n0.2 0.4 0.6\n"));
        QString table = cut_short;
        if (r.tile_names_the_table_in_use) {
            // QFile::copy() does not overwrite an existing file, so the whole table has to be
            // removed first.
            ASSERT_TRUE(QFile::remove(warm));
            ASSERT_TRUE(QFile::copy(cut_short, warm));
            table = warm;
        }
        window->button_lut_enabled->setChecked(r.eye_on);
        const QString stored = window->settings.value(QStringLiteral("path_lut")).toString();
        ASSERT_EQ(stored, warm);
        const QString gone = file_path("gone.cube");
        // The reference is tied to the present photo through its counter; holds_for() below then
        // tells whether it survived for that same photo.
        window->lut_unopened = {gone, window->photo_counter};
        widget_theme* tile = tile_for(sea, table);
        {
            olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Ok));
            apply(tile);
            EXPECT_TRUE(driver.acted()) << "no box";
            EXPECT_TRUE(driver.text().contains(table)) << "the box names no file: " << driver.text().toStdString();
        }
        // In the last row the file itself is cut short by now, so warm_red can come only from the
        // table still held in memory.
        EXPECT_EQ(red_word(*window), warm_red) << "the table in use";
        EXPECT_EQ(window->le_lut->text(), warm);
        EXPECT_EQ(window->settings.value(QStringLiteral("path_lut")).toString(), stored);
        EXPECT_EQ(window->button_lut_enabled->isChecked(), r.eye_on);
        // The two flags have opposite senses: with the eye on, lut_disabled must be false, so
        // finding them equal is the failure.
        EXPECT_FALSE(window->lut_disabled == r.eye_on) << "the pass reads another switch than the one shown";
        EXPECT_TRUE(window->lut_unopened.holds_for(window->photo_counter));
        EXPECT_EQ(window->lut_unopened.path, gone);
        EXPECT_EQ(window->le_background->text(), sea);
        EXPECT_EQ(window->image_background_original.width(), 40);
        window->lut_unopened = MainWindow::unopened_reference();
    }
}

TEST_F(theme_apply, empty_tile_resets_the_lut_and_keeps_the_background)
{
    add_with_fields(QString(), QString());
    widget_theme* tile = tiles_of(*window).back();
    EXPECT_EQ(tile->thumbnail, black_picture);

    window->load_lut(warm);
    window->load_background(sea, true, true);
    ASSERT_EQ(red_word(*window), warm_red);
    window->button_lut_enabled->setChecked(false);
    apply(tile);
    EXPECT_EQ(red_word(*window), identity_red);
    EXPECT_TRUE(window->le_lut->text().isEmpty());
    EXPECT_TRUE(window->button_lut_enabled->isChecked());
    // The two empty paths act differently: an empty LUT path takes the table out of use and clears
    // its field, while an empty background path leaves the loaded background and its field alone.
    EXPECT_EQ(window->le_background->text(), sea);
    EXPECT_EQ(window->image_background_original.width(), 40);
}

} // namespace
