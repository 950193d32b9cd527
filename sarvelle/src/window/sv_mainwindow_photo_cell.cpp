// The Photo cell of the side panel: opening a photo and stepping through its
// folder, placing it on a background image (shift arrows, offsets, fit and
// scale), the Detect Newcomer, Auto Save and Ignore orientation switches and
// the colour lookup table (open, remove, on/off and intensity). The builder
// also publishes the worker-thread count.

#include "window/sv_mainwindow.h"
#include "window/sv_cell_section.h"
#include "window/sv_make_button.h"
#include "window/sv_settings_table.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_photo_leave.h"
#include "workflow/sv_photo_loading.h"
#include "workflow/sv_photo_opening.h"

#include "olv/core/global_storage.h"
#include "olv/image/image_load.h"
#include "olv/widgets/panel.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QSizePolicy>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <new>
#include <utility>

namespace {

const olv::pixel_argb icon_highlight(0xFFF0F0F0u);
const olv::pixel_argb icon_normal(0xFF818885u);

bool in_remote_mode()
{
    return olv::global_bool::get("in_remote_mode", false);
}

// A dial of the cell with its text field under it, wired in the dial's
// order: the dial, its callbacks and tool tip, then the field, whose dial is
// set before the dial binds it.
QVBoxLayout* dial_column(olv_dial*& dial, olv_dial_text*& field, olv_dial* made, const QString& tool_tip,
    std::function<void(float)> changed, std::function<void(QPainter&, int&, int&)> paint, double min, double max)
{
    dial = made;
    dial->callback_changed = std::move(changed);
    dial->callback_paint = std::move(paint);
    dial->setToolTip(tool_tip);
    dial->setFixedSize(39, 41);
    field = new olv_dial_text(min, max, QStringLiteral("%1%"));
    field->setAlignment(Qt::AlignCenter);
    field->setFixedWidth(47);
    field->dial = dial;
    dial->set_line_edit(field);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(dial, 0, Qt::AlignHCenter);
    column->addWidget(field);
    return column;
}

} // namespace

