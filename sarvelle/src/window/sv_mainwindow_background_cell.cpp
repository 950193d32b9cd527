// The Background and Shadow cell: the background type (transparent, white,
// black or the loaded image), the background image's file with stepping
// through its folder, the blur of that image, the tinting of the subject and
// the intensity of the AI shadow.

#include "window/sv_background_controls.h"
#include "window/sv_background_geometry.h"
#include "window/sv_mainwindow.h"
#include "window/sv_cell_section.h"
#include "window/sv_make_button.h"
#include "window/sv_refinement_field.h"

#include "workflow/sv_controls.h"

#include "olv/core/step_timer.h"
#include "olv/image/image_load.h"
#include "olv/widgets/panel.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>

namespace {

void set_shown(QWidget* widget, bool shown)
{
    if (widget != nullptr) {
        widget->setVisible(shown);
    }
}

void set_shown(const std::vector<QWidget*>& widgets, bool shown)
{
    for (QWidget* widget : widgets) {
        set_shown(widget, shown);
    }
}

void set_enabled(const std::vector<QWidget*>& widgets, bool enabled)
{
    for (QWidget* widget : widgets) {
        if (widget != nullptr) {
            widget->setEnabled(enabled);
        }
    }
}

std::uint8_t background_type(const MainWindow& w)
{
    return w.graphics_view != nullptr ? w.graphics_view->background_type : 0;
}

void set_background_type(MainWindow& w, std::uint8_t type)
{
    if (w.graphics_view != nullptr) {
        w.graphics_view->background_type = type;
    }
}

// The Photo cell's placement controls other than the Shift and Scale titles,
// in the order the image type shows them.
std::array<QWidget*, 9> placement_controls(const MainWindow& w)
{
    return {w.dial_scale, w.label_offset_y, w.label_offset_x, w.button_fit_photo, w.dial_scale_text,
        w.button_offset_up, w.button_offset_down, w.button_offset_left, w.button_offset_right};
}

// What the views carry from one geometry to the other: the factor f, the
// kept scene point c and the horizontal scale m of the main view.
struct geometry_step
{
    float f;
    QPointF c;
    QPoint o;
    float m;
};

geometry_step measure_geometry(const MainWindow& w)
{
    const float s = w.scene_image_main != nullptr ? w.scene_image_main->photo_scale : 1.0f;
    geometry_step g;
    g.f = sv_background_geometry_factor(w.image_background.width(), w.image_input_rotated.width(), s);
    g.c = w.graphics_view->mapToScene(sv_geometry_view_point(w.graphics_view->size()));
    g.o = w.scene_image_main != nullptr ? w.scene_image_main->photo_offset_shown : QPoint(0, 0);
    g.m = static_cast<float>(w.graphics_view->transform().m11());
    return g;
}

// Sets the new scene rectangle and centres the view on the carried point.
// Without a photo, or on the image type without a background image, f is 0
// or not finite: the point would be infinite or undefined, so the view keeps
// the centre that the scene rectangle gives it.
//
// The handler carries the zoom itself: the scene only takes its new
// rectangle. Letting the scene-rectangle step also rescale the visible part
// would carry the geometry a second time and double (or halve) the picture's
// apparent size.
void carry_geometry(MainWindow& w, const QRectF& scene_rect, const QPointF& centre, float f)
{
    w.graphics_view->setSceneRect(scene_rect);
    if (sv_geometry_factor_usable(f) && sv_point_finite(centre)) {
        w.graphics_view->centerOn(centre);
    }
}

// The common end of the type handlers: the views refitted, the output size
// text, a compute pass and the repaints.
void finish_type_change(MainWindow& w)
{
    w.fit(false);
    if (w.external_view != nullptr) {
        w.external_view->viewport()->update();
        w.external_view->fit();
    }
    w.set_output_text();
    w.update_images(nullptr, false);
    if (w.external_view != nullptr) {
        w.external_view->viewport()->update();
        w.external_view->fit();
    }
    w.update();
}

// The image type's button clicked by the window itself (after a background
// was opened or the view's geometry carried over): not the user's input, so
// it waits until no step holds the window, where the button takes it.
void click_image_type_when_idle(MainWindow& w)
{
    w.when_no_transition([&w] {
        if (w.button_bg_image != nullptr) {
            w.button_bg_image->click();
        }
    });
}

// The controls of a plain type shown, those of the image type hidden.
void show_plain_type_controls(MainWindow& w)
{
    set_shown(w.label_shift, false);
    set_shown(w.label_scale, false);
    for (QWidget* control : placement_controls(w)) {
        set_shown(control, false);
    }
    set_shown(w.widgets_without_background_image, true);
    set_shown(w.widgets_with_background_image, false);
    set_enabled(w.widgets_enabled_with_background_image, false);
    set_enabled(w.widgets_enabled_without_background_image, true);
}

// The controls of the image type shown, those of the plain types hidden.
void show_image_type_controls(MainWindow& w)
{
    const std::uint8_t p = background_type(w);
    // The titles are shown while the type reads as the image.
    set_background_type(w, 3);
    set_shown(w.label_shift, true);
    set_shown(w.label_scale, true);
    set_background_type(w, p);
    for (QWidget* control : placement_controls(w)) {
        set_shown(control, true);
    }
    set_shown(w.widgets_without_background_image, false);
    set_shown(w.widgets_with_background_image, true);
    set_enabled(w.widgets_enabled_with_background_image, true);
    set_enabled(w.widgets_enabled_without_background_image, false);
}

// Transparent (0), white (1) or black (2).
void select_plain_type(MainWindow& w, std::uint8_t k)
{
    if (background_type(w) != k) {
        w.controls_changed = true;
        // Another background chosen: the reference of a picture that did
        // not open is not written back any more.
        w.background_unopened = MainWindow::unopened_background();
    }
    show_plain_type_controls(w);

    // From background pixels to photo pixels, keeping the visible part.
    if (w.view_mode == 3 && background_type(w) == 3 && w.graphics_view != nullptr) {
        const geometry_step g = measure_geometry(w);
        const QPointF centre = sv_background_to_photo_point(g.c, g.f, g.o);
        w.zoom(g.m * g.f * 100.0f);
        carry_geometry(w, QRectF(0.0, 0.0, w.image_input_rotated.width(), w.image_input_rotated.height()), centre,
            g.f);
    }

    set_background_type(w, k);
    finish_type_change(w);
}

// The loaded background image (3).
void select_image_type(MainWindow& w)
{
    if (!w.image_background) {
        return;
    }
    const std::uint8_t p = background_type(w);
    if (p != 3) {
        w.controls_changed = true;
    }
    show_image_type_controls(w);

    // The subject-relative output options do not apply over a background
    // image.
    for (QAbstractButton* option : std::initializer_list<QAbstractButton*>{w.rb_output_keep_motive,
             w.rb_output_keep_motive_percent, w.rb_output_keep_motive_px, w.rb_output_size_percent,
             w.rb_output_size_px, w.rb_output_only_center}) {
        if (option != nullptr && option->isChecked() && w.rb_output_keep_size != nullptr) {
            w.rb_output_keep_size->setChecked(true);
            break;
        }
    }

    // From photo pixels to background pixels, keeping the visible part; the
    // handler runs once more after the event loop has turned.
    if (w.view_mode == 3 && p <= 2 && w.graphics_view != nullptr) {
        const geometry_step g = measure_geometry(w);
        const QPointF centre = sv_photo_to_background_point(g.c, g.f, g.o);
        w.zoom(g.m / g.f * 100.0f);
        carry_geometry(w, QRectF(0.0, 0.0, w.image_background.width(), w.image_background.height()), centre, g.f);
        QTimer::singleShot(0, &w, [&w] { click_image_type_when_idle(w); });
    }

    set_background_type(w, 3);
    finish_type_change(w);
}

// The file dialog's start: "path_background", else "photo_path", else the
// Pictures folder, each with a trailing "/"; the Pictures folder when the
// folder does not exist.
QString background_dialog_start(const QSettings& settings)
{
    const QString pictures =
        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QLatin1Char('/');
    QString folder =
        settings.value(QStringLiteral("path_background"), settings.value(QStringLiteral("photo_path"), pictures))
            .toString();
    if (!QFileInfo(folder).isDir()) {
        folder = pictures;
    }
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    return folder + QStringLiteral("dummy.file");
}

void open_background(MainWindow& w)
{
    const sv_transition_guard transition(w);
    olv::step_timer timer("open background", true);
    const QString filter = QCoreApplication::translate("MainWindow", "All Supported Image Files") +
                           QStringLiteral(" (") +
                           olv::freeimage_file_extensions::filter_normal().join(QLatin1Char(' ')) +
                           QStringLiteral(")");
    const QString path = QFileDialog::getOpenFileName(&w, QCoreApplication::translate("MainWindow", "Open Background"),
        background_dialog_start(w.settings), filter);
    QCoreApplication::processEvents();
    // A cancelled dialog gives an empty path, which loads nothing; a picture
    // that did not open leaves the type as it was. The click waits for this
    // step's end.
    const bool in_place = w.load_background(path, true, true);
    if (in_place) {
        // The picture, and its placement and blur started afresh.
        w.controls_changed = true;
    }
    QCoreApplication::processEvents();
    if (path.isEmpty() || in_place) {
        click_image_type_when_idle(w);
    }
}

olv::button_dark* make_type_button(const QString& icon, const QString& tool_tip)
{
    auto* button = new olv::button_dark;
    button->setFixedSize(23, 22);
    button->set_multicolor_icon(icon, -1, -1, olv::pixel_argb(0xFFF0F0F0u), olv::pixel_argb(0xFF818885u));
    button->setCheckable(true);
    button->set_style(true, true, false, true);
    button->setToolTip(tool_tip);
    return button;
}

// The value as the blur and tinting fields show it: general format, up to
// six significant digits.
QString fader_text(float value)
{
    return QString::number(static_cast<double>(value), 'g', 6);
}

} // namespace

