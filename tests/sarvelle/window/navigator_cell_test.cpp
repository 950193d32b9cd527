// The Navigator cell: the viewport brightness (main view, external view and
// the stored slider position), the zoom list, "1:1", Fit and the zoom fader,
// the external view's button, the pipette of remote mode and the subject
// box.

#include "support/window_fixture.h"

#include "olv/core/global_storage.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include <functional>
#include <memory>
#include <string>

namespace {

using sarvelle_test::make_mask;

// The constructor puts a counter in front of the window's zoom_changed handler and keeps the
// handler itself in shown_zoom, so a test can tell how often the display ran while the window
// still updates its controls. Tests set zoom_displays to 0 right before the action they measure.
// The address of passes goes to the base fixture, which counts image passes there.
class navigator_cell : public sarvelle_test::window_fixture
{
protected:
    navigator_cell()
    {
        MainWindow& w = *window;
        start_cell_with_photo(64, 48, passes);
        // Every zoom display, counted; the window's own display still runs.
        shown_zoom = w.zoom_changed;
        // shown_zoom has to be copied before this assignment. In the other order the lambda would
        // find itself in shown_zoom and call itself without end.
        w.zoom_changed = [this] {
            ++zoom_displays;
            shown_zoom();
        };
    }

    ~navigator_cell() override
    {
        // The lambda uses members of this class, which are gone before the base fixture and its
        // window are, so the window gets its own handler back first.
        window->zoom_changed = shown_zoom;
        window->settings.clear();
    }

    // The button of the cell's button row with the tool tip.
    olv::button_dark* row_button(const QString& tool_tip) const { return button_in(*window, tool_tip); }

    // Returns the first button whose tool tip equals the text exactly. A miss is recorded as a
    // failure and yields null, so callers assert on the result before they click.
    static olv::button_dark* button_in(const MainWindow& w, const QString& tool_tip)
    {
        for (auto* button : w.fold_navigator->findChildren<olv::button_dark*>()) {
            if (button->toolTip() == tool_tip) {
                return button;
            }
        }
        // The function returns a value, so a fatal assertion, which needs a void function, cannot
        // be used here.
        ADD_FAILURE() << "no button with the tool tip " << tool_tip.toStdString();
        return nullptr;
    }

    static QString external_tip()
    {
        return QStringLiteral("Open the external view.\nThe external view is a window that mirrors the viewport. It "
                              "can be used e.g. to display a preview to the customer.");
    }

    static QString pipette_tip()
    {
        return QStringLiteral("Pick a color for use in Korvex. Left click to pick, press Escape to abort.");
    }

    QString zoom_text() const { return window->combo_zoom->lineEdit()->text(); }

