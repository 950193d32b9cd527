/*
 * Builds photos and masks from per-pixel functions and drives one main window through compute
 * passes on them. The window comes from new_window(), which clears the settings and lets the
 * start-up timers finish; the fixture then puts its own clock into the bounds state. A photo has
 * to be loaded before markings are set, because these take their size from the rotated photo.
 * Passes go through run_pass(), and has_step() searches the output it captured. The setters create
 * a control where the window's pointer is null and otherwise reuse the one that is there.
 */
#include "support/window_fixture.h"

#include "compute/sv_bounds.h"
#include "window/olv_graphics_view.h"

#include "olv/core/global_storage.h"
#include "olv/widgets/button_dark.h"
#include "olv/widgets/checkbox.h"
#include "olv/widgets/fader.h"
#include "olv/widgets/lineedit.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QSettings>
#include <QTest>
#include <QTransform>

#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>

namespace sarvelle_test {

// Packs the word as 0xAARRGGBB. Alpha stays within 200 to 255 for coordinates from 0 up. Pixel
// (10, 4) gives red 82, green 135, blue 54 and alpha 214.
std::uint32_t colour_at(int x, int y)
{
    const std::uint32_t r = static_cast<std::uint32_t>((x * 7 + y * 3) & 0xFF);
    const std::uint32_t g = static_cast<std::uint32_t>((x * 13 + 5) & 0xFF);
    const std::uint32_t b = static_cast<std::uint32_t>((y * 11 + x) & 0xFF);
    const std::uint32_t a = static_cast<std::uint32_t>(200 + ((x + y) % 56));
    return (a << 24) | (r << 16) | (g << 8) | b;
}

photo_image make_photo(int w, int h, const std::function<std::uint32_t(int, int)>& colour)
{
    photo_image photo(w, h, true);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(photo.data_row(y));
        for (int x = 0; x < w; ++x) {
            row[x] = colour(x, y);
        }
    }
    return photo;
}

photo_image make_photo(int w, int h)
{
    return make_photo(w, h, colour_at);
}

mask_image make_mask(int w, int h, const std::function<unsigned char(int, int)>& value)
{
    mask_image mask(w, h, false);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The mask is addressed as one packed array without row padding: in a mask 40 wide,
            // pixel (5, 2) is element 85.
            mask.data[static_cast<std::size_t>(y) * w + x] = value(x, y);
        }
    }
    return mask;
}

mask_image make_subject_disc(int w, int h)
{
    const double cx = w / 2.0;
    const double cy = h / 2.0;
    const double radius = std::min(w, h) * 0.3;
    return make_mask(w, h, [=](int x, int y) {
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        if (d <= radius) {
            return static_cast<unsigned char>(0);
        }
        if (d >= radius + 4.0) {
            return static_cast<unsigned char>(255);
        }
        // The ring rises by 63 per pixel of distance, so 2 pixels beyond the radius give 126. The
        // value stays below 252 and fits the cast; from 4 pixels on the branch above gives 255.
        return static_cast<unsigned char>((d - radius) * 63.0);
    });
}

mask_image make_speck_and_hole(int w, int h)
{
    return make_mask(w, h, [](int x, int y) {
        const bool subject = x >= 5 && x < 20 && y >= 5 && y < 20;
        const bool hole = y == 10 && (x == 10 || x == 11);
        const bool speck = y == 25 && x >= 30 && x < 33;
        // The conditional binds last, so the whole test before the question mark selects 0. The
        // hole is cut from the block alone; the speck is subject although it lies outside the
        // block.
        return static_cast<unsigned char>((subject && !hole) || speck ? 0 : 255);
    });
}

std::vector<unsigned char> bytes_of(const mask_image& mask)
{
    if (mask.size == 0) {
        return {};
    }
    return std::vector<unsigned char>(mask.data, mask.data + mask.size);
}

