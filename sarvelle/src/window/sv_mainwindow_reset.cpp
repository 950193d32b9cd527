// Reset: the photo left as at every leave (its brush file written first),
// the window back to a fresh start without a photo, and on request the brush
// files of the photo folder removed.

#include "window/sv_mainwindow.h"

#include "workflow/sv_controls.h"
#include "workflow/sv_photo_leave.h"
#include "workflow/sv_photo_transition.h"

#include "olv/widgets/message_box.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {

// The photo folder's own brush files: regular files (hidden ones too, never
// a symbolic link or anything in a subfolder) whose names end in ".brush"
// exactly as written, sorted by name.
QStringList brush_files_in(const QString& folder)
{
    QDir dir(folder);
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot | QDir::CaseSensitive);
    dir.setNameFilters({QStringLiteral("*.brush")});
    dir.setSorting(QDir::Name);
    QStringList paths;
    for (const QFileInfo& entry : dir.entryInfoList()) {
        // ".BRUSH" is not a brush file.
        if (entry.fileName().endsWith(QStringLiteral(".brush"), Qt::CaseSensitive) && entry.isFile()
            && !entry.isSymLink()) {
            paths << entry.absoluteFilePath();
        }
    }
    return paths;
}

template <class T>
void empty_image(T& image)
{
    image = T();
}

} // namespace

void MainWindow::reset_all()
{
    // The photo is emptied and its folder's brush files may be removed while
    // the question below waits: no other step may put a photo in place (and
    // write its brush file) meanwhile.
    const sv_transition_guard transition(*this, sv_busy_kind::dialog);

    // The reset leaves the photo as every other way out does: its brush file
    // is written first. When it cannot be, the person who chooses to stay
    // keeps the photo, its markings, the controls and the folder's brush
    // files as they were.
    if (!sv_write_brush_before_leaving(*this)) {
        return;
    }

    // 1.
    controls_changed = true;
    if (graphics_view != nullptr) {
        graphics_view->background_type = 0;
    }
    if (dial_scale != nullptr) {
        dial_scale->setValue_float(100.0f, true);
    }

    // 2. While the photo and the background are still there.
    fit_photo_into_background();

    // 3.
    if (progress_ai != nullptr) {
        progress_ai->setValue(0);
    }
    ai_mask_ready = false;
    ai_shadow_ready = false;

    // 4. The AI shadow, the brush clipboard and the output stay.
    empty_image(image_input);
    empty_image(image_input_rotated);
    empty_image(image_mask);
    empty_image(image_mask_ai);
    empty_image(image_mask_rotated);
    empty_image(image_mask_optimized);
    empty_image(image_mask_brush);
    empty_image(image_mask_stain);
    empty_image(image_mask_polygon);
    empty_image(image_result);
    empty_image(image_external);
    empty_image(image_background);
    empty_image(image_background_view);
    empty_image(image_background_external);
    empty_image(image_background_original);

    // 5.
    view_mode = 0;
    select_view_mode(0);

    // 6.
    if (button_lut_remove != nullptr) {
        button_lut_remove->click();
    }

    // 7.
    sv_controls::set_text(le_photo, QString());
    sv_controls::set_text(le_background, QString());
    sv_controls::set_checked(cb_detect_newcomer, false);

    // 8.
    const std::initializer_list<QWidget*> placement = {button_bg_image, label_shift, label_scale, dial_scale,
        label_offset_y, label_offset_x, button_fit_photo, dial_scale_text, button_offset_up, button_offset_down,
        button_offset_left, button_offset_right};
    for (QWidget* control : placement) {
        if (control != nullptr) {
            control->hide();
        }
    }

    // 9. The saved work of every photo of the folder goes only by a
    // deliberate Yes: No is the default, whatever keys the person was
    // pressing as the question opened.
    if (!photo_folder.isEmpty()) {
        olv::message_box question(QMessageBox::Question,
            QCoreApplication::translate("MainWindow", "Delete all brush files?"),
            QCoreApplication::translate("MainWindow",
                "Sarvelle saves drawn brushes and some other information in files ending with .brush.\nDo you want "
                "to remove all .brush files in \"%1\"?")
                .arg(photo_folder),
            QMessageBox::NoButton, nullptr);
        olv::message_box::prepare(question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (sv_ask_keeping_safe_default(question, QMessageBox::No) == QMessageBox::Yes) {
            for (const QString& path : brush_files_in(photo_folder)) {
                // One that cannot be removed is passed over.
                QFile::remove(path);
            }
        }
    }

    // 10.
    if (black_white_point_optimizer != nullptr) {
        olv::black_white_point_optimizer* levels = black_white_point_optimizer;
        levels->disable_notifier();
        levels->reset_knots();
        levels->set_value_black_manual(0.0f);
        levels->set_value_white_manual(1.0f);
        levels->set_value_black(0.0f);
        levels->set_value_white(1.0f);
        levels->set_value_midrange(0.5f);
        levels->update_value_midrange_by_value();
        levels->enable_notifier();
    }
    update_histogram();

    // 11.
    const int w = image_mask_rotated.width;
    const int h = image_mask_rotated.height;
    rect_crop = QRectF(0.0, 0.0, w, h);
    subject_rect = QRect(QPoint(0, 0), QPoint(w - 1, h - 1));
    rect_crop_user = rect_crop;

    // 12.
    if (tool_group != nullptr) {
        const bool exclusive = tool_group->exclusive();
        tool_group->setExclusive(false);
        for (QAbstractButton* tool : tool_group->buttons()) {
            tool->setChecked(false);
        }
        tool_group->setExclusive(exclusive);
    }
    sv_controls::set_checked(button_highlight_markings, true);

    // 13.
    if (external_view != nullptr) {
        external_view->viewport()->update();
        external_view->fit();
    }
    update();
}