    int passes = 0;
    int zoom_displays = 0;
    std::function<void()> shown_zoom;
};

// ---------------------------------------------------------------------------
// Brightness

TEST_F(navigator_cell, the_brightness_styles_the_main_view_with_the_whole_grey_and_stores_the_slider)
{
    MainWindow& w = *window;
    struct row
    {
        float value;
        int grey;
        int slider;
    };
    // The grey is cut off, not rounded, while the stored slider position keeps thousandths: 128.6
    // gives grey 128 and position 128600, and 254.999 gives 254 and 254999. The rows 0 and 255
    // cover both ends.
    for (const row& r : {row{128.6f, 128, 128600}, row{0.0f, 0, 0}, row{254.999f, 254, 254999},
             row{255.0f, 255, 255000}}) {
        SCOPED_TRACE(r.value);
        w.dial_background_color->setValue_float(r.value, true);
        EXPECT_EQ(w.graphics_view->styleSheet(),
            QStringLiteral("background:rgb(%1,%1,%1);border-style:none;").arg(r.grey));
        EXPECT_EQ(w.settings.value("background_color").toInt(), r.slider);
    }
    // Brightness is a matter of style sheets only, so none of the four changes may have started an
    // image pass.
    EXPECT_EQ(passes, 0);
}

TEST_F(navigator_cell, repeated_brightness_changes_keep_one_background_declaration_in_the_external_view)
{
    MainWindow& w = *window;
    const QString own = QStringLiteral("QGraphicsView{border:1px solid rgb(1,2,3);}");
    w.external_view->setStyleSheet(own);
    // Each value must replace the declaration of the one before. Were it appended, the sheet would
    // hold rgb(10,10,10) and rgb(200,200,200) after two steps. 77.0 and 77.5 both give grey 77,
    // which covers setting the same declaration twice.
    for (float value : {10.0f, 200.9f, 33.3f, 77.0f, 77.5f, 120.0f}) {
        SCOPED_TRACE(value);
        w.dial_background_color->setValue_float(value, true);
        const int grey = static_cast<int>(value);
        EXPECT_EQ(w.external_view->styleSheet(), own + QStringLiteral("background:rgb(%1,%1,%1);").arg(grey));
    }

    // A sheet set from elsewhere in between becomes the view's own sheet.
    const QString other = QStringLiteral("QGraphicsView{border-style:none;}");
    w.external_view->setStyleSheet(other);
    w.dial_background_color->setValue_float(5.0f, true);
    EXPECT_EQ(w.external_view->styleSheet(), other + QStringLiteral("background:rgb(5,5,5);"));
}

TEST_F(navigator_cell, the_brightness_without_external_view_styles_the_main_view_only)
{
    MainWindow& w = *window;
    olv_graphics_view_external* external = w.external_view;
    // The handler reads this pointer when it runs, so it meets null here. The pointer is put back
    // before the checks, which look at both views.
    w.external_view = nullptr;
    w.dial_background_color->setValue_float(64.0f, true);
    w.external_view = external;
    EXPECT_EQ(w.graphics_view->styleSheet(), QStringLiteral("background:rgb(64,64,64);border-style:none;"));
    EXPECT_FALSE(external->styleSheet().contains(QStringLiteral("rgb(64,64,64)")));
    EXPECT_EQ(w.settings.value("background_color").toInt(), 64000);
}

// ---------------------------------------------------------------------------
// Zoom

TEST_F(navigator_cell, the_zoom_list_holds_eleven_percentages_and_starts_without_a_choice)
{
    const olv::combobox& list = *window->combo_zoom;
    const int percentages[] = {1, 2, 5, 10, 25, 50, 100, 150, 200, 500, 1000};
    // This must be fatal: the loop runs to list.count() and would read past the end of percentages
    // if the list were longer.
    ASSERT_EQ(list.count(), 11);
    for (int i = 0; i < list.count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list.itemText(i), QStringLiteral("%1%").arg(percentages[i]));
        EXPECT_EQ(list.itemData(i).toInt(), percentages[i]);
        EXPECT_TRUE(list.itemIcon(i).isNull());
    }
    EXPECT_EQ(list.currentIndex(), -1);
    EXPECT_EQ(list.maxVisibleItems(), 20);
    ASSERT_NE(list.lineEdit(), nullptr);
    EXPECT_TRUE(list.lineEdit()->isReadOnly());
    EXPECT_TRUE(list.ignore_wheel);
}

TEST_F(navigator_cell, a_chosen_percentage_zooms_once_and_the_display_follows_without_a_second_zoom)
{
    MainWindow& w = *window;
    struct row
    {
        int index;
        double scale;
        QString text;
        int fader;
    };
    // Index 0 is the telling row: the scale becomes 0.01 while the fader stands at 10. If moving
    // the fader zoomed again, the scale would end at 0.1 and the display would have run twice.
    for (const row& r : {row{4, 0.25, QStringLiteral("25.0%"), 25}, row{0, 0.01, QStringLiteral("1.00%"), 10},
             row{10, 10.0, QStringLiteral("1000%"), 1000}, row{6, 1.0, QStringLiteral(" 100%"), 100}}) {
        SCOPED_TRACE(r.index);
        // Every row starts from a threefold scale, so a choice that does nothing cannot pass on
        // what the row before left behind.
        w.graphics_view->setTransform(QTransform(3.0, 0.0, 0.0, 3.0, 0.0, 0.0));
        zoom_displays = 0;
        // Qt emits activated for a choice made by the user and not for setCurrentIndex, so the
        // signal is sent by hand.
        emit w.combo_zoom->activated(r.index);
        EXPECT_DOUBLE_EQ(w.graphics_view->transform().m11(), r.scale);
        EXPECT_DOUBLE_EQ(w.graphics_view->transform().m22(), r.scale);
        EXPECT_EQ(zoom_displays, 1);
        EXPECT_EQ(zoom_text(), r.text);
        EXPECT_EQ(w.fader_zoom->value(), r.fader);
    }
}

