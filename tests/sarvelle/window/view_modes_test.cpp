// The view-mode buttons: the zoom carried between the photo's and the
// background's geometry, the queued Fit and 1:1 clicks, the skipped pass of
// the composite view, the scene rectangle that keeps the visible part, and
// the zoom display.

#include "window/sv_mainwindow.h"
#include "window/sv_zoom_steps.h"

#include "support/window_fixture.h"

#include "../../support/ipc_peer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include <string>
#include <vector>

namespace {

using sarvelle_test::window_fixture;

class view_modes : public window_fixture
{
protected:
    view_modes()
    {
        make_workflow_controls();
        // The Navigator cell's zoom buttons, or stand-ins until it is built.
        for (QPushButton* MainWindow::*member : {&MainWindow::button_zoom_fit, &MainWindow::button_zoom_1_1}) {
            if (window.get()->*member == nullptr) {
                window.get()->*member = new QPushButton(window.get());
            }
        }
        QObject::connect(window->button_zoom_fit, &QAbstractButton::clicked, [this] { clicks.push_back("fit"); });
        QObject::connect(window->button_zoom_1_1, &QAbstractButton::clicked, [this] { clicks.push_back("1:1"); });
        window->update_images_observer = [this](const MainWindow::update_images_parameters*, bool) { ++passes; };
        window->resize(1000, 800);
        window->show();
        QApplication::processEvents();
    }

    void drain() { QApplication::processEvents(); }

    float zoom() const { return static_cast<float>(window->graphics_view->transform().m11() * 100.0); }

    std::vector<std::string> clicks;
    int passes = 0;
};

TEST_F(view_modes, each_button_sets_its_mode_checks_itself_and_runs_the_pass)
{
    load_photo(40, 30);
    for (int mode : {1, 2, 3, 4, 0}) {
        SCOPED_TRACE(mode);
        passes = 0;
        window->view_mode_group->button(mode)->click();
        EXPECT_EQ(window->view_mode, mode);
        EXPECT_TRUE(window->view_mode_group->button(mode)->isChecked());
        EXPECT_GE(passes, 1);
    }
}

TEST_F(view_modes, composite_with_a_skip_count_runs_no_pass_and_counts_down)
{
    load_photo(40, 30);
    window->skip_view_update_count = 2;
    passes = 0;
    window->button_view_mode_3->click();
    EXPECT_EQ(window->skip_view_update_count, 1);
    EXPECT_EQ(passes, 0);
    window->button_view_mode_3->click();
    EXPECT_EQ(window->skip_view_update_count, 0);
    EXPECT_EQ(passes, 0);
    window->button_view_mode_3->click();
    EXPECT_EQ(passes, 1);
}

TEST_F(view_modes, leaving_an_empty_view_queues_fit_and_from_background_without_one_first_1_1)
{
    // No photo at all: the output view shows nothing, a second click there
    // queues one Fit.
    window->button_view_mode_4->click();
    drain();
    clicks.clear();
    window->image_output = sarvelle_test::result_image();
    window->button_view_mode_4->click();
    drain();
    EXPECT_EQ(clicks, (std::vector<std::string>{"fit"}));

    // From the background view without a background to the photo view: the
    // zoom falls back to 100 %, then 1:1 and Fit run in that order.
    load_photo(40, 30);
    window->button_view_mode_2->click();
    drain();
    clicks.clear();
    std::vector<float> zooms;
    const std::function<void()> display = window->zoom_changed;
    window->zoom_changed = [&] { zooms.push_back(zoom()); };
    window->button_view_mode_0->click();
    ASSERT_FALSE(zooms.empty());
    EXPECT_FLOAT_EQ(zooms.front(), 100.0f);
    drain();
    window->zoom_changed = display;
    EXPECT_EQ(clicks, (std::vector<std::string>{"fit", "1:1", "fit"}));
}

TEST_F(view_modes, switching_between_views_of_one_size_keeps_the_zoom)
{
    load_photo(400, 300);
    window->button_view_mode_0->click();
    drain();
    window->zoom(50.0f);
    const QRectF scene = window->graphics_view->sceneRect();
    clicks.clear();
    window->button_view_mode_1->click();
    drain();
    EXPECT_FLOAT_EQ(zoom(), 50.0f);
    EXPECT_EQ(window->graphics_view->sceneRect(), scene);
    EXPECT_TRUE(clicks.empty());
}

TEST_F(view_modes, a_zoom_out_of_range_after_a_switch_queues_fit)
{
    load_photo(400, 300);
    window->button_view_mode_0->click();
    drain();
    QTransform huge;
    huge.scale(150.0, 150.0);
    window->graphics_view->setTransform(huge);
    clicks.clear();
    window->button_view_mode_1->click();
    drain();
    EXPECT_FALSE(clicks.empty());
    EXPECT_EQ(clicks.back(), "fit");
}

TEST(zoom_display, the_text_has_width_4_and_decimals_by_size)
{
    const std::pair<float, const char*> rows[] = {
        {5.25f, "5.25%"}, {50.0f, "50.0%"}, {100.0f, " 100%"}, {1000.0f, "1000%"}, {0.5f, "0.50%"}, {12.34f, "12.3%"}};
    for (const auto& [z, text] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(sv_zoom_text(z), text);
    }
}

} // namespace
