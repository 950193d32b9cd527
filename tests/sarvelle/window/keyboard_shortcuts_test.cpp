// The main window's keys: the polygon edits, the zoom steps, Escape and the
// window keys, pressed on the real window.

#include "window/sv_mainwindow.h"
#include "window/sv_zoom_steps.h"

#include "support/window_fixture.h"

#include "../../support/modal_dialog.h"
#include "../../support/url_catcher.h"

#include "olv/widgets/button_dark.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QFile>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

using sarvelle_test::window_fixture;

class keyboard_shortcuts : public window_fixture
{
protected:
    keyboard_shortcuts()
    {
        window->update_images_observer = [this](const MainWindow::update_images_parameters*, bool) { ++passes; };
    }

    // The window shown and active, so that its window shortcuts answer.
    void activate()
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // A polygon of n points, numbered 0, 1, 2, ... in x, with point `selected`
    // selected.
    void select_point(std::size_t n, std::size_t selected)
    {
        mask_polygon polygon;
        for (std::size_t i = 0; i < n; ++i) {
            polygon.points.emplace_back(static_cast<float>(i), 0.0f);
        }
        window->polygons = {mask_polygon{}, polygon};
        window->selected_polygon = 1;
        window->selected_node = &window->polygons[1].points[selected];
    }

    std::vector<float> xs() const
    {
        std::vector<float> values;
        for (const auto& p : window->polygons[1].points) {
            values.push_back(p.first);
        }
        return values;
    }

    int passes = 0;
};