TEST_F(navigator_cell, the_zoom_fader_zooms_to_its_value)
{
    MainWindow& w = *window;
    zoom_displays = 0;
    // The fader counts in percent, so 250 becomes a scale of 2.5. The single display checked below
    // shows that writing the fader back starts no further zoom.
    w.fader_zoom->set_value(250.0f, true);
    EXPECT_DOUBLE_EQ(w.graphics_view->transform().m11(), 2.5);
    EXPECT_DOUBLE_EQ(w.graphics_view->transform().m22(), 2.5);
    EXPECT_EQ(zoom_displays, 1);
    EXPECT_EQ(zoom_text(), QStringLiteral(" 250%"));
}

TEST_F(navigator_cell, one_to_one_resets_only_the_scale_and_keeps_the_other_terms)
{
    MainWindow& w = *window;
    // In the argument order of QTransform, 2.5 and 3.0 are the two scales, 0.125 and -0.25 the
    // shear terms, and 40 and -30 the translation. Only the two scales may turn into 1.
    w.graphics_view->setTransform(QTransform(2.5, 0.125, 0.0, -0.25, 3.0, 0.0, 40.0, -30.0, 1.0));
    zoom_displays = 0;
    QTest::mouseClick(w.button_zoom_1_1, Qt::LeftButton);
    const QTransform t = w.graphics_view->transform();
    EXPECT_EQ(t, QTransform(1.0, 0.125, 0.0, -0.25, 1.0, 0.0, 40.0, -30.0, 1.0));
    EXPECT_EQ(zoom_displays, 1);
    EXPECT_EQ(zoom_text(), QStringLiteral(" 100%"));
    EXPECT_EQ(w.button_zoom_1_1->text(), QStringLiteral("1:1"));
}

TEST_F(navigator_cell, fit_fits_the_photo_into_the_main_view)
{
    MainWindow& w = *window;
    w.resize(1400, 900);
    w.show();
    // The fit depends on the size of the view, so the window has to be on screen at its new size
    // before Fit is clicked.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The 64 x 48 photo fills the view many times enlarged.
    w.zoom(1.0f);
    QTest::mouseClick(w.button_zoom_fit, Qt::LeftButton);
    const QTransform fitted = w.graphics_view->transform();
    // The exact factor depends on the layout around the view, hence a loose lower bound here and a
    // comparison with the window's own fit below.
    EXPECT_GT(fitted.m11(), 2.0);

    // The same as the window's own fit into the window.
    w.zoom(1.0f);
    w.fit(true);
    EXPECT_EQ(w.graphics_view->transform(), fitted);
}

// ---------------------------------------------------------------------------
// External view, pipette, subject box

