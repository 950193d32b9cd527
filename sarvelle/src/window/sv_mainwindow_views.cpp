// The five views of the main view: switching keeps the picture's apparent
// size when the new view is drawn in another geometry (the photo's pixels or
// the background image's), keeps the visible part when the scene changes
// size, and shows the zoom in the Navigator cell.

#include "window/sv_mainwindow.h"
#include "window/sv_zoom_steps.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Qt's fuzzy comparison of doubles, as the scene rectangles are compared.
bool fuzzy_equal(double a, double b)
{
    // The tolerance is relative to the smaller magnitude: 1000 and 1000.0000000001 differ by about
    // 1e-10, which becomes about 100 and is below 1000, so they are equal. Where one side is 0,
    // only an exact 0 equals it.
    return std::fabs(a - b) * 1000000000000.0 <= std::min(std::fabs(a), std::fabs(b));
}

bool fuzzy_equal(const QRectF& a, const QRectF& b)
{
    return fuzzy_equal(a.x(), b.x()) && fuzzy_equal(a.y(), b.y()) && fuzzy_equal(a.width(), b.width()) &&
           fuzzy_equal(a.height(), b.height());
}

} // namespace

// A mode outside 0 to 4 counts as showing nothing.
bool MainWindow::view_shows_nothing(int mode) const
{
    switch (mode) {
    case 0:
        return !image_input_rotated;
    case 1:
        return image_mask_rotated.size == 0;
    case 2:
        return !image_background;
    case 3:
        return image_result.isNull();
    case 4:
        return image_output.isNull();
    default:
        return true;
    }
}

float MainWindow::view_zoom() const
{
    return graphics_view != nullptr ? static_cast<float>(graphics_view->transform().m11()) : 1.0f;
}

// Background pixels per photo pixel: a photo 4000 wide at scale 0.5 on a background 2000 wide
// gives 2000 / (4000 / 0.5) = 0.25. Without a background the result is 0, so show_view_mode
// divides by it only when one is loaded.
float MainWindow::geometry_factor() const
{
    const float photo_width = static_cast<float>(image_input_rotated.width());
    const float scale = scene_image_main != nullptr ? scene_image_main->photo_scale : 1.0f;
    const float background_width = image_background ? static_cast<float>(image_background.width()) : 0.0f;
    return background_width / (photo_width / scale);
}

// The click runs from the event loop, after the calling method has finished its own changes. The
// button may be deleted in between; the QPointer is null then and the click is dropped.
void MainWindow::queue_click(QAbstractButton* button)
{
    if (button == nullptr) {
        return;
    }
    QPointer<QAbstractButton> target(button);
    QTimer::singleShot(0, this, [target] {
        if (target) {
            target->click();
        }
    });
}

// Accepts factors from 0.01 to 100, that is 1 % to 10000 %. NaN needs its own test because both
// comparisons are false for it.
void MainWindow::check_view_zoom()
{
    const float m = view_zoom();
    if (std::isnan(m) || m > 100.0f || m < 0.01f) {
        queue_click(button_zoom_fit);
    }
}

