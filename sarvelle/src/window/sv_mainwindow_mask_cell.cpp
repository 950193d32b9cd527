// The Mask cell of the side panel: the AI mask row, the crop and aspect-ratio
// rows, the levels editor, the marking tools with the brush smoothness and the
// refinement faders, with their handlers.

#include "window/sv_mainwindow.h"
#include "window/sv_cell_section.h"

#include "compute/lut_full.h"
#include "window/sv_make_button.h"
#include "window/sv_mask_cell_mappings.h"
#include "window/sv_refinement_field.h"
#include "workflow/sv_auto_ai_mask.h"

#include "olv/core/exception.h"
#include "olv/image/lut_io.h"
#include "olv/widgets/message_box.h"
#include "olv/widgets/panel.h"
#include "olv/widgets/progressbar.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// How long the AI service may be unavailable before the Mask cell calls it
// unreachable (the connections retry every second).
constexpr int ai_service_unreachable_after_ms = 3000;

const olv::pixel_argb icon_highlight(0xFFF0F0F0u);
const olv::pixel_argb icon_normal(0xFF818885u);

// A 23 x 22 checkable tool button whose checked state a second click clears.
olv::button_dark* make_tool_button(const QString& tinted_icon)
{
    olv::button_dark* button = make_button_with_icon(tinted_icon);
    button->setCheckable(true);
    button->deselectable = true;
    return button;
}

olv::lineedit* make_value_field(const QString& text)
{
    auto* field = new olv::lineedit(text);
    field->setFixedWidth(30);
    return field;
}

} // namespace

