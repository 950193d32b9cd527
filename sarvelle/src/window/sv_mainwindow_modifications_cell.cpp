// The Image Manipulations cell: the rotation dial with its text field, the
// choice between bilinear and nearest-neighbour rotation, the automatic
// straightening and the Rotation and Alignment modes of the main view. The
// cell also owns the artificial shadow's value holders, which this edition
// neither shows nor connects.
//
// The angle in force is always the dial's value plus
// rotation_correction_angle; the photo, the combined mask and the AI shadow
// are kept turned by it.

#include "window/sv_mainwindow.h"
#include "window/sv_cell_section.h"

#include "compute/sv_bounds.h"
#include "compute/sv_compute_pass.h"
#include "compute/sv_control_values.h"
#include "workflow/sv_photo_loading.h"
#include "workflow/sv_photo_opening.h"

#include "olv/core/step_timer.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>

namespace {

using mask_image = olv::image_unified<olv::image_simple<1, unsigned char>>;

// How long after a change of the dial its update runs.
constexpr int rotation_update_delay_ms = 200;

bool same_pixels(const mask_image& a, const mask_image& b)
{
    if (a.width != b.width || a.height != b.height || a.size != b.size) {
        return false;
    }
    return a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0;
}

// Turns the AI shadow to the total angle a. The shadow the update starts
// from is the one that arrived last, at the total angle recorded with it
// (rotation_total_angle); the update's own earlier results are never turned
// again, so no detail is lost to repeated resampling or clipped corners.
// A shadow that is not the update's last result came from elsewhere (an AI
// result, a brush file, another photo) and becomes the new source.
void turn_ai_shadow(MainWindow& w, float a)
{
    if (!same_pixels(w.image_ai_shadow, w.ai_shadow_last_rotated)) {
        w.ai_shadow_source = w.image_ai_shadow;
        w.ai_shadow_source_angle = w.rotation_total_angle;
    }
    const float turn = a - w.ai_shadow_source_angle;
    if (turn == 0.0f || w.ai_shadow_source.size == 0) {
        w.image_ai_shadow = w.ai_shadow_source;
    } else {
        w.image_ai_shadow = w.ai_shadow_source.rotated(turn, true);
    }
    w.ai_shadow_last_rotated = w.image_ai_shadow;
    w.last_ai_shadow_angle = a;
}

} // namespace

void sv_take_ai_shadow_at(MainWindow& w, float angle)
{
    w.rotation_total_angle = angle;
    // No source and no result of an update: the next update takes the
    // shadow shown as the one that arrived, at this angle.
    w.ai_shadow_source = mask_image();
    w.ai_shadow_source_angle = angle;
    w.ai_shadow_last_rotated = mask_image();
}

namespace {

// The rotation update of a turn of the dial: the AI shadow, the combined
// mask, the working mask, the subject's bounds and the compute pass, for the
// angle in force now. The turn is a change of the current photo: its
// markings and controls count as changed.
void run_rotation_update(MainWindow& w)
{
    olv::step_timer timer("dial_rotation", true);
    const float a = sv_bounds::rotation_angle(w);

    // The photo is turned here, not left to the subject scan's own turn,
    // which a scan skipped by its throttle never makes: the view, the
    // thumbnail and the output then show the photo at the dial's angle on
    // every path that sets it.
    sv_make_rotated_photo(w);
    turn_ai_shadow(w, a);
    const long long shadow_pixels = static_cast<long long>(w.image_ai_shadow.width) * w.image_ai_shadow.height;
    timer.add_step("rotate image_ai_shadow_original", static_cast<int>(std::min<long long>(shadow_pixels, INT_MAX)));
    w.brush_markings_changed = true;

    w.update_image_mask_combined_rotated();
    timer.add_step("update_image_mask_combined_rotated");

    const int width = std::max(w.image_input_rotated.width(), 0);
    const int height = std::max(w.image_input_rotated.height(), 0);
    w.update_mask(QRect(0, 0, width, height), sv_compute::photo_access(w.image_input_rotated),
        sv_compute::mask_access(w.image_mask_rotated), sv_compute::mask_access(w.image_mask_optimized), false);
    timer.add_step("update_mask");

    w.border_shrink(false, false);
    timer.add_step("border_shrink");

    w.update_images(nullptr, false);
    timer.add_step("update_images");

    w.controls_changed = true;
}

// "auto correct": the straightening angle estimated (checked) or dropped
// (unchecked), and the photo turned again by the angle in force. Neither
// the change flags nor the AI shadow are touched.
void auto_correct_changed(MainWindow& w)
{
    if (sv_controls::is_on(w.cb_rotation_correction)) {
        w.correct_rotation();
    } else {
        w.rotation_correction_angle = 0.0f;
    }
    sv_turn_photo(w, sv_bounds::rotation_angle(w));
    w.update_image_mask_combined_rotated();
    w.update_images(nullptr, false);
}

// A view tool mode button was clicked: when it is now checked it is the
// only active tool; the main view shows the change.
void mode_clicked(MainWindow& w, olv::button_dark* button)
{
    if (button->isChecked() && w.tool_group != nullptr) {
        for (QAbstractButton* other : w.tool_group->buttons()) {
            if (other != button && other->isChecked()) {
                other->setChecked(false);
            }
        }
    }
    if (w.graphics_view != nullptr) {
        w.graphics_view->viewport()->update();
    }
}

// A checkable mode button of fixed height 22, built without the kit's
// padding; buttons built afterwards get the padding again.
olv::button_dark* make_mode_button(const QString& text, const QString& tool_tip)
{
    olv::button_dark::enable_padding = false;
    auto* button = new olv::button_dark(text);
    olv::button_dark::enable_padding = true;
    button->setFixedHeight(22);
    button->setCheckable(true);
    button->setToolTip(tool_tip);
    return button;
}

} // namespace