TEST_F(keyboard_shortcuts, backspace_and_delete_remove_the_selected_point_with_the_neighbour_rule)
{
    activate();
    struct row
    {
        Qt::Key key;
        std::size_t count;
        std::size_t selected;
        std::vector<float> left;
        float next_selected;
    };
    const row rows[] = {
        {Qt::Key_Backspace, 3, 1, {0.0f, 2.0f}, 2.0f}, // the point that followed
        {Qt::Key_Delete, 3, 2, {0.0f, 1.0f}, 1.0f},    // the last point: the new last one
        {Qt::Key_Backspace, 3, 0, {1.0f, 2.0f}, 1.0f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.selected);
        select_point(r.count, r.selected);
        passes = 0;
        QTest::keyClick(window.get(), r.key);
        EXPECT_EQ(xs(), r.left);
        ASSERT_NE(window->selected_node, nullptr);
        EXPECT_EQ(window->selected_node->first, r.next_selected);
        EXPECT_EQ(window->selected_polygon, 1);
        EXPECT_EQ(passes, 1);
    }

    // The only point: an empty polygon stays, the selection goes.
    select_point(1, 0);
    QTest::keyClick(window.get(), Qt::Key_Backspace);
    ASSERT_EQ(window->polygons.size(), 2u);
    EXPECT_TRUE(window->polygons[1].points.empty());
    EXPECT_EQ(window->selected_node, nullptr);
    EXPECT_EQ(window->selected_polygon, -1);

    // Without a selection, or with a node that is not one of the polygon's
    // points, nothing happens and no pass runs.
    passes = 0;
    QTest::keyClick(window.get(), Qt::Key_Backspace);
    select_point(2, 0);
    std::pair<float, float> elsewhere{9.0f, 9.0f};
    window->selected_node = &elsewhere;
    QTest::keyClick(window.get(), Qt::Key_Delete);
    EXPECT_EQ(xs(), (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(passes, 0);
}

TEST_F(keyboard_shortcuts, return_and_enter_end_the_polygon)
{
    activate();
    for (const auto& [key, modifiers] :
        {std::pair{Qt::Key_Return, Qt::NoModifier}, std::pair{Qt::Key_Enter, Qt::KeypadModifier}}) {
        select_point(3, 1);
        passes = 0;
        QTest::keyClick(window.get(), key, modifiers);
        EXPECT_EQ(window->selected_polygon, -1);
        EXPECT_EQ(window->selected_node, nullptr);
        EXPECT_EQ(xs().size(), 3u);
        EXPECT_EQ(passes, 1);
    }
}

TEST_F(keyboard_shortcuts, escape_cancels_the_tools_and_leaves_full_screen_without_a_pass)
{
    // The Mask cell's tools with one checked, and both mode buttons checked.
    ASSERT_NE(window->tool_group, nullptr);
    window->tool_group->button(3)->setChecked(true);
    for (olv::button_dark* MainWindow::*mode : {&MainWindow::button_rotation_mode, &MainWindow::button_alignment_mode}) {
        ASSERT_NE(window.get()->*mode, nullptr);
        (window.get()->*mode)->setChecked(true);
    }
    select_point(3, 1);
    activate();
    window->setWindowState(window->windowState() | Qt::WindowFullScreen);
    window->external_view->setWindowState(Qt::WindowFullScreen | Qt::WindowMaximized);
    passes = 0;

    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(window->tool_group->checkedButton(), nullptr);
    EXPECT_FALSE(window->button_rotation_mode->isChecked());
    EXPECT_FALSE(window->button_alignment_mode->isChecked());
    EXPECT_EQ(window->selected_polygon, -1);
    EXPECT_EQ(window->selected_node, nullptr);
    EXPECT_FALSE(window->windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(window->external_view->windowState(), Qt::WindowMaximized);
    EXPECT_EQ(passes, 0);
}

TEST_F(keyboard_shortcuts, r_and_t_click_the_mode_buttons_and_ctrl_q_closes_the_window)
{
    int rotation_clicks = 0;
    int alignment_clicks = 0;
    for (auto [mode, count] : {std::pair{&MainWindow::button_rotation_mode, &rotation_clicks},
             std::pair{&MainWindow::button_alignment_mode, &alignment_clicks}}) {
        ASSERT_NE(window.get()->*mode, nullptr);
        QObject::connect(window.get()->*mode, &QAbstractButton::clicked, [count = count] { ++*count; });
    }
    activate();
    QTest::keyClick(window.get(), Qt::Key_R);
    QTest::keyClick(window.get(), Qt::Key_T);
    QTest::keyClick(window.get(), Qt::Key_T);
    EXPECT_EQ(rotation_clicks, 1);
    EXPECT_EQ(alignment_clicks, 2);

    // The close runs from the event loop, after the key's delivery.
    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
}

TEST_F(keyboard_shortcuts, h_and_the_help_button_open_the_help_page_in_the_chosen_language)
{
    olv_test::url_catcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QSettings().setValue(QStringLiteral("lang"), QStringLiteral("de"));
    activate();

    QTest::keyClick(window.get(), Qt::Key_H);
    ASSERT_EQ(catcher.urls.size(), 1);
    window->button_help->click();
    ASSERT_EQ(catcher.urls.size(), 2);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QSettings().remove(QStringLiteral("lang"));

    for (const QUrl& url : catcher.urls) {
        ASSERT_TRUE(url.isLocalFile());
        EXPECT_TRUE(url.toLocalFile().endsWith(QStringLiteral("_help_de.html"))) << url.toString().toStdString();
        QFile page(url.toLocalFile());
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        // The German page, with the key names of this platform.
        const QString text = QString::fromUtf8(page.readAll());
        EXPECT_TRUE(text.contains(QStringLiteral("Bedienhilfen")));
        EXPECT_TRUE(text.contains(QStringLiteral("Strg")));
    }
    EXPECT_EQ(catcher.urls[0], catcher.urls[1]);
}

TEST_F(keyboard_shortcuts, each_click_key_clicks_its_button_and_no_other)
{
    MainWindow* w = window.get();
    struct row
    {
        const char* name;
        QKeySequence keys;
        QAbstractButton* button;
    };
    const std::vector<row> rows = {
        {"F1", QKeySequence(Qt::Key_F1), w->button_view_mode_0},
        {"F2", QKeySequence(Qt::Key_F2), w->button_view_mode_1},
        {"F3", QKeySequence(Qt::Key_F3), w->button_view_mode_2},
        {"F4", QKeySequence(Qt::Key_F4), w->button_view_mode_3},
        {"F5", QKeySequence(Qt::Key_F5), w->button_view_mode_4},
        {"Copy", QKeySequence(QKeySequence::Copy), w->button_copy_markings},
        {"Paste", QKeySequence(QKeySequence::Paste), w->button_paste_markings},
        {"1", QKeySequence(Qt::Key_1), w->button_brush_black},
        {"2", QKeySequence(Qt::Key_2), w->button_brush_white},
        {"3", QKeySequence(Qt::Key_3), w->button_brush_eraser},
        {"4", QKeySequence(Qt::Key_4), w->button_polygon_black},
        {"5", QKeySequence(Qt::Key_5), w->button_polygon_white},
        {"B", QKeySequence(Qt::Key_B), w->button_highlight_markings},
        {"H", QKeySequence(Qt::Key_H), w->button_help},
        {"Ctrl+Left", QKeySequence(Qt::CTRL + Qt::Key_Left), w->button_photo_previous},
        {"Ctrl+Right", QKeySequence(Qt::CTRL + Qt::Key_Right), w->button_photo_next},
        {"Ctrl+0", QKeySequence(Qt::CTRL + Qt::Key_0), w->button_zoom_fit},
        {"Ctrl+Alt+0", QKeySequence(Qt::CTRL + Qt::ALT + Qt::Key_0), w->button_zoom_1_1},
    };
    std::vector<int> clicks(rows.size(), 0);
    std::vector<QMetaObject::Connection> counters;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_NE(rows[i].button, nullptr) << rows[i].name;
        counters.push_back(
            QObject::connect(rows[i].button, &QAbstractButton::clicked, [&clicks, i] { ++clicks[i]; }));
    }
    // The help page goes to a catcher, not to the desktop; a box that a
    // button's handler might open is closed and counted, so nothing waits.
    olv_test::url_catcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    int boxes = 0;
    QTimer box_closer;
    QObject::connect(&box_closer, &QTimer::timeout, [&boxes] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            ++boxes;
            modal->close();
        }
    });
    box_closer.start(20);
    activate();

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const row& r = rows[i];
        SCOPED_TRACE(r.name);
        // The main view has the focus, so no text field takes the key. The
        // clicks that a view button's handler queues for later (the zoom
        // buttons) run before the counts start: only the key's own click
        // is counted.
        w->graphics_view->setFocus();
        QApplication::processEvents();
        std::fill(clicks.begin(), clicks.end(), 0);
        const int combination = r.keys[0];
        QTest::keyClick(w, static_cast<Qt::Key>(combination & ~Qt::KeyboardModifierMask),
            static_cast<Qt::KeyboardModifiers>(combination & Qt::KeyboardModifierMask));
        for (std::size_t j = 0; j < rows.size(); ++j) {
            EXPECT_EQ(clicks[j], j == i ? 1 : 0) << rows[j].name;
        }
    }
    EXPECT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(boxes, 0);

    // The tool keys check their tools: 4 the black polygon, 5 the white one.
    w->graphics_view->setFocus();
    QTest::keyClick(w, Qt::Key_4);
    EXPECT_TRUE(w->button_polygon_black->isChecked());
    EXPECT_FALSE(w->button_polygon_white->isChecked());
    QTest::keyClick(w, Qt::Key_5);
    EXPECT_TRUE(w->button_polygon_white->isChecked());
    EXPECT_FALSE(w->button_polygon_black->isChecked());

    // A view key reruns the handler of the view button already checked.
    QTest::keyClick(w, Qt::Key_F3);
    ASSERT_EQ(w->view_mode, 2);
    ASSERT_TRUE(w->button_view_mode_2->isChecked());
    passes = 0;
    QTest::keyClick(w, Qt::Key_F3);
    EXPECT_TRUE(w->button_view_mode_2->isChecked());
    EXPECT_EQ(w->view_mode, 2);
    EXPECT_GE(passes, 1);

    box_closer.stop();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    for (const QMetaObject::Connection& counter : counters) {
        QObject::disconnect(counter);
    }
}