void MainWindow::add_mask_cell(QVBoxLayout* side_panel)
{
    // 1. and 2.
    fold_mask = sv_add_cell_section(side_panel, tr("Mask"), true);

    // 3.
    auto* grid = sv_cell_grid();

    // 4. Value holders of the compute pass and the brush files, never shown:
    // children of the window so that they go with it.
    dial_chroma_factor = new olv_dial(0.0, 10.0, 0.0);
    dial_desaturate_key = new olv_dial(0.0, 100.0, 0.0);
    for (olv_dial* dial : {dial_chroma_factor, dial_desaturate_key}) {
        dial->setParent(this);
        dial->hide();
    }

    // 5. The AI mask row.
    auto* ai_row = new QGridLayout;
    ai_row->setContentsMargins(0, 0, 0, 0);
    ai_row->setSpacing(4);

    button_calculate_mask = new olv::button_dark(QStringLiteral("Calculate Mask"));
    button_calculate_mask->set_extra_padding(5);
    button_calculate_mask->setToolTip(tr("Creates a mask with AI based on the input image."));
    ai_row->addWidget(button_calculate_mask, 0, 0);

    progress_ai = new QProgressBar(this);
    progress_ai->setFixedHeight(20);
    progress_ai->setRange(0, 100);
    olv::style_progressbar(progress_ai);
    ai_row->addWidget(progress_ai, 0, 1);

    // The AI service's state: "connecting" while it is unavailable for a
    // moment (a start or a reconnection), "unreachable" once that lasts;
    // when ready, the backend the service announced. It has a line of its
    // own under the buttons, wrapped where the cell is too narrow, so that
    // the whole state shows at every width of the panel.
    auto* ai_service_state = new olv::label(tr("AI service: connecting..."));
    ai_service_state->setObjectName(QStringLiteral("label_ai_service_state"));
    ai_service_state->setWordWrap(true);
    ai_row->addWidget(ai_service_state, 2, 0, 1, 2);
    auto* unreachable_after = new QTimer(ai_service_state);
    unreachable_after->setSingleShot(true);
    unreachable_after->setInterval(ai_service_unreachable_after_ms);
    connect(unreachable_after, &QTimer::timeout, ai_service_state, [this, ai_service_state] {
        ai_service_state->setText(tr("AI service: unreachable"));
        ai_service_state->setToolTip(tr("The AI service is not running or not reachable. ./run.sh starts it with "
                                        "the program; a request made now ends with a message."));
    });
    connect(&ml_integration, &olv::ml_integration::status_changed, ai_service_state,
        [this, ai_service_state, unreachable_after](olv::ml_integration::integration_status status) {
            if (status == olv::ml_integration::Unavailable) {
                if (!unreachable_after->isActive()) {
                    ai_service_state->setText(tr("AI service: connecting..."));
                    ai_service_state->setToolTip(QString());
                    unreachable_after->start();
                }
                return;
            }
            unreachable_after->stop();
            ai_service_state->setToolTip(QString());
            if (status == olv::ml_integration::Busy) {
                ai_service_state->setText(tr("AI service: working"));
                return;
            }
            // Ready: what computes the masks, when the service says.
            const QString backend = ml_integration.service_backend();
            if (backend == QLatin1String("onnxruntime")) {
                ai_service_state->setText(tr("AI: network (ONNX Runtime)"));
            } else if (backend == QLatin1String("opencv")) {
                ai_service_state->setText(tr("AI: network (OpenCV)"));
                ai_service_state->setToolTip(tr("The AI service runs its network on OpenCV, which takes several "
                                                "times longer than ONNX Runtime. See its first lines for why."));
            } else if (backend == QLatin1String("classic_no_network")) {
                ai_service_state->setText(tr("AI: classical segmentation — the network is not installed"));
                ai_service_state->setToolTip(tr("Without its network the AI service finds subjects only in front "
                                                "of a plain backdrop. scripts/fetch-model.sh installs the network."));
            } else if (backend == QLatin1String("classic")) {
                ai_service_state->setText(tr("AI: classical segmentation"));
            } else {
                ai_service_state->setText(tr("AI service: ready"));
            }
        });
    unreachable_after->start();

    cb_auto_ai_mask = new olv::checkbox(QStringLiteral("Auto Calculate"), nullptr,
        settings.value(QStringLiteral("auto_ai_mask"), false).toBool());
    cb_auto_ai_mask->setToolTip(tr("Always calculates an AI mask when an image is loaded."));
    ai_row->addWidget(cb_auto_ai_mask, 1, 0);

    button_calculate_all = new olv::button_dark(tr("Calculate All in Folder"));
    button_calculate_all->set_extra_padding(5);
    button_calculate_all->setToolTip(
        tr("Creates a mask with AI based on the input image for every image\nin the current folder that doesn't "
           "already have an AI mask.\nWhile the folder is being processed, you can abort the process\nand it will "
           "stop after the current image."));
    ai_row->addWidget(button_calculate_all, 1, 1);
    grid->addLayout(ai_row, 0, 0, 1, 7);

    // The row at rest: both buttons usable, the folder button's own text.
    auto ai_row_idle = [this] {
        button_calculate_mask->setEnabled(true);
        button_calculate_all->setEnabled(true);
        button_calculate_all->setText(tr("Calculate All in Folder"));
    };

    // Handler A.
    connect(button_calculate_mask, &QPushButton::clicked, this, [this, ai_row_idle] {
        if (refuse_while_busy(sv_input::calculate_mask)) {
            return;
        }
        const sv_transition_guard transition(*this, sv_busy_kind::ai_wait);
        bool force = false;
        if (ai_mask_ready && ai_shadow_ready) {
            const auto answer = olv::message_box::question(this, tr("Already exists"),
                tr("AI mask already calculated.\nDo you want to recalculate it?"),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            if (answer != QMessageBox::Yes) {
                return;
            }
            QApplication::processEvents();
            force = true;
        }
        button_calculate_mask->setEnabled(false);
        button_calculate_all->setEnabled(false);
        QApplication::processEvents();
        // calc_ai_mask returns without its completion while another request
        // runs or before start-up has finished: the row must not stay
        // disabled then.
        auto completed = std::make_shared<bool>(false);
        // A lack of memory is the request's own failure, told as such.
        sv_request_ai_mask(
            *this,
            [completed, ai_row_idle] {
                *completed = true;
                ai_row_idle();
                QApplication::processEvents();
            },
            force);
        if (!*completed) {
            ai_row_idle();
        }
    });

    // Handler B.
    connect(cb_auto_ai_mask, &QCheckBox::clicked, this, [this, ai_row_idle] {
        const bool checked = cb_auto_ai_mask->isChecked();
        // During a transition the box changes the setting at once; the mask
        // is asked for when the window is idle (the photo that took the
        // place asks for its own when it is loaded).
        if (!ai_mask_ready && checked) {
            take_input(sv_input::auto_ai_mask, [this, ai_row_idle] {
                if (!ai_mask_ready && cb_auto_ai_mask->isChecked()) {
                    sv_request_ai_mask(*this, std::function<void()>(), false);
                    ai_row_idle();
                }
            });
        }
        settings.setValue(QStringLiteral("auto_ai_mask"), checked);
    });

    // Handler C. A folder run processes events, so the second click (the
    // abort) arrives while the first click's handler is still running.
    connect(button_calculate_all, &QPushButton::clicked, this, [this, ai_row_idle] {
        if (!button_calculate_mask->isEnabled()) {
            // The abort of a running run (or of a mask request) stays live.
            ai_state[2] = 1;
            button_calculate_all->setEnabled(false);
            button_calculate_all->setText(tr("Please wait..."));
        } else if (!refuse_while_busy(sv_input::calculate_all)) {
            button_calculate_all->setFixedWidth(button_calculate_all->width());
            button_calculate_mask->setEnabled(false);
            button_calculate_all->setText(tr("Abort"));
            ai_state[2] = 0;
            process_folder_ai();
            // A run without a photo returns at once and resets nothing.
            ai_row_idle();
        }
        QApplication::processEvents();
    });

    // 6. A hidden state holder of the brush files.
    cb_auto_optimize = new olv::checkbox(tr("Auto Optimize"), this);
    cb_auto_optimize->hide();

    // 7. The crop row.
    auto* crop_row = new QHBoxLayout;
    crop_row->setContentsMargins(0, 0, 0, 0);
    crop_row->setSpacing(4);
    cb_shrink_mask = new olv::checkbox(QStringLiteral("Shrink Mask"), nullptr,
        settings.value(QStringLiteral("shrink_mask"), false).toBool());
    cb_shrink_mask->setToolTip(
        tr("Crop the photo by treating all pixels outside the red rectangle as fully transparent.\nThe cropping area "
           "can be adjusted by dragging the rectangle borders in the viewport."));
    crop_row->addWidget(cb_shrink_mask);
    crop_row->addStretch();
    grid->addLayout(crop_row, 2, 0, 1, 7);

    // Handler D.
    connect(cb_shrink_mask, &QCheckBox::clicked, this, [this] {
        controls_changed = true;
        rect_crop = QRectF(0.0, 0.0, image_mask_rotated.width, image_mask_rotated.height);
        const bool checked = cb_shrink_mask->isChecked();
        if (checked && !rect_crop_manual) {
            mask_shrink();
        }
        update_images(nullptr, false);
        settings.setValue(QStringLiteral("shrink_mask"), checked);
    });

    // 8. The aspect-ratio row.
    auto* aspect_row = new QHBoxLayout;
    aspect_row->setContentsMargins(0, 0, 0, 0);
    aspect_row->setSpacing(4);
    cb_aspect_ratio = new olv::checkbox(QStringLiteral("Aspect Ratio:"), nullptr,
        settings.value(QStringLiteral("cb_aspect_ratio"), false).toBool());
    cb_aspect_ratio->setToolTip(tr("Sets and keeps the shrink rect size at this specified aspect ratio."));
    connect(cb_aspect_ratio, &QCheckBox::clicked, this, [this] {
        // The pass fits the crop to the ratio: a change of this photo.
        controls_changed = true;
        update_images(nullptr, false);
        settings.setValue(QStringLiteral("cb_aspect_ratio"), cb_aspect_ratio->isChecked());
    });
    aspect_row->addWidget(cb_aspect_ratio);

    // A field shows its stored double as the shortest text (4.0 as "4"),
    // put into 0.1 to 100. Handler F stores the value a person's edit puts
    // in use (over 100: 100, emptied: the value held), and a text the
    // program set as a double (empty: 0.0).
    auto make_ratio_field = [this](const QString& key, int fallback) {
        auto* field = make_value_field(settings.value(key, fallback).toString());
        new sv_mask_cell::number_validator(field, 0.1, 100.0, 6, [](double v) { return QString::number(v); });
        // A typed ratio refits the crop, as the check box does.
        connect(field, &QLineEdit::textEdited, this, [this] { controls_changed = true; });
        connect(field, &QLineEdit::textChanged, this, [this, field, key] {
            update_images(nullptr, false);
            double value = 0.0;
            settings.setValue(key, sv_mask_cell::number_in_use(field, value) ? value : field->text().toDouble());
        });
        return field;
    };
    le_aspect_ratio_numerator = make_ratio_field(QStringLiteral("aspect_ratio_numerator"), 4);
    aspect_row->addWidget(le_aspect_ratio_numerator);
    aspect_row->addWidget(new olv::label(QStringLiteral(":")));
    le_aspect_ratio_denominator = make_ratio_field(QStringLiteral("aspect_ratio_denominator"), 3);
    aspect_row->addWidget(le_aspect_ratio_denominator);
    aspect_row->addStretch();
    grid->addLayout(aspect_row, 3, 0, 1, 7);

    // 9. The key desaturation tables, 17 x 17 x 17 packed colours each in
    // the entry order of the table read. One that cannot be read stays empty.
    const char* const desaturation_files[] = {
        ":/images/LUT_desaturate_red.3dl", ":/images/LUT_desaturate_green.3dl", ":/images/LUT_desaturate_blue.3dl"};
    for (std::size_t i = 0; i < lut_desaturate.size(); ++i) {
        const QString path = QString::fromLatin1(desaturation_files[i]);
        olv::lut_rgba_variable table;
        try {
            olv::load_3dl_lut(table, path);
        } catch (const olv::exception& e) {
            qWarning("MainWindow::add_mask_cell: %s", e.what());
        }
        lut_desaturate[i].clear();
        if (table.edge_length != 17 || !table.has_complete_entries()) {
            qWarning("MainWindow::add_mask_cell: the desaturation table '%s' could not be read.",
                qUtf8Printable(path));
            continue;
        }
        lut_desaturate[i].reserve(table.entries.size());
        for (const olv::lut_entry& entry : table.entries) {
            lut_desaturate[i].push_back(lut_pack_entry(entry));
        }
    }

    // 10. The levels editor. A black or white knot move recomputes once,
    // 50 ms after the moves stop; a midrange move at once, then at most once
    // per 100 ms.
    black_white_point_optimizer = new olv::black_white_point_optimizer(true);
    olv::black_white_point_optimizer* const levels = black_white_point_optimizer;
    levels->set_change_notifier([this, levels] {
        if (levels_notifier_busy) {
            return;
        }
        levels_notifier_busy = true;
        controls_changed = true;
        cb_auto_optimize->setChecked(false);
        levels->set_value_black_manual(levels->value_black);
        levels->set_value_white_manual(levels->value_white);
        levels->set_value_black(levels->value_black_manual);
        levels->set_value_white(levels->value_white_manual);
        levels->update_value_midrange_by_value();
        auto_optimize_timer.start(50);
        levels_notifier_busy = false;
        levels->update_value_midrange_by_value();
    });
    auto_optimize_timer.setSingleShot(true);
    connect(&auto_optimize_timer, &QTimer::timeout, this, [this] {
        border_shrink(false, false);
        update_images(nullptr, false);
        if (cb_rotation_correction != nullptr && cb_rotation_correction->isChecked()) {
            correct_rotation();
        }
    });
    levels->set_change_notifier_midrange([this, levels] {
        if (levels_notifier_busy) {
            return;
        }
        levels_notifier_busy = true;
        controls_changed = true;
        cb_auto_optimize->setChecked(false);
        levels->update_value_midrange_by_pos();
        update_images(nullptr, false);
        QTimer::singleShot(100, this, [this] { levels_notifier_busy = false; });
    });
    grid->addWidget(levels, 4, 0, 1, 7);

    // 11. The tool row.
    button_brush_black = make_tool_button(QString());
    button_brush_black->set_multicolor_icon(
        QStringLiteral(":/images/icon_brush_black.png"), -1, -1, icon_highlight, icon_normal);
    button_brush_black->setToolTip(tr("Mark parts of the mask as fully transparent. Zoom the viewport for "
                                      "coarser/finer detailed masking.\nHotkey: 1"));
    button_brush_white = make_tool_button(QString());
    button_brush_white->set_multicolor_icon(
        QStringLiteral(":/images/icon_brush_white.png"), -1, -1, icon_highlight, icon_normal);
    button_brush_white->setToolTip(tr("Mark parts of the mask as fully opaque. Zoom the viewport for "
                                      "coarser/finer detailed masking.\nHotkey: 2"));
    button_brush_eraser = make_tool_button(QStringLiteral(":/images/icon_brush_eraser.png"));
    button_brush_eraser->setToolTip(
        tr("Erase manual mask markings. Zoom the viewport for coarser/finer detailed erasing.\nHotkey: 3"));
    // The shortcuts select the black polygon with 4 and the white one with 5.
    button_polygon_black = make_tool_button(QString());
    button_polygon_black->set_icon(QStringLiteral(":/images/icon_polygon_white.png"), -1, -1,
        olv::pixel_argb(0xFF505050u), olv::pixel_argb(0xFF000000u));
    button_polygon_black->set_type(QStringLiteral("header"));
    button_polygon_black->setToolTip(QStringLiteral(
        "Activates the black polygon mode.\nFor polygons with one point, an area will filled.\nIf there are two "
        "points, a rectangle is drawn.\nIf there are three or more points, a polygon is drawn.\nHotkey: 4"));
    button_polygon_white = make_tool_button(QStringLiteral(":/images/icon_polygon_white.png"));
    button_polygon_white->setToolTip(QStringLiteral(
        "Activates the white polygon mode.\nFor polygons with one point, an area will filled.\nIf there are two "
        "points, a rectangle is drawn.\nIf there are three or more points, a polygon is drawn.\nHotkey: 5"));

    // Not exclusive: the click handler makes the tools (the Rotation and
    // Alignment Mode buttons among them) exclusive itself, so that a click on
    // the active tool leaves none.
    tool_group = new QButtonGroup(this);
    tool_group->setExclusive(false);
    const std::pair<olv::button_dark*, bool> tools[] = {{button_brush_black, false}, {button_brush_white, false},
        {button_brush_eraser, false}, {button_polygon_black, true}, {button_polygon_white, true}};
    int tool_id = 0;
    for (const auto& [button, polygon] : tools) {
        tool_group->addButton(button, tool_id++);
        gate_widget_input(sv_input::tool, {button});
        connect(button, &QPushButton::clicked, this, [this, button = button, polygon = polygon] {
            if (polygon) {
                selected_polygon = -1;
                selected_node = nullptr;
            }
            if (button->isChecked()) {
                for (QAbstractButton* other : tool_group->buttons()) {
                    if (other != button && other->isChecked()) {
                        other->setChecked(false);
                    }
                }
            }
            if (graphics_view != nullptr) {
                graphics_view->update();
            }
        });
    }

    button_copy_markings = make_button_with_icon(QStringLiteral(":/images/icon_copy.png"));
    button_copy_markings->setToolTip(tr("Copy manual mask markings"));
    connect(button_copy_markings, &QPushButton::clicked, this, [this] {
        image_brush_clipboard = image_mask_brush;
        polygons_clipboard = polygons;
    });

    button_paste_markings = make_button_with_icon(QStringLiteral(":/images/icon_paste.png"));
    button_paste_markings->setToolTip(tr("Paste manual mask markings"));
    connect(button_paste_markings, &QPushButton::clicked, this, [this] {
        if (refuse_while_busy(sv_input::paste_markings)) {
            return;
        }
        polygons = polygons_clipboard;
        const int w = image_input_rotated.width();
        const int h = image_input_rotated.height();
        // Without a photo there is no size to paste the brush mask at: it
        // stays as it is.
        if (image_brush_clipboard.data != nullptr && image_brush_clipboard.width > 0 &&
            image_brush_clipboard.height > 0 && w > 0 && h > 0) {
            if (image_brush_clipboard.width == w && image_brush_clipboard.height == h) {
                image_mask_brush = image_brush_clipboard;
            } else {
                image_mask_brush = image_brush_clipboard.scaled_bilinear(w, h);
            }
        }
        update_images(nullptr, false);
        brush_markings_changed = true;
    });

    // Checked means the markings are not highlighted.
    button_highlight_markings = make_button_with_icon(QStringLiteral(":/images/mask_active.png"));
    button_highlight_markings->setCheckable(true);
    button_highlight_markings->set_multicolor_checked_icon(
        QStringLiteral(":/images/mask_inactive.png"), -1, -1, icon_highlight, icon_normal);
    button_highlight_markings->set_style(false, false, false, true);
    button_highlight_markings->setToolTip(tr("Highlight manual mask markings"));
    button_highlight_markings->setChecked(true);
    connect(button_highlight_markings, &QPushButton::clicked, this, [this] { update_images(nullptr, false); });
    gate_widget_input(sv_input::view_control, {button_highlight_markings});

    olv::button_dark* button_clear = make_button_with_icon(QStringLiteral(":/images/icon_undo.png"));
    button_clear->setToolTip(tr("Clear manual mask markings"));
    connect(button_clear, &QPushButton::clicked, this, [this] {
        if (refuse_while_busy(sv_input::clear_markings)) {
            return;
        }
        if (image_input_rotated) {
            olv::image_unified<olv::image_simple<1, unsigned char>> cleared(
                image_input_rotated.width(), image_input_rotated.height(), false);
            std::fill_n(cleared.data, cleared.size, static_cast<unsigned char>(127));
            image_mask_brush = std::move(cleared);
        } else {
            image_mask_brush = olv::image_unified<olv::image_simple<1, unsigned char>>();
        }
        selected_polygon = -1;
        selected_node = nullptr;
        brush_markings_changed = true;
        controls_changed = true;
        polygons.clear();
        update_images(nullptr, false);
    });

    auto* tool_row = new QHBoxLayout;
    tool_row->setContentsMargins(0, 0, 0, 0);
    tool_row->setSpacing(4);
    for (QWidget* button : {static_cast<QWidget*>(button_brush_black), static_cast<QWidget*>(button_brush_white),
             static_cast<QWidget*>(button_brush_eraser), static_cast<QWidget*>(button_polygon_black),
             static_cast<QWidget*>(button_polygon_white), static_cast<QWidget*>(button_copy_markings),
             static_cast<QWidget*>(button_paste_markings), static_cast<QWidget*>(button_highlight_markings),
             static_cast<QWidget*>(button_clear)}) {
        tool_row->addWidget(button);
    }
    tool_row->addStretch();
    grid->addLayout(tool_row, 5, 0, 1, 7);

    // 12. The smoothness and refinement grid.
    auto* refinement = new QGridLayout;
    refinement->setContentsMargins(0, 0, 0, 0);
    refinement->setSpacing(2);

    const QString smoothness_tip =
        tr("Makes the brush fade more smoothly. The value is in pixel width from edge.\nIf the pen and the label "
           "here are colored red, the pen is too small to draw the desired smoothness.\nZoom out to draw with a "
           "bigger pen that can have such a big smoothness.");
    label_brush_smoothness = new olv::label(QStringLiteral("Brush smoothness:"));
    fader_brush_smoothness = new olv::fader_medium(100.0, 2010.0, 750.0, false);
    le_brush_smoothness = make_value_field(QStringLiteral("5"));
    // Over 100 reads as 100 and an emptied field as the value it held, for
    // the strokes and the fader alike; Return ends the edit.
    new sv_mask_cell::number_validator(le_brush_smoothness, 0.0, 100.0, 2, &sv_mask_cell::smoothness_text);
    for (QWidget* control : {static_cast<QWidget*>(label_brush_smoothness),
             static_cast<QWidget*>(fader_brush_smoothness), static_cast<QWidget*>(le_brush_smoothness)}) {
        control->setToolTip(smoothness_tip);
    }
    fader_brush_smoothness->on_change = [this](float v) {
        le_brush_smoothness->setText(sv_mask_cell::smoothness_text(sv_mask_cell::smoothness_from_position(v)));
        settings.setValue(QStringLiteral("brush_smoothness"), static_cast<int>(std::lroundf(v)));
    };
    connect(le_brush_smoothness, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        text.toDouble(&ok);
        double s = 0.0;
        if (!ok || !sv_mask_cell::number_in_use(le_brush_smoothness, s)) {
            return;
        }
        fader_brush_smoothness->set_value(static_cast<float>(sv_mask_cell::smoothness_position(s)), false);
        update_images(nullptr, false);
    });
    refinement->addWidget(label_brush_smoothness, 0, 0);
    refinement->addWidget(fader_brush_smoothness, 0, 1);
    refinement->addWidget(le_brush_smoothness, 0, 2);

    fader_stain_remover = new olv::fader_medium(0.0, 3000.0, 0.0, false);
    fader_hole_remover = new olv::fader_medium(0.0, 3000.0, 0.0, false);
    fader_mask_blur = new olv::fader_medium(0.0, 2000.0, 0.0, false);
    fader_mask_enlarge = new olv::fader_medium(0.0, 2000.0, 0.0, false);

    button_show_stain_remover = make_button_with_icon(QString());
    button_show_stain_remover->setCheckable(true);
    button_show_stain_remover->set_multicolor_icon(
        QStringLiteral(":/images/icon_stain_on.png"), -1, -1, icon_highlight, icon_normal);
    button_show_stain_remover->set_checked_icon(
        QStringLiteral(":/images/icon_stain_off.png"), -1, -1, icon_highlight, icon_normal);
    button_show_stain_remover->set_style(false, false, false, true);
    button_show_stain_remover->setChecked(true);
    connect(button_show_stain_remover, &QPushButton::clicked, this, [this] {
        settings.setValue(QStringLiteral("b_show_stain_remover"), button_show_stain_remover->isChecked());
        update_images(nullptr, false);
    });

    cb_mask_blur_alt = new olv::checkbox(QStringLiteral("In"));
    cb_mask_blur_alt->setToolTip(
        tr("Activates the alternate blur mode which only blurs towards opaque areas.\nUseful to smooth out the edge "
           "without making fully transparent pixels semi transparent again."));
    connect(cb_mask_blur_alt, &QCheckBox::clicked, this, [this] {
        controls_changed = true;
        update_images(nullptr, false);
    });

    const QString remover_tip =
        tr("Masks small groups of pixels to be fully transparent or opaque depending on whether they are inside or "
           "outside the subject. Pixel groups up to this size will be removed.");
    struct refinement_row
    {
        const char* label;
        olv::fader_medium* fader;
        olv::lineedit* MainWindow::*field;
        int cap;
        const char* key;
        QString tip;
    };
    const refinement_row rows[] = {
        {"Dust remover:", fader_stain_remover, &MainWindow::le_stain_remover, sv_mask_cell::remover_cap,
            "stain_remover", remover_tip},
        {"Hole remover:", fader_hole_remover, &MainWindow::le_hole_remover, sv_mask_cell::remover_cap, "hole_remover",
            remover_tip},
        {"Mask enlarge:", fader_mask_enlarge, &MainWindow::le_mask_enlarge, sv_mask_cell::mask_cap, "mask_enlarge",
            tr("Increases the size of the mask / transparent areas. Can be used to remove unwanted artifacts at the "
               "edges.")},
        {"Mask blur:", fader_mask_blur, &MainWindow::le_mask_blur, sv_mask_cell::mask_cap, "mask_blur",
            tr("Blurs the mask. Can be used to smooth sharp edges.")},
    };
    int row_index = 1;
    for (const refinement_row& row : rows) {
        olv::fader_medium* const fader = row.fader;
        olv::lineedit* const field = make_value_field(QStringLiteral("0"));
        this->*row.field = field;
        // A text over the cap reads as the cap, an emptied field as the
        // value it held, and the text becomes that value when the field is
        // left or Return is pressed (the validator is owned by the field).
        new sv_mask_cell::refinement_validator(field, row.cap);
        fader->setToolTip(row.tip);
        field->setToolTip(row.tip);
        const int cap = row.cap;

        // The field's value in use is the value of record (the pass reads
        // it), so it is written before every recomputation; while the user
        // types in it, it keeps the typed text.
        const QString key = QString::fromLatin1(row.key);
        if (fader != fader_mask_blur) {
            fader->on_change = [this, field, cap, key](float v) {
                controls_changed = true;
                if (!field->hasFocus()) {
                    field->setText(sv_mask_cell::refinement_text(v, cap));
                }
                settings.setValue(key, v);
                update_images(nullptr, false);
            };
        } else {
            // A drag recomputes in fast mode at every move and once in full
            // when the slider is let go.
            connect(fader, &QSlider::sliderMoved, this, [this, field, cap](int v) {
                controls_changed = true;
                if (!field->hasFocus()) {
                    field->setText(sv_mask_cell::refinement_text(static_cast<float>(v), cap));
                }
                settings.setValue(QStringLiteral("mask_blur"), v);
                update_images(nullptr, true);
            });
            auto settle = [this, fader, field, cap] {
                if (fader->isSliderDown()) {
                    return;
                }
                const int v = fader->value();
                if (!field->hasFocus()) {
                    field->setText(sv_mask_cell::refinement_text(static_cast<float>(v), cap));
                }
                settings.setValue(QStringLiteral("mask_blur"), v);
                update_images(nullptr, false);
            };
            connect(fader, &QSlider::valueChanged, this, settle);
            connect(fader, &QSlider::sliderReleased, this, settle);
            // The settle handler marks nothing (it also serves the restore):
            // a click on the fader (beside the handle, or the right button's
            // reset) and a typed value are marked as the person's changes.
            fader->on_press = [this](float) { controls_changed = true; };
            connect(field, &QLineEdit::textEdited, this, [this] { controls_changed = true; });
        }
        // The fader goes to the position that reads back as the typed value.
        // A value that lies between two of its positions leaves it on the
        // lower one, where it may already stand (455 typed over 454, or the
        // other way): the fader does not move, and its handler runs all the
        // same where the value it stored last is another, so that the pass
        // and the stored value follow the field.
        connect(field, &QLineEdit::textEdited, this, [this, fader, cap, key](const QString& text) {
            bool ok = false;
            const int n = text.toInt(&ok);
            if (!ok) {
                return;
            }
            const float position = sv_mask_cell::refinement_position(n, cap);
            if (fader->on_change && fader->value() == static_cast<int>(position) &&
                settings.value(key).toFloat() != position) {
                fader->on_change(position);
                return;
            }
            fader->set_value(position, true);
        });

        refinement->addWidget(new olv::label(QString::fromLatin1(row.label)), row_index, 0);
        refinement->addWidget(fader, row_index, 1);
        refinement->addWidget(field, row_index, 2);
        ++row_index;
    }
    refinement->addWidget(button_show_stain_remover, 1, 3);
    refinement->addWidget(cb_mask_blur_alt, 4, 3);
    grid->addLayout(refinement, 7, 0, 1, 7);
    // The levels editor's knots are items of its view: the gate sits on the
    // view's viewport, which receives their mouse input.
    gate_widget_input(sv_input::mask_option,
        {black_white_point_optimizer->viewport(), cb_shrink_mask, cb_aspect_ratio, le_aspect_ratio_numerator,
            le_aspect_ratio_denominator, fader_stain_remover, le_stain_remover, fader_hole_remover, le_hole_remover,
            fader_mask_enlarge, le_mask_enlarge, fader_mask_blur, le_mask_blur, cb_mask_blur_alt});
    gate_widget_input(sv_input::tool, {fader_brush_smoothness, le_brush_smoothness});
    gate_widget_input(sv_input::view_control, {button_show_stain_remover});

    // 13.
    fold_mask->set_content_layout(grid);
}