TEST_F(navigator_cell, the_external_view_button_shows_and_hides_the_window)
{
    MainWindow& w = *window;
    olv::button_dark* button = row_button(external_tip());
    ASSERT_NE(button, nullptr);
    // The button toggles, so the meaning of both clicks rests on the view being hidden at the
    // start.
    ASSERT_FALSE(w.external_view->isVisible());

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(w.external_view->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(w.external_view->isVisible());
    EXPECT_EQ(passes, 0);
}

TEST_F(navigator_cell, the_external_view_button_without_external_view_only_writes_its_line)
{
    MainWindow& w = *window;
    olv::button_dark* button = row_button(external_tip());
    ASSERT_NE(button, nullptr);
    olv_graphics_view_external* external = w.external_view;
    w.external_view = nullptr;
    testing::internal::CaptureStderr();
    QTest::mouseClick(button, Qt::LeftButton);
    const std::string written = testing::internal::GetCapturedStderr();
    w.external_view = external;
    // The whole captured text is compared, so one more line on stderr during the click would fail
    // the test as well.
    EXPECT_EQ(written, "window_external_view is nullptr!!\n");
    EXPECT_FALSE(external->isVisible());
    EXPECT_EQ(passes, 0);
}

TEST_F(navigator_cell, the_pipette_is_hidden_and_disabled_outside_remote_mode)
{
    olv::button_dark* pipette = row_button(pipette_tip());
    ASSERT_NE(pipette, nullptr);
    // isHidden tells whether the button itself was hidden. isVisible would also be false merely
    // because the window is not shown.
    EXPECT_TRUE(pipette->isHidden());
    EXPECT_FALSE(pipette->isEnabled());
}

TEST(navigator_cell_remote, the_pipette_of_a_window_built_in_remote_mode_starts_one_pick)
{
    // The flag is on only while the window is built. The clicks below come after it is off again,
    // so what they find was settled during construction.
    olv::global_bool::set("in_remote_mode", true);
    std::unique_ptr<MainWindow> window = sarvelle_test::new_window();
    olv::global_bool::set("in_remote_mode", false);

    olv::button_dark* pipette = nullptr;
    for (auto* button : window->fold_navigator->findChildren<olv::button_dark*>()) {
        if (button->toolTip().startsWith(QStringLiteral("Pick a color"))) {
            pipette = button;
        }
    }
    ASSERT_NE(pipette, nullptr);
    EXPECT_FALSE(pipette->isHidden());
    EXPECT_TRUE(pipette->isEnabled());

    EXPECT_FALSE(window->colorpicker.is_picking());
    // click does nothing on a disabled button, so the enabled state checked above is needed for
    // the pick to start.
    pipette->click();
    EXPECT_TRUE(window->colorpicker.is_picking());
    // A second click while the pick runs starts no second pick.
    pipette->click();
    EXPECT_TRUE(window->colorpicker.is_picking());
    window->colorpicker.abort_picking();
    EXPECT_FALSE(window->colorpicker.is_picking());
    window.reset();
}

TEST_F(navigator_cell, the_subject_box_searches_the_bounds_again_from_the_whole_photo_in_both_states)
{
    MainWindow& w = *window;
    olv::button_dark* box = w.b_border_padding;
    ASSERT_TRUE(box->isCheckable());

    // The bounds search is held back (it ran less than 0.1 s ago): the box
    // stays the whole photo.
    w.subject_rect = QRect(5, 6, 7, 8);
    passes = 0;
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(box->isChecked());
    // A QRect made from two points includes both corners, so 0 to 63 and 0 to 47 span 64 x 48
    // pixels.
    EXPECT_EQ(w.subject_rect, QRect(QPoint(0, 0), QPoint(63, 47)));
    EXPECT_EQ(passes, 1);

    // With the search running it finds the subject disc inside the photo,
    // also while the box is switched off.
    for (bool checked : {false, true}) {
        // The click above left the box checked, so the first round switches it off and the second
        // switches it on again.
        SCOPED_TRACE(checked);
        w.subject_rect = QRect(5, 6, 7, 8);
        // Moves the fixture's clock well past the 0.1 s limit, so the search is not held back in
        // either round.
        bounds_now += std::chrono::seconds(10);
        passes = 0;
        QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_EQ(box->isChecked(), checked);
        const QRect found = w.subject_rect;
        EXPECT_TRUE(QRect(0, 0, 64, 48).contains(found));
        EXPECT_NE(found, QRect(5, 6, 7, 8));
        // Strictly smaller sides tell a search result from the fallback of the first part, which
        // was the whole photo.
        EXPECT_LT(found.width(), 64);
        EXPECT_LT(found.height(), 48);
        EXPECT_EQ(passes, 1);
    }
}

} // namespace
