// The main window's keys: the polygon edits, the zoom steps, Escape and the
// window keys, pressed on the real window.

#include "window/sv_mainwindow.h"
#include "window/sv_zoom_steps.h"

#include "support/window_fixture.h"

#include "../../support/url_catcher.h"

#include "olv/widgets/button_dark.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QFile>
#include <QSettings>
#include <QTest>
#include <QUrl>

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
    // The tools (the Mask cell's, or stand-ins until it is built) with one
    // checked, and both mode buttons checked.
    if (window->tool_group == nullptr) {
        window->tool_group = new QButtonGroup(window.get());
        for (int id = 0; id < 5; ++id) {
            auto* tool = new olv::button_dark(window.get());
            tool->setCheckable(true);
            window->tool_group->addButton(tool, id);
        }
    }
    window->tool_group->button(3)->setChecked(true);
    for (olv::button_dark* MainWindow::*mode : {&MainWindow::button_rotation_mode, &MainWindow::button_alignment_mode}) {
        if (window.get()->*mode == nullptr) {
            window.get()->*mode = new olv::button_dark(window.get());
            (window.get()->*mode)->setCheckable(true);
        }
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
        if (window.get()->*mode == nullptr) {
            window.get()->*mode = new olv::button_dark(window.get());
        }
        QObject::connect(window.get()->*mode, &QAbstractButton::clicked, [count = count] { ++*count; });
    }
    activate();
    QTest::keyClick(window.get(), Qt::Key_R);
    QTest::keyClick(window.get(), Qt::Key_T);
    QTest::keyClick(window.get(), Qt::Key_T);
    EXPECT_EQ(rotation_clicks, 1);
    EXPECT_EQ(alignment_clicks, 2);

    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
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