std::vector<std::uint32_t> pixels_of(const result_image& image)
{
    std::vector<std::uint32_t> pixels;
    if (image.isNull()) {
        return pixels;
    }
    pixels.reserve(static_cast<std::size_t>(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y) {
        // Rows are fetched one by one, so padding at the end of a row stays out of the result,
        // which holds exactly width times height words.
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        pixels.insert(pixels.end(), row, row + image.width());
    }
    return pixels;
}

namespace {

using int_store = olv::global_storage<std::string, int>;
const std::string core_count_key = "custom_core_count";

} // namespace

// INT_MIN marks a key that was not stored, which tells the destructor whether to erase the key or
// write the old value back.
core_count_guard::core_count_guard()
    : saved_(int_store::get(core_count_key, INT_MIN))
{
}

core_count_guard::~core_count_guard()
{
    if (saved_ == INT_MIN) {
        int_store::erase(core_count_key);
    } else {
        int_store::set(core_count_key, saved_);
    }
}

void core_count_guard::set(int count)
{
    int_store::set(core_count_key, count);
}

std::unique_ptr<MainWindow> new_window()
{
    QSettings(QStringLiteral("Olvanto"), QCoreApplication::applicationName()).clear();
    MainWindow::register_metatypes();
    auto window = std::make_unique<MainWindow>();
    window->record_external_image_calls = true;
    // No test reaches an ML service through construction's connection; the
    // tests that need one start their own (direct_ml_harness.h).
    window->ml_integration.stop();
    // Start-up ends with timed steps (the background button's click, the
    // output options, the subject bounds and the stored zoom, the last of
    // them 150 ms after construction); they run here, before a test's own
    // events could meet them halfway. The bound is generous: on a busy
    // machine the timers fire late.
    const bool restored = QTest::qWaitFor([&] { return window->startup_view_restored; }, 60000);
    // EXPECT and not ASSERT, because ASSERT needs a void function. After a timeout the caller
    // still gets the window, with the test marked as failed.
    EXPECT_TRUE(restored) << "the window's start-up steps did not run";
    QCoreApplication::processEvents();
    return window;
}

// Members are built in declaration order: the window, then bounds_now, then the core count guard,
// which therefore saves the value as the window's construction left it. The guard restores it
// after the destructor body has released the window.
window_fixture::window_fixture()
    : window(new_window())
{
    window->updates_suspended = false;
    core_count_.set(3);
    sv_bounds::shrink_state& bounds = sv_bounds::state();
    bounds.clock = [this] { return bounds_now; };
    bounds.first_run = false;
    bounds.last_end = bounds_now;
    bounds.busy = false;
}

window_fixture::~window_fixture()
{
    // The window goes first: its pending deferred bounds run goes with it.
    // Its destructor's last pass no longer reaches a test's observer, whose
    // captures may be gone already.
    if (window != nullptr) {
        window->update_images_observer = nullptr;
    }
    window.reset();
    sv_bounds::shrink_state& bounds = sv_bounds::state();
    // The clock holds a pointer to this fixture and would dangle after it. It is cleared after the
    // window is gone, so the window's teardown still finds a clock.
    bounds.clock = nullptr;
    bounds.first_run = true;
    bounds.last_end = {};
}

// The rotated images start equal to the unrotated ones and the crop covers the whole photo. The
// marking masks are left alone, so after a change of size set_markings() has to run again.
void window_fixture::load_photo(int w, int h)
{
    window->image_input = make_photo(w, h);
    window->image_input_rotated = window->image_input;
    window->image_mask_ai = make_subject_disc(w, h);
    window->image_mask_rotated = window->image_mask_ai;
    window->rect_crop = QRectF(0.0, 0.0, w, h);
}

void window_fixture::set_markings(unsigned char value)
{
    const int w = window->image_input_rotated.width();
    const int h = window->image_input_rotated.height();
    auto constant = [value](int, int) { return value; };
    window->image_mask_brush = make_mask(w, h, constant);
    window->image_mask_polygon = make_mask(w, h, constant);
    window->image_mask_stain = make_mask(w, h, constant);
}

void window_fixture::set_check(olv::checkbox* MainWindow::*member, bool on)
{
    olv::checkbox*& box = window.get()->*member;
    if (box == nullptr) {
        box = new olv::checkbox(QString(), window.get());
    }
    box->setChecked(on);
}

void window_fixture::set_text(olv::lineedit* MainWindow::*member, const QString& text)
{
    olv::lineedit*& field = window.get()->*member;
    if (field == nullptr) {
        field = new olv::lineedit(window.get());
    }
    field->setText(text);
}

void window_fixture::set_fader(olv::fader_normal* MainWindow::*member, int value)
{
    olv::fader_normal*& fader = window.get()->*member;
    if (fader == nullptr) {
        fader = new olv::fader_normal(0.0, 100.0, 0.0, false, false);
        fader->setParent(window.get());
    }
    fader->set_value(static_cast<float>(value), false);
}

void window_fixture::set_background_blur(int radius)
{
    set_fader(&MainWindow::fader_background_blur, radius);
}

void window_fixture::set_button(olv::button_dark* MainWindow::*member, bool checked)
{
    olv::button_dark*& button = window.get()->*member;
    if (button == nullptr) {
        button = new olv::button_dark(window.get());
        // Qt ignores setChecked() on a button that is not checkable.
        button->setCheckable(true);
    }
    button->setChecked(checked);
}

void window_fixture::set_tinting(int value)
{
    set_fader(&MainWindow::fader_tinting, value);
}

void window_fixture::set_dial(olv_dial* MainWindow::*member, int value)
{
    olv_dial*& dial = window.get()->*member;
    if (dial == nullptr) {
        dial = new olv_dial(window.get());
        dial->setRange(-360000, 360000);
    }
    dial->setValue(value);
}

QProgressBar& window_fixture::set_progress_ai(int value)
{
    if (window->progress_ai == nullptr) {
        window->progress_ai = new QProgressBar(window.get());
    }
    window->progress_ai->setValue(value);
    return *window->progress_ai;
}

namespace {

template <typename T, typename... Args>
void make_once(T*& control, MainWindow* window, Args&&... args)
{
    if (control == nullptr) {
        control = new T(std::forward<Args>(args)...);
        // A dialog that received the window as its parent in its constructor is not parented
        // again, because QWidget::setParent() would reset its window flags.
        if (control->parent() != window) {
            control->setParent(window);
        }
    }
}

} // namespace

// Repeated calls add nothing. One pointer guards a whole group: where graphics_view exists, both
// scenes and their items are skipped too.
void window_fixture::make_workflow_controls()
{
    MainWindow* w = window.get();
    for (olv::button_dark* MainWindow::*button : {&MainWindow::button_lut_enabled}) {
        if (w->*button == nullptr) {
            w->*button = new olv::button_dark(w);
            (w->*button)->setCheckable(true);
        }
    }

    // The view-mode buttons in their exclusive group (id = view mode),
    // without the window's handler.
    if (w->view_mode_group == nullptr) {
        w->view_mode_group = new QButtonGroup(w);
        olv::button_dark* MainWindow::*modes[] = {&MainWindow::button_view_mode_0, &MainWindow::button_view_mode_1,
            &MainWindow::button_view_mode_2, &MainWindow::button_view_mode_3, &MainWindow::button_view_mode_4};
        for (int mode = 0; mode < 5; ++mode) {
            olv::button_dark*& button = w->*modes[mode];
            if (button == nullptr) {
                button = new olv::button_dark(w);
                button->setCheckable(true);
            }
            w->view_mode_group->addButton(button, mode);
        }
        // The group's ids are the view modes, so view_mode has to be 0 to 4 here; button() returns
        // null for an unknown id.
        w->view_mode_group->button(w->view_mode)->setChecked(true);
    }


    if (w->graphics_view == nullptr) {
        auto* scene = new QGraphicsScene(w);
        w->graphics_view = new olv_graphics_view(scene);
        w->graphics_view->setParent(w);
        w->scene_image_main = new scene_image;
        scene->addItem(w->scene_image_main);
        auto* external_scene = new QGraphicsScene(w);
        w->scene_image_external = new scene_image;
        w->scene_image_external->external = true;
        external_scene->addItem(w->scene_image_external);
    }
    make_once(w->saving_dialog, w, w);

    if (w->thumbnail_area == nullptr) {
        w->thumbnail_area = new QScrollArea(w);
        auto* strip = new QWidget;
        w->thumbnail_layout = new QHBoxLayout(strip);
        // The strip has its layout before setWidget(), as Qt requires for it to be shown. The
        // scroll area owns the strip from here on.
        w->thumbnail_area->setWidget(strip);
        w->thumbnail_area->setWidgetResizable(true);
    }
    if (w->theme_layout == nullptr) {
        auto* themes = new QWidget(w);
        w->theme_layout = new QHBoxLayout(themes);
    }
}

std::string window_fixture::run_pass(bool fast_mode)
{
    return run_pass(nullptr, fast_mode);
}

std::string window_fixture::run_pass(std::unique_ptr<MainWindow::update_images_parameters> params, bool fast_mode)
{
    // Google Test allows one capture of standard output at a time, so a test must not call this
    // while it captures output itself.
    testing::internal::CaptureStdout();
    window->update_images(std::move(params), fast_mode);
    return testing::internal::GetCapturedStdout();
}

std::unique_ptr<MainWindow::update_images_parameters> window_fixture::own_block() const
{
    auto params = std::make_unique<MainWindow::update_images_parameters>();
    MainWindow& w = *window;
    // The block points at the window's masks and result, so it must not outlive the window. Crop
    // and view mode are taken as they are now: after a change to either, a new block is needed.
    params->main_window = &w;
    params->image_input_rotated = w.image_input_rotated.to_image_access_argb32();
    params->image_mask_rotated = &w.image_mask_rotated;
    params->image_mask_stain = &w.image_mask_stain;
    params->image_mask_optimized = &w.image_mask_optimized;
    params->image_mask_brush = &w.image_mask_brush;
    params->image_mask_polygon = &w.image_mask_polygon;
    params->image_result = &w.image_result;
    params->rect_crop = w.rect_crop;
    params->mode = w.view_mode;
    return params;
}

bool has_step(const std::string& report, const std::string& label)
{
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        // A line such as "5 ms <- 3 shadow" followed by blank, tab and more text is cut to "3
        // shadow" and compared from after its first blank. The label has to match in full and may
        // contain blanks itself.
        const std::size_t arrow = line.find("<- ");
        if (arrow == std::string::npos) {
            continue;
        }
        std::string rest = line.substr(arrow + 3);
        const std::size_t tab = rest.find(" \t");
        if (tab != std::string::npos) {
            rest = rest.substr(0, tab);
        }
        const std::size_t blank = rest.find(' ');
        if (blank != std::string::npos && rest.substr(blank + 1) == label) {
            return true;
        }
    }
    return false;
}