void MainWindow::add_photo_cell(QVBoxLayout* side_panel)
{
    // 1. The section in its panel, and the grid.
    fold_photo = sv_add_cell_section(side_panel, tr("Photo"), true);
    auto* grid = sv_cell_grid();
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(4, 10);
    grid->setRowStretch(4, 1);

    // 2. The column titles of the placement controls in the header row.
    label_shift = new olv::label(tr("Shift"));
    label_shift->hide();
    label_shift->setAlignment(Qt::AlignHCenter);
    label_shift->setFixedWidth(104);
    label_scale = new olv::label(tr("Scale"));
    label_scale->hide();
    fold_photo->insert_into_header_after_stretch(label_shift, 0, Qt::Alignment());
    fold_photo->insert_into_header_after_stretch(label_scale, 0, Qt::Alignment());
    fold_photo->get_fold_row_layout()->addSpacing(5);
    connect(fold_photo, &olv::widget_fold::state_changed, this,
        static_cast<void (MainWindow::*)(bool)>(&MainWindow::display_shift_scale));

    // 3. The photo row, the shift arrows, the offsets and the switches.
    olv::button_dark* open_photo = make_button_with_icon(QStringLiteral(":/images/icon_open.png"));
    open_photo->setToolTip(tr("Load a photo. This is the photo taken with a regular lighting setup."));
    connect(open_photo, &QPushButton::clicked, this, [this] { open_photo_clicked(); });
    grid->addWidget(open_photo, 0, 0);

    le_photo = new olv::lineedit();
    le_photo->setReadOnly(true);
    le_photo->setFixedHeight(20);
    grid->addWidget(le_photo, 0, 1);

    button_photo_previous = make_button_with_icon(QStringLiteral(":/images/icon_arrow_left.png"));
    button_photo_previous->setToolTip(tr("Load previous photo (alphabetically)"));
    connect(button_photo_previous, &QPushButton::clicked, this, [this] { step_photo(true); });
    grid->addWidget(button_photo_previous, 0, 2);

    button_photo_next = make_button_with_icon(QStringLiteral(":/images/icon_arrow_right.png"));
    button_photo_next->setToolTip(tr("Load next photo (alphabetically)"));
    connect(button_photo_next, &QPushButton::clicked, this, [this] { step_photo(false); });
    grid->addWidget(button_photo_next, 0, 3);

    const QString shift_tip = tr("Shift foreground image relative to the background image");
    struct arrow
    {
        olv::button_dark* MainWindow::*member;
        const char* icon;
        int dx;
        int dy;
    };
    const arrow arrows[] = {{&MainWindow::button_offset_up, ":/images/icon_arrow_up.png", 0, -1},
        {&MainWindow::button_offset_down, ":/images/icon_arrow_down.png", 0, 1},
        {&MainWindow::button_offset_left, ":/images/icon_arrow_left.png", -1, 0},
        {&MainWindow::button_offset_right, ":/images/icon_arrow_right.png", 1, 0}};
    int column = 5;
    for (const arrow& a : arrows) {
        olv::button_dark* button = make_button_with_icon(QString::fromLatin1(a.icon));
        this->*a.member = button;
        button->setToolTip(shift_tip);
        const int dx = a.dx;
        const int dy = a.dy;
        connect(button, &QPushButton::clicked, this, [this, dx, dy] { shift_photo(dx, dy); });
        grid->addWidget(button, 0, column++);
    }

    auto* offsets = new QHBoxLayout;
    offsets->setSpacing(0);
    offsets->setContentsMargins(0, 0, 0, 0);
    label_offset_y = new olv::label(QStringLiteral("0"));
    label_offset_y->setAlignment(Qt::AlignHCenter);
    offsets->addWidget(label_offset_y, 1);
    button_fit_photo = make_button_with_icon(QStringLiteral(":/images/icon_undo_small.png"));
    button_fit_photo->setFixedSize(17, 17);
    button_fit_photo->setToolTip(tr("Fit the foreground image into the background image"));
    connect(button_fit_photo, &QPushButton::clicked, this, [this] { fit_photo_clicked(); });
    offsets->addWidget(button_fit_photo, 0, Qt::AlignTop);
    label_offset_x = new olv::label(QStringLiteral("0"));
    label_offset_x->setAlignment(Qt::AlignHCenter);
    offsets->addWidget(label_offset_x, 1);
    grid->addLayout(offsets, 1, 5, 1, 4, Qt::AlignTop);

    auto* switches = new QHBoxLayout;
    switches->setSpacing(8);
    switches->setContentsMargins(0, 0, 0, 0);
    cb_detect_newcomer = new olv::checkbox(tr("Detect Newcomer"));
    cb_detect_newcomer->setToolTip(tr("Automatically open new images when they appear in the folder of the "
                                      "currently loaded photo.\nAll current settings will be transferred to the "
                                      "new photo."));
    connect(cb_detect_newcomer, &QCheckBox::toggled, this, [this](bool on) { detect_newcomer_toggled(on); });
    switches->addWidget(cb_detect_newcomer);
    cb_auto_save = new olv::checkbox(tr("Auto Save"));
    cb_auto_save->setToolTip(tr("Automatically save the composite image before loading a new photo"));
    connect(cb_auto_save, &QCheckBox::toggled, this, [this](bool on) { auto_save_toggled(on); });
    switches->addWidget(cb_auto_save);
    switches->addStretch();
    grid->addLayout(switches, 2, 0, 1, 9);

    // 4. The switches' first states; a change runs their handlers, so a
    // restored Detect Newcomer lists the watched folder at once.
    if (in_remote_mode()) {
        cb_detect_newcomer->setChecked(true);
        cb_auto_save->setChecked(false);
    } else {
        cb_detect_newcomer->setChecked(settings.value(QStringLiteral("detect_newcomer"), false).toBool());
        cb_auto_save->setChecked(settings.value(QStringLiteral("auto_save"), false).toBool());
    }

    // 5. The worker-thread count: a stored count below 1 means the hardware
    // count, which is at least 1 (the band runners divide by it).
    olv::global_int::set("custom_core_count", sv_stored_core_count(settings));

    // 6. Ignore orientation and the LUT row, then the two dial columns.
    auto* inner = new QGridLayout;
    inner->setSpacing(4);
    inner->setContentsMargins(0, 0, 0, 0);
    cb_ignore_orientation = new olv::checkbox(
        tr("Ignore orientation"), nullptr, settings.value(QStringLiteral("ignore_orientation"), false).toBool());
    cb_ignore_orientation->setToolTip(tr("Ignore orientation the photo was taken with when loading it."));
    connect(
        cb_ignore_orientation, &QCheckBox::toggled, this, [this](bool on) { ignore_orientation_toggled(on); });
    inner->addWidget(cb_ignore_orientation, 0, 0, 1, 5);

    inner->addWidget(new olv::label(tr("LUT:")), 1, 0);
    olv::button_dark* open_lut = make_button_with_icon(QStringLiteral(":/images/icon_open.png"));
    open_lut->setToolTip(tr("Load a lookup table with will be applied to the foreground image"));
    connect(open_lut, &QPushButton::clicked, this, [this] { open_lut_clicked(); });
    inner->addWidget(open_lut, 1, 1);
    le_lut = new olv::lineedit();
    le_lut->setReadOnly(true);
    le_lut->setFixedHeight(20);
    inner->addWidget(le_lut, 1, 2);
    button_lut_remove = make_button_with_icon(QStringLiteral(":/images/icon_undo.png"));
    button_lut_remove->setToolTip(tr("Remove loaded lookup table"));
    connect(button_lut_remove, &QPushButton::clicked, this, [this] { remove_lut_clicked(); });
    inner->addWidget(button_lut_remove, 1, 3);
    button_lut_enabled = make_button_with_icon(QString());
    button_lut_enabled->setCheckable(true);
    button_lut_enabled->set_multicolor_icon(
        QStringLiteral(":/images/icon_eye_disabled.png"), -1, -1, icon_highlight, icon_normal);
    button_lut_enabled->set_multicolor_checked_icon(
        QStringLiteral(":/images/icon_eye.png"), -1, -1, icon_highlight, icon_normal);
    button_lut_enabled->set_style(false, false, false, true);
    button_lut_enabled->setToolTip(tr("Enable/Disable loaded lookup table"));
    // The pass reads lut_disabled: it follows the eye however the eye is
    // set (a click, a photo's brush file or a template as it opens, a
    // theme), never only the eye's own click.
    connect(button_lut_enabled, &QAbstractButton::toggled, this, [this](bool on) { lut_disabled = !on; });
    connect(button_lut_enabled, &QPushButton::clicked, this, [this] { enable_lut_clicked(); });
    inner->addWidget(button_lut_enabled, 1, 4);
    grid->addLayout(inner, 3, 0, 1, 9, Qt::AlignTop | Qt::AlignHCenter);
    gate_widget_input(sv_input::lut_switch, {button_lut_enabled});

    grid->addLayout(dial_column(dial_scale, dial_scale_text, new olv_dial(1.0, 1000.0, 100.0, 0.1f, 10000.0f),
                        tr("Scale foreground image relative to the background image"),
                        [this](float percent) { photo_scale_changed(percent); }, sv_paint_dial_raster<0>, 1.0,
                        1000.0),
        0, 9, 3, 1);
    grid->addLayout(dial_column(dial_lut, dial_lut_text, new olv_dial(0.0, 100.0, 100.0),
                        tr("Adjust lookup table intensity"), [this](float) { lut_intensity_changed(); },
                        sv_paint_dial_raster<1>, 0.0, 100.0),
        3, 9);
    gate_widget_input(sv_input::photo_scale, {dial_scale, dial_scale_text});
    gate_widget_input(sv_input::lut_intensity, {dial_lut, dial_lut_text});

    button_lut_enabled->setChecked(!settings.value(QStringLiteral("lut_disabled"), false).toBool());
    // Also where the stored state is the eye's first one, which toggles nothing.
    lut_disabled = !button_lut_enabled->isChecked();

    // 7.
    grid->setColumnMinimumWidth(9, 47);
    // The placement controls keep their room while hidden: the photo's step
    // arrows (and every other control of the cell) stand in one place
    // whether or not the photo shown has a background picture, so that a
    // click meant for one button never lands on another once the photo
    // under the mouse changed.
    for (QWidget* control : std::initializer_list<QWidget*>{button_offset_up, button_offset_down,
             button_offset_left, button_offset_right, label_offset_y, button_fit_photo, label_offset_x, dial_scale,
             dial_scale_text}) {
        QSizePolicy policy = control->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        control->setSizePolicy(policy);
    }
    fold_photo->set_content_layout(grid);
}