void MainWindow::add_modifications_cell(QVBoxLayout* side_panel)
{
    // 1. The section, created folded.
    fold_shadow = sv_add_cell_section(side_panel, tr("Image Manipulations"), false);

    // 2. The grid.
    auto* grid = new QGridLayout;
    grid->setContentsMargins(10, 0, 5, 10);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(4, 1);
    grid->setRowStretch(1, 1);

    // 3. The rotation row.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new olv::label(tr("Rotation:")));

    dial_rotation = new olv_dial(-180.0, 180.0, 0.0);
    dial_rotation->setFixedSize(39, 41);
    dial_rotation->setToolTip(tr("Rotate the image.\nYou can also hold the alt key in the view and rotate by moving "
                                 "the mouse while holding a mouse button."));
    dial_rotation->decimals = 2;
    dial_rotation->turns = true;
    // Every accepted change runs its own update 200 ms later; none is
    // restarted or merged with another. An update whose photo has gone since
    // (another opened and turned itself, or an open that failed put the
    // photo before back) has nothing left to turn; one due while its photo
    // is still being opened waits until the open is whole. The angle a
    // brush file holds (or the photo put back) is applied by the one that
    // sets it, with the photo's own turn and pass: it queues no update, so
    // that an opened photo is turned and passed once.
    dial_rotation->callback_changed = [this](float) {
        settings.setValue(QStringLiteral("dial_rotation"), static_cast<float>(dial_rotation->value()) / 1000.0f);
        if (rotation_from_brush_file) {
            return;
        }
        QTimer::singleShot(rotation_update_delay_ms, this, [this, photo = photo_counter] {
            sv_when_photo_whole(*this, photo, [this] { run_rotation_update(*this); });
        });
    };
    dial_rotation->callback_paint = sv_paint_dial_raster<2>;
    row->addWidget(dial_rotation);

    dial_rotation_text = new olv_dial_text(-180.0, 180.0, QStringLiteral("%1°"));
    dial_rotation_text->setAlignment(Qt::AlignLeft);
    dial_rotation_text->setFixedWidth(55);
    dial_rotation_text->dial = dial_rotation;
    dial_rotation->set_line_edit(dial_rotation_text);
    row->addWidget(dial_rotation_text);

    auto* options = new QGridLayout;
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(4);

    cb_rotation_bilinear = new olv::checkbox(tr("Interpolated pixels"));
    cb_rotation_bilinear->setToolTip(
        tr("Use bilinear interpolation when rotating instead of nearest neighbor (no interpolation)."));
    connect(cb_rotation_bilinear, &QCheckBox::clicked, this, [this] {
        update_image_mask_combined_rotated();
        update_images(nullptr, false);
    });
    options->addWidget(cb_rotation_bilinear, 0, 0);

    cb_rotation_correction = new olv::checkbox(tr("auto correct"));
    cb_rotation_correction->setToolTip(tr("Tries to automatically detect the rotation of the object and correct "
                                          "it.\nWorks best with symmetrical objects like bottles."));
    connect(cb_rotation_correction, &QCheckBox::stateChanged, this, [this](int) { auto_correct_changed(*this); });
    options->addWidget(cb_rotation_correction, 0, 1);

    button_rotation_mode = make_mode_button(tr("Rotation Mode"),
        tr("You can rotate the image by clicking and dragging your mouse in the view when this mode is active.\nThe "
           "angle depends on the angular change seen from the view center.\nHotkey: R"));
    button_alignment_mode = make_mode_button(tr("Alignment Mode"),
        tr("Allows to align (rotate) the image with a vertical or horizontal element in the image.\nClick on a "
           "starting and an end point.\nHotkey: T"));
    int mode_id = 5;
    for (olv::button_dark* button : {button_rotation_mode, button_alignment_mode}) {
        if (tool_group != nullptr) {
            tool_group->addButton(button, mode_id);
        }
        ++mode_id;
        connect(button, &QPushButton::clicked, this, [this, button] { mode_clicked(*this, button); });
    }
    gate_widget_input(
        sv_input::rotation, {dial_rotation, dial_rotation_text, cb_rotation_bilinear, cb_rotation_correction});
    gate_widget_input(sv_input::tool, {button_rotation_mode, button_alignment_mode});
    options->addWidget(button_rotation_mode, 1, 0);
    options->addWidget(button_alignment_mode, 1, 1);
    row->addLayout(options);
    row->addStretch(1);
    grid->addLayout(row, 0, 0, 1, 4);

    // 4. The artificial shadow's values, kept for the settings and the brush
    // files: children of the window, never shown and never connected.
    cb_artificial_shadow = new olv::checkbox(tr("Artificial Shadow"));
    fader_shadow_blur = new olv::fader_normal(0.0, 900.0, 150.0, false, false);
    fader_shadow_vertical_offset = new olv::fader_normal(0.0, 200.0, 50.0, false, false);
    for (QWidget* holder : std::initializer_list<QWidget*>{
             cb_artificial_shadow, fader_shadow_blur, fader_shadow_vertical_offset}) {
        holder->setParent(this);
        holder->hide();
    }

    // 5.
    fold_shadow->set_content_layout(grid);
}