// Views 0 and 1 use photo pixels and view 2 background pixels; view 3 uses background pixels only
// when background_type is 3 and a background is loaded. The zoom is converted only when the switch
// crosses from one geometry to the other.
void MainWindow::show_view_mode(int mode)
{
    const int previous = view_mode;
    // This asks about the view being left: if it was empty, its zoom says nothing about a picture,
    // so a fit is queued.
    if (view_shows_nothing(previous)) {
        queue_click(button_zoom_fit);
    }
    const int background_type = graphics_view != nullptr ? graphics_view->background_type : 0;
    const bool background_loaded = static_cast<bool>(image_background);
    // Read once, before anything changes, since the conversions and the scene rectangle alter the
    // view's transform. With a factor of 0.25 and m at 0.5, to_background zooms to 200 %: 4000
    // photo pixels at 0.5 and 1000 background pixels at 2 both cover 2000 on the screen.
    const float m = view_zoom();
    const auto to_background = [&] { zoom(m / geometry_factor() * 100.0f); };
    const auto to_photo = [&] { zoom(m * geometry_factor() * 100.0f); };
    const QRectF photo_rect(0.0, 0.0, image_input_rotated.width(), image_input_rotated.height());
    const QRectF background_rect(
        0.0, 0.0, background_loaded ? image_background.width() : 0, background_loaded ? image_background.height() : 0);

    switch (mode) {
    case 0:
    case 1:
        if (previous == 2 || (previous == 3 && background_type == 3)) {
            to_photo();
        }
        set_main_scene_rect(photo_rect);
        if (previous == 2 && !background_loaded) {
            queue_click(button_zoom_1_1);
            queue_click(button_zoom_fit);
        }
        view_mode = mode;
        select_view_mode(mode);
        update_images(nullptr, false);
        fit(false);
        break;
    case 2:
        if ((previous == 0 || previous == 1 || (previous == 3 && background_type != 3)) && background_loaded) {
            to_background();
        }
        view_mode = 2;
        select_view_mode(2);
        update_images(nullptr, false);
        if (background_loaded) {
            set_main_scene_rect(background_rect);
        }
        fit(false);
        break;
    case 3:
        if (previous == 0 || previous == 1) {
            if (background_type == 3 && background_loaded) {
                to_background();
            }
        } else if (previous == 2) {
            if (background_type != 3 && background_loaded) {
                to_photo();
            }
        }
        // The conversion above comes first, because this call scales the view again by the change
        // of the scene's size.
        set_main_scene_rect(background_type == 3 && background_loaded ? background_rect : photo_rect);
        if (previous == 2 && !background_loaded) {
            queue_click(button_zoom_fit);
        }
        view_mode = 3;
        select_view_mode(3);
        // Each pending skip saves one image update on entering view 3; the fit below still runs.
        if (skip_view_update_count > 0) {
            --skip_view_update_count;
        } else {
            update_images(nullptr, false);
        }
        fit(false);
        break;
    // This view leaves the zoom and the scene rectangle as they are.
    case 4:
        if (previous == 2 && !background_loaded) {
            queue_click(button_zoom_fit);
        }
        view_mode = 4;
        select_view_mode(4);
        update_images(nullptr, false);
        break;
    default:
        return;
    }
    check_view_zoom();
}

// The group's button ids are the view numbers. Connected to clicked, not toggled, so that checking
// a button from code does not switch the view again.
void MainWindow::connect_view_mode_buttons()
{
    for (int mode = 0; mode < 5; ++mode) {
        if (QAbstractButton* button = view_mode_group->button(mode)) {
            connect(button, &QAbstractButton::clicked, this, [this, mode] { show_view_mode(mode); });
        }
    }
}

// center_old outlives the call: the same point is scaled from one scene size to the next, so
// switching back and forth does not measure a new centre each time.
void MainWindow::set_main_scene_rect(QRectF rect)
{
    if (graphics_view == nullptr) {
        return;
    }
    static QPointF center_old;
    static bool first_call = true;

    const QRectF old = graphics_view->sceneRect();
    // Last visible pixel, without the scroll bars: 800 wide with a bar of 15 gives 784.
    int right = graphics_view->width() - 1;
    int bottom = graphics_view->height() - 1;
    if (graphics_view->verticalScrollBar()->isVisible()) {
        right -= graphics_view->verticalScrollBar()->width();
    }
    if (graphics_view->horizontalScrollBar()->isVisible()) {
        bottom -= graphics_view->horizontalScrollBar()->height();
    }
    QRectF visible = graphics_view->mapToScene(QRect(QPoint(0, 0), QPoint(right, bottom))).boundingRect();
    // The remembered centre holds while it is still in sight; once the user has scrolled it away,
    // the present centre takes over.
    if (first_call || !visible.contains(center_old)) {
        center_old = visible.center();
        first_call = false;
    }

    // The visible part had to be measured before this, as a new scene rectangle can move the
    // scroll position. An old width of 1 or less holds no picture part worth keeping.
    graphics_view->setSceneRect(rect);
    if (fuzzy_equal(rect, old) || old.width() <= 1.0) {
        return;
    }

    // From 4000 x 3000 to 2000 x 1500 the diagonals are 5000 and 2500, so f is 0.5: a visible
    // width of 1600 becomes 800, and fitting it into the same viewport doubles the zoom.
    const float diagonal_new = std::sqrt(static_cast<float>(rect.width() * rect.width() + rect.height() * rect.height()));
    const float diagonal_old = std::sqrt(static_cast<float>(old.width() * old.width() + old.height() * old.height()));
    const double f = static_cast<double>(diagonal_new / diagonal_old);
    visible = QRectF(visible.x() * f, visible.y() * f, visible.width() * f, visible.height() * f);
    center_old *= f;
    // When the proportions differ, the scaled centre can fall outside the new scene.
    if (!rect.contains(center_old)) {
        center_old = rect.center();
    }
    // fitInView centres on the rectangle it fits, so centerOn must follow it.
    graphics_view->fitInView(visible, Qt::KeepAspectRatio);
    graphics_view->centerOn(center_old);
}