// ---- Opening and stepping

namespace {

// Open Photo's file dialog: the photo chosen, empty when the person cancels.
QString photo_to_open(MainWindow& w)
{
    // 3. The default names no folder.
    QString start =
        w.settings.value(QStringLiteral("path_photo"), QStringLiteral("audsfuahdbfgauhsdfouhwefuzhfgwer")).toString()
        + QLatin1Char('/');
    if (!QFileInfo::exists(start)) {
        start = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QLatin1Char('/');
    }

    // 4.
    const QString filter = QCoreApplication::translate("MainWindow", "All Supported Image Files") +
                           QStringLiteral(" (") + olv::freeimage_file_extensions::filter_normal().join(QLatin1Char(' ')) +
                           QLatin1Char(')');
    const QString path = QFileDialog::getOpenFileName(&w, QCoreApplication::translate("MainWindow", "Open Photo"),
        start + QStringLiteral("dummy.file"), filter);
    QCoreApplication::processEvents();
    return path;
}

} // namespace

void MainWindow::open_photo_clicked(const QString& chosen)
{
    // During the AI wait for the photo shown (the button's, the check box's,
    // or Auto Calculate's once the photo's load has shown it), the photo is
    // chosen while the request goes on, and the leave asks about a brush file
    // it cannot write before the wait ends (input_waits): Cancel, or Stay,
    // keeps the request under way. The auto-save follows once the wait has
    // ended, with the leave: it saves with the mask.
    if (chosen.isEmpty() && sv_leave_asks_ahead(*this, sv_input::open_photo)) {
        const QString path = photo_to_open(*this);
        if (!path.isEmpty()) {
            open_photo_clicked(path);
        }
        return;
    }
    if (input_waits(sv_input::open_photo, [this, chosen] { open_photo_clicked(chosen); })) {
        return;
    }
    // Held while the dialog is open too: nothing else changes the photo then.
    const sv_transition_guard transition(*this);
    // 1. Before the dialog, so also when the user then cancels. A brush
    // file this save cannot write is told once a photo is chosen (6.); the
    // markings stay in memory until then.
    if (!settings.value(QStringLiteral("auto_save_only_when_loading"), false).toBool()) {
        const sv_leave_tells_brush_failure told_at_the_leave(*this);
        auto_save();
    }

    // 3. and 4., unless the photo was chosen already.
    const QString path = chosen.isEmpty() ? photo_to_open(*this) : chosen;

    // 5.
    if (path.isEmpty()) {
        return;
    }

    // 6. Staying on the photo whose brush file cannot be written changes
    // nothing.
    if (!sv_write_brush_before_leaving(*this)) {
        return;
    }
    // The load moves the folder's watch along with the photo, and the new
    // folder's files listed before the photo was read are its known ones: a
    // file that arrived while it loaded is still a newcomer. A photo that
    // did not open, or a stay on the photo shown (markings drawn while the
    // new one loaded whose brush file cannot be written), changes nothing.
    const QString folder_before = photo_folder;
    const std::uint64_t shown_before = photo_counter;
    load_photo(path, true, true, true, true);
    if (photo_counter == shown_before) {
        return;
    }
    if (!folder_before.isEmpty() && folder_before != photo_folder) {
        newcomer_watcher.removePath(folder_before);
    }
    settings.setValue(QStringLiteral("path_photo"), photo_folder);
}