void window_fixture::start_cell_with_photo(int w, int h, int& count)
{
    window->settings.clear();
    make_workflow_controls();
    window->startup_finished = true;
    load_photo(w, h);
    set_markings(127);
    run_pass();
    // Installed after run_pass(), so that first pass is not counted. The lambda keeps a reference,
    // so count has to live for as long as passes run.
    window->update_images_observer = [&count](const MainWindow::update_images_parameters*, bool) { ++count; };
    count = 0;
}

void window_fixture::set_leaning_band_mask(int w, int h)
{
    static_cast<olv::image_freeimage&>(window->image_mask) = olv::image_freeimage(w, h, olv::pixel_w(255));
    for (int y = 0; y < h; ++y) {
        unsigned char* row = window->image_mask.data_row(y);
        // Integer division makes steps: the edge moves one column every 10 rows, from 60 in row 0
        // to 69 in row 99. Both ends of the band are inclusive, so row 99 reaches column 109 and
        // needs a mask at least 110 wide.
        const int left = 60 + y * 10 / 100;
        for (int x = 0; x < w; ++x) {
            row[x] = x >= left && x <= left + 40 ? 0 : 255;
        }
    }
    window->subject_rect = QRect(0, 0, w, h);
}

void window_fixture::show_photo_view()
{
    MainWindow* w = window.get();
    w->view_mode = 0;
    w->resize(1000, 700);
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    QApplication::processEvents();
    // Scene rectangle and zoom follow once the window is exposed and its events have run, so
    // resizing on show cannot shift the view afterwards.
    w->graphics_view->setSceneRect(-1000, -1000, 3000, 3000);
    zoom_main_view(1.0);
}

void window_fixture::zoom_main_view(double z)
{
    olv_graphics_view* view = window->graphics_view;
    // Replaces the transform instead of multiplying it, so z is absolute: 2.0 set twice stays 2.0.
    // Centring comes second because the scroll position depends on the scale.
    view->setTransform(QTransform::fromScale(z, z));
    view->centerOn(window->image_input_rotated.width() / 2.0, window->image_input_rotated.height() / 2.0);
}

} // namespace sarvelle_test