// The decimals follow the truncated value: 9.876 gives 9.88% and 45.67 gives 45.7%, while 250
// gives 250% padded to four places with a leading space.
QString sv_zoom_text(float z)
{
    const int n = static_cast<int>(z);
    const int decimals = n < 10 ? 2 : (n < 100 ? 1 : 0);
    return QStringLiteral("%1%").arg(static_cast<double>(z), 4, 'f', decimals);
}

void MainWindow::update_zoom_display()
{
    const float z = view_zoom() * 100.0f;
    if (combo_zoom != nullptr && combo_zoom->lineEdit() != nullptr) {
        combo_zoom->lineEdit()->setText(sv_zoom_text(z));
    }
    if (fader_zoom != nullptr) {
        // A logarithmic fader holds its ends as exponents times 100000: an end of 400000 stands
        // for 10^4 = 10000 %. The clamp keeps the fader within its ends, while the text above
        // shows the true zoom.
        const float low = fader_zoom->log_scale ? static_cast<float>(std::pow(10.0, fader_zoom->minimum() / 100000.0))
                                                : static_cast<float>(fader_zoom->minimum());
        const float high = fader_zoom->log_scale ? static_cast<float>(std::pow(10.0, fader_zoom->maximum() / 100000.0))
                                                 : static_cast<float>(fader_zoom->maximum());
        fader_zoom->set_value(std::clamp(z, low, high), false);
    }
}

MainWindow::shown_sizes MainWindow::current_shown_sizes() const
{
    shown_sizes sizes;
    if (image_input_rotated) {
        sizes.photo = QSize(image_input_rotated.width(), image_input_rotated.height());
    }
    // A photo's mask that is not made yet will have the photo's size.
    sizes.mask = image_mask_rotated.size != 0 ? QSize(image_mask_rotated.width, image_mask_rotated.height)
                                              : sizes.photo;
    if (image_background) {
        sizes.background = QSize(image_background.width(), image_background.height());
    }
    return sizes;
}

void MainWindow::fit_view_when_sizes_change(bool at_once)
{
    const shown_sizes now = current_shown_sizes();
    if (view_shown_sizes && *view_shown_sizes == now) {
        return;
    }
    // Stored before the returns below, so a change during start-up, or while a fit is queued,
    // counts as seen and causes no fit later.
    view_shown_sizes = now;
    if (!startup_view_restored || view_fit_queued) {
        return;
    }
    // A folder run shows each photo in place of the last and holds the
    // transition for the whole run: its photos are fitted as they come.
    const auto fit_now = [this] {
        if (button_zoom_fit != nullptr) {
            button_zoom_fit->click();
        } else {
            fit(true);
        }
    };
    if (at_once || busy_state.kind() == sv_busy_kind::folder_run) {
        fit_now();
        return;
    }
    // One queued fit serves all changes until it runs. The flag is cleared just before fitting, so
    // a change that arrives from then on can queue the next.
    view_fit_queued = true;
    QTimer::singleShot(0, this, [this, fit_now] {
        when_no_transition([this, fit_now] {
            view_fit_queued = false;
            fit_now();
        });
    });
}