void MainWindow::step_photo(bool previous)
{
    // A step asked for while another runs is ignored, not queued: the user
    // sees where the running one ends before stepping on. During an AI wait
    // it ends the wait and follows (the input table).
    if (input_waits(previous ? sv_input::previous_photo : sv_input::next_photo,
            [this, previous] { step_photo(previous); })) {
        return;
    }
    const sv_transition_guard transition(*this);
    const auto close_step = [this] {
        updates_suspended = false;
        update_images(nullptr, false);
    };

    const sv_photo_before before = sv_photo_shown(*this);
    // The step tells a lack of memory once, as the photo not opened.
    const sv_memory_told_by_caller memory_told;
    updates_suspended = true;
    // The photo the step opened, named as the step left it: a step that
    // failed has told its failure and put the photo before back already.
    QString opened;
    try {
        // The step's closing pass is part of the new photo's open.
        const sv_photo_opening opening(*this);
        try {
            const bool stepped = previous ? photo_previous(true, true, true, true) : photo_next(true, true, true, true);
            if (stepped && photo_counter != before.counter) {
                opened = photo_file.path;
            }
        } catch (...) {
            close_step();
            throw;
        }
        close_step();
        opening.check();
    } catch (...) {
        updates_suspended = false;
        if (opened.isEmpty()) {
            throw;
        }
        // The new photo's first pass is part of its open: without the
        // memory for it, or stopped otherwise, the photo before comes back.
        sv_open_failed(*this, opened, before, std::current_exception());
    }
}

// ---- The switches

void MainWindow::detect_newcomer_toggled(bool checked)
{
    if (checked) {
        refresh_detect_newcomer_list();
    }
    if (!in_remote_mode()) {
        settings.setValue(QStringLiteral("detect_newcomer"), checked);
    }
}

void MainWindow::auto_save_toggled(bool checked)
{
    if (!in_remote_mode()) {
        settings.setValue(QStringLiteral("auto_save"), checked);
    }
}