void sv_show_background_type_controls(MainWindow& w)
{
    if (background_type(w) == 3 && w.image_background) {
        set_shown(w.button_bg_image, true);
        show_image_type_controls(w);
    } else {
        show_plain_type_controls(w);
    }
}

void MainWindow::drop_background_picture()
{
    image_background = olv::image_unified<olv::image_freeimage>();
    image_background_original = olv::image_unified<olv::image_freeimage>();
    image_background_view = olv::image_unified<olv::image_crossbreed>();
    image_background_external = olv::image_unified<olv::image_crossbreed>();
    background_damage.clear();
    background_changed = true;
    file_set_backgrounds.clear();
    sv_controls::set_text(le_background, QString());
    if (background_type(*this) == 3) {
        set_background_type(*this, 0);
        sv_controls::set_checked(button_bg_transparent, true);
    }
    set_shown(button_bg_image, false);
    sv_show_background_type_controls(*this);
    set_output_text();
}

void MainWindow::add_background_cell(QVBoxLayout* side_panel)
{
    // 1. The section, created folded.
    fold_background = sv_add_cell_section(side_panel, tr("Background and Shadow"), false);

    // 2. The grid.
    auto* grid = sv_cell_grid();
    grid->setColumnStretch(5, 1);
    grid->setRowStretch(1, 1);

    // 3. Row 0: the type buttons, the file and its stepping.
    background_group = new QButtonGroup(this);
    background_group->setExclusive(true);
    button_bg_transparent =
        make_type_button(QStringLiteral(":/images/button_bg_transparent.png"), tr("Set background to transparent"));
    button_bg_white = make_type_button(QStringLiteral(":/images/button_bg_white.png"), tr("Set background to white"));
    button_bg_black = make_type_button(QStringLiteral(":/images/button_bg_black.png"), tr("Set background to black"));
    button_bg_image =
        make_type_button(QStringLiteral(":/images/button_bg_image.png"), tr("Set background to loaded image"));
    for (olv::button_dark* button : {button_bg_transparent, button_bg_white, button_bg_black, button_bg_image}) {
        background_group->addButton(button);
    }
    button_bg_transparent->setChecked(true);
    button_bg_image->hide();
    // While busy the type stays as it is: the button of the current type is
    // checked again.
    const auto type_button = [this](std::uint8_t type) {
        return type == 0 ? button_bg_transparent
             : type == 1 ? button_bg_white
             : type == 2 ? button_bg_black
                         : button_bg_image;
    };
    const auto refused_type = [this, type_button] {
        if (!refuse_while_busy(sv_input::background_type)) {
            return false;
        }
        type_button(background_type(*this))->setChecked(true);
        return true;
    };
    for (const std::uint8_t type : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
        connect(type_button(type), &QPushButton::clicked, this, [this, type, refused_type] {
            if (!refused_type()) {
                select_plain_type(*this, type);
            }
        });
    }
    connect(button_bg_image, &QPushButton::clicked, this, [this, refused_type] {
        if (!refused_type()) {
            select_image_type(*this);
        }
    });

    olv::button_dark* open = make_button_with_icon(QStringLiteral(":/images/icon_open.png"));
    open->setToolTip(tr("Load background image"));
    connect(open, &QPushButton::clicked, this, [this] {
        if (!refuse_while_busy(sv_input::open_background)) {
            open_background(*this);
        }
    });

    le_background = new olv::lineedit;
    le_background->setReadOnly(true);
    le_background->setFixedHeight(22);

    olv::button_dark* previous = make_button_with_icon(QStringLiteral(":/images/icon_arrow_left.png"));
    previous->setToolTip(tr("Load previous background (alphabetically)"));
    connect(previous, &QPushButton::clicked, this, [this] {
        if (refuse_while_busy(sv_input::background_step)) {
            return;
        }
        // A step that found no picture to open changes nothing, the type
        // included.
        if (background_previous() && button_bg_image != nullptr) {
            button_bg_image->click();
        }
    });
    olv::button_dark* next = make_button_with_icon(QStringLiteral(":/images/icon_arrow_right.png"));
    next->setToolTip(tr("Load next background (alphabetically)"));
    connect(next, &QPushButton::clicked, this, [this] {
        if (refuse_while_busy(sv_input::background_step)) {
            return;
        }
        // A step that found no picture to open changes nothing, the type
        // included.
        if (background_next() && button_bg_image != nullptr) {
            button_bg_image->click();
        }
    });

    int column = 0;
    for (QWidget* widget : std::initializer_list<QWidget*>{button_bg_transparent, button_bg_white, button_bg_black,
             button_bg_image, open, le_background, previous, next}) {
        grid->addWidget(widget, 0, column++);
    }

    // 4. Row 1: blur, tinting and shadow intensity.
    auto* faders = new QGridLayout;
    faders->setContentsMargins(0, 10, 0, 0);

    const QString blur_tip = tr("Blur the background image");
    fader_background_blur = new olv::fader_normal(0.0, 100.0, 5.0, false, false);
    fader_background_blur->setToolTip(blur_tip);
    // The field starts with the fader's value, which a brush file written
    // before any picture is chosen keeps.
    le_background_blur = new olv::lineedit(fader_text(fader_background_blur->current_value()));
    le_background_blur->setFixedSize(30, 20);
    le_background_blur->setToolTip(blur_tip);
    faders->addWidget(new olv::label(tr("Blur: ")), 0, 0);
    faders->addWidget(fader_background_blur, 0, 1, Qt::AlignLeft);
    faders->addWidget(le_background_blur, 0, 2);

    const QString tinting_tip = tr("Changes the foreground color based on the colors in the background.");
    fader_tinting = new olv::fader_normal(0.0, 100.0, 0.0, false, false);
    fader_tinting->setToolTip(tinting_tip);
    le_tinting = new olv::lineedit(QStringLiteral("0"));
    le_tinting->setFixedSize(30, 20);
    le_tinting->setToolTip(tinting_tip);
    faders->addWidget(new olv::label(tr("Tinting: ")), 1, 0);
    faders->addWidget(fader_tinting, 1, 1, Qt::AlignLeft);
    faders->addWidget(le_tinting, 1, 2);

    for (QWidget* widget : std::initializer_list<QWidget*>{le_background_blur, fader_background_blur, le_tinting,
             fader_tinting}) {
        widgets_enabled_with_background_image.push_back(widget);
    }

    fader_shadow_strength = new olv::fader_normal(0.0, 100.0, 88.0, false, false);
    le_shadow_strength = new olv::lineedit(QStringLiteral("88"));
    le_shadow_strength->setFixedWidth(30);
    faders->addWidget(new olv::label(tr("Shadow Intensity:")), 2, 0);
    faders->addWidget(fader_shadow_strength, 2, 1);
    faders->addWidget(le_shadow_strength, 2, 2);

    grid->addLayout(faders, 1, 0, 1, 8, Qt::AlignLeft);
    gate_widget_input(sv_input::background_option, {fader_background_blur, le_background_blur, fader_tinting,
                                                       le_tinting, fader_shadow_strength, le_shadow_strength});

    // The three fields take whole numbers from 0 to 100 as the refinement
    // fields do: while a person types, a text over 100 reads as 100 and an
    // emptied field as the value it held, Return ends the edit (it finishes
    // no polygon), and leaving the field shows that value. A typed value
    // moves the fader (without its handler, so that the text stands as
    // typed), which the pass, the brush file and the store read.
    const auto take_typed = [this](olv::fader_normal* fader, olv::lineedit* field, void (*kept)(MainWindow&, int)) {
        new sv_mask_cell::refinement_validator(field, 100);
        connect(field, &QLineEdit::textEdited, this, [this, fader, kept](const QString& text) {
            bool ok = false;
            const int n = text.toInt(&ok);
            if (!ok) {
                return;
            }
            const int value = std::clamp(n, 0, 100);
            if (fader->value() == value) {
                return;
            }
            controls_changed = true;
            fader->set_value(static_cast<float>(value), false);
            kept(*this, value);
        });
    };
    // The blur and the tinting: the pass reads the fader.
    const auto pass_on = [](MainWindow& w, int) { w.update_images(nullptr, false); };
    take_typed(fader_background_blur, le_background_blur, pass_on);
    take_typed(fader_tinting, le_tinting, pass_on);
    fader_background_blur->on_change = [this](float value) {
        controls_changed = true;
        le_background_blur->setText(fader_text(value));
    };
    fader_tinting->on_change = [this](float value) {
        controls_changed = true;
        le_tinting->setText(fader_text(value));
    };
    // One pass per release: a release that ends a handle drag reports
    // itself twice, first while the slider still counts as held down (the
    // fader's own report), then from the slider's standard release handling.
    for (olv::fader_normal* fader : {fader_background_blur, fader_tinting}) {
        connect(fader, &QSlider::sliderReleased, this, [this, fader] {
            controls_changed = true;
            if (fader->isSliderDown()) {
                return;
            }
            update_images(nullptr, false);
        });
    }
    // The compute pass reads the strength's value in use from the field (a
    // change of its text runs it), the brush file and the store the fader's.
    take_typed(fader_shadow_strength, le_shadow_strength, [](MainWindow& w, int value) {
        w.settings.setValue(QStringLiteral("shadow_strength"), value);
    });
    fader_shadow_strength->on_change = [this](float value) {
        controls_changed = true;
        le_shadow_strength->setText(QString::number(static_cast<double>(value), 'f', 0));
        settings.setValue(QStringLiteral("shadow_strength"), static_cast<int>(value));
    };
    connect(le_shadow_strength, &QLineEdit::textChanged, this, [this] {
        controls_changed = true;
        update_images(nullptr, false);
    });

    // 5.
    fold_background->set_content_layout(grid);
}