TEST_F(keyboard_shortcuts, ctrl_s_saves_without_asking_and_ctrl_shift_s_asks_for_a_name)
{
    MainWindow* w = window.get();
    const Qt::KeyboardModifiers ask = Qt::ControlModifier | Qt::ShiftModifier;

    // Without a photo both keys reach the save, which says so.
    for (Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(Qt::ControlModifier), ask}) {
        SCOPED_TRACE(static_cast<int>(modifiers));
        // A closed box hands the activation back later; the window keys
        // need it.
        activate();
        olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Ok));
        w->graphics_view->setFocus();
        QTest::keyClick(w, Qt::Key_S, modifiers);
        EXPECT_TRUE(driver.acted());
        EXPECT_TRUE(driver.text().startsWith(QStringLiteral("There's no output image"))) << driver.text().toStdString();
    }

    // With a photo (and no photo path to name the output after), Ctrl+S
    // asks nothing, and Ctrl+Shift+S asks for the file name.
    load_photo(40, 30);
    int boxes = 0;
    {
        QTimer box_closer;
        QObject::connect(&box_closer, &QTimer::timeout, [&boxes] {
            if (QWidget* modal = olv_test::answerable_modal_widget()) {
                ++boxes;
                modal->close();
            }
        });
        box_closer.start(20);
        w->graphics_view->setFocus();
        QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
        QTest::qWait(50);
    }
    EXPECT_EQ(boxes, 0);

    activate();
    olv_test::modal_dialog_driver driver(olv_test::cancel_file_dialog());
    w->graphics_view->setFocus();
    QTest::keyClick(w, Qt::Key_S, ask);
    EXPECT_TRUE(driver.acted());
    EXPECT_EQ(driver.title(), QStringLiteral("Save Image"));
    EXPECT_FALSE(w->settings.contains(QStringLiteral("dir_save_image")));
}

TEST(zoom_steps, the_preset_levels_around_the_zoom)
{
    const std::vector<int> levels = {1, 2, 5, 10, 25, 50, 100, 150, 200, 500, 1000};
    struct row
    {
        float z;
        bool in;
        std::optional<int> expected;
    };
    const row rows[] = {
        {100.0f, true, 150},           {100.0f, false, 50},  {1000.0f, true, std::nullopt},
        {1000.0f, false, 500},         {1.0f, false, 1},     {1001.0f, false, std::nullopt},
        {100.05f, true, 150},          {99.95f, false, 50},  {0.5f, true, 1},
        {120.0f, false, 100},          {120.0f, true, 150},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.z << (r.in ? " in" : " out"));
        EXPECT_EQ(sv_zoom_step(levels, r.z, r.in), r.expected);
    }
    EXPECT_EQ(sv_zoom_step({}, 100.0f, true), std::nullopt);
    EXPECT_EQ(sv_zoom_step({}, 100.0f, false), std::nullopt);
}

} // namespace