void MainWindow::ignore_orientation_toggled(bool checked)
{
    // Its images were decoded under the previous rule; the loaded photo keeps
    // its orientation until the next load.
    while (!buffered_images.empty()) {
        buffered_images.pop_back();
    }
    if (!in_remote_mode()) {
        settings.setValue(QStringLiteral("ignore_orientation"), checked);
    }
    if (view_mode == 4) {
        update_images(nullptr, false);
    }
}

// ---- Placement

void MainWindow::shift_photo(int dx, int dy)
{
    if (refuse_while_busy(sv_input::photo_position)) {
        return;
    }
    const int step = shift_value();
    const QPoint by(dx * step, dy * step);
    for (scene_image* item : {scene_image_main, scene_image_external}) {
        if (item != nullptr) {
            item->photo_offset += by;
        }
    }
    controls_changed = true;
    update_photo_offset();
    if (scene_image_main != nullptr) {
        olv::label* shown = dy != 0 ? label_offset_y : label_offset_x;
        if (shown != nullptr) {
            shown->setText(QString::number(dy != 0 ? scene_image_main->photo_offset.y()
                                                   : scene_image_main->photo_offset.x()));
        }
    }
    save_settings();
    if (view_mode == 4) {
        update_images(nullptr, false);
    }
    if (external_view != nullptr) {
        external_view->viewport()->update();
        external_view->fit();
    }
    update();
}

void MainWindow::fit_photo_clicked()
{
    if (refuse_while_busy(sv_input::photo_fit)) {
        return;
    }
    set_photo_scale(1.0f);
    fit_photo_into_background();
    if (view_mode == 4) {
        update_images(nullptr, false);
    }
}

void MainWindow::photo_scale_changed(float percent)
{
    // set_photo_scale sets the dial back with notification before the dial
    // has taken the value as its last one, which would come back here; the
    // change is handled once.
    static bool handling = false;
    if (handling) {
        return;
    }
    handling = true;
    struct release
    {
        bool& flag;
        ~release() { flag = false; }
    } released{handling};

    controls_changed = true;
    set_photo_scale(percent / 100.0f);
    if (view_mode == 4) {
        update_images(nullptr, false);
    }
}

// ---- The lookup table

void MainWindow::open_lut_clicked()
{
    if (refuse_while_busy(sv_input::open_lut)) {
        return;
    }
    // The file dialog runs its own event loop: no other photo may take the
    // place of the one the table is for meanwhile.
    const sv_transition_guard dialog(*this, sv_busy_kind::dialog);
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QLatin1Char('/');
    const QString photo_path = settings.value(QStringLiteral("photo_path"), pictures).toString();
    const QString start = settings.value(QStringLiteral("path_lut"), photo_path).toString();
    const QString path = QFileDialog::getOpenFileName(this, tr("Open Lookup Table"),
        start + QStringLiteral("dummy.file"), tr("LUT Files (*.cube *.3dl *.olvlut)"));
    QCoreApplication::processEvents();
    // Cancelled: the empty path removes a loaded LUT. load_lut gives the
    // field and the stored "path_lut" the path once the file is read; a file
    // that cannot be read changes nothing of the photo.
    const QString shown = sv_controls::text(le_lut);
    // A table opened: the reference of one that did not open is not written
    // back any more. A Cancel chose none, and keeps it.
    if (load_lut(path) && !path.isEmpty()) {
        lut_unopened = unopened_reference();
    }
    if (sv_controls::text(le_lut) != shown) {
        controls_changed = true;
    }
    update_images(nullptr, false);
}

void MainWindow::remove_lut_clicked()
{
    if (refuse_while_busy(sv_input::remove_lut)) {
        return;
    }
    controls_changed = true;
    // No table chosen, in place of one that did not open as well.
    lut_unopened = unopened_reference();
    reset_lut();
    update_images(nullptr, false);
}

void MainWindow::enable_lut_clicked()
{
    controls_changed = true;
    lut_disabled = button_lut_enabled == nullptr || !button_lut_enabled->isChecked();
    settings.setValue(QStringLiteral("lut_disabled"), lut_disabled);
    update_images(nullptr, false);
}

void MainWindow::lut_intensity_changed()
{
    controls_changed = true;
    // A person turning the dial switches a disabled LUT back on (the eye's
    // handler); a value the program sets (a photo's brush file, a template,
    // the store) leaves the eye as its source has it.
    if (dial_lut != nullptr && dial_lut->turned_by_person() && button_lut_enabled != nullptr &&
        !button_lut_enabled->isChecked()) {
        button_lut_enabled->click();
    }
    update_images(nullptr, false);
    if (dial_lut != nullptr) {
        settings.setValue(QStringLiteral("dial_lut"), static_cast<float>(dial_lut->value()) / 1000.0f);
    }
}
