// AI mask and shadow requests of the current photo.

#include "workflow/sv_ai_requests.h"

#include "compute/sv_bounds.h"
#include "window/sv_mainwindow.h"
#include "window/sv_settings_table.h"
#include "workflow/scope_exit.h"
#include "workflow/sv_auto_save_after_open.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_damaged_brush.h"
#include "workflow/sv_damaged_photo.h"
#include "workflow/sv_folder_listing.h"
#include "workflow/sv_photo_leave.h"
#include "workflow/sv_photo_loading.h"
#include "workflow/sv_tell.h"

#include "olv/core/image_threaded_process.h"
#include "olv/core/out_of_memory.h"

#include "ml/direct_ml_protocol.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <any>
#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <new>
#include <utility>
#include <vector>

using mask_image = olv::image_unified<olv::image_simple<1, unsigned char>>;

void sv_invert_mask(mask_image& mask)
{
    if (mask.data == nullptr || mask.width <= 0 || mask.height <= 0) {
        return;
    }
    const std::ptrdiff_t stride = mask.width;
    olv::image_threaded_process<olv::image_simple<1, unsigned char>, 0>(
        mask, QRect(0, 0, mask.width, mask.height),
        [stride](mask_image& target, QRect band) {
            for (int y = band.top(); y <= band.bottom(); ++y) {
                unsigned char* row = target.data + static_cast<std::ptrdiff_t>(y) * stride;
                for (int x = band.left(); x <= band.right(); ++x) {
                    row[x] = static_cast<unsigned char>(255 - row[x]);
                }
            }
        },
        false);
}

float sv_ai_progress_percent(int steps_done, int steps_total)
{
    if (steps_total <= 0) {
        return 0.0f;
    }
    return static_cast<float>(steps_done) / static_cast<float>(steps_total) * 100.0f;
}

int sv_ai_progress_value(float percent, bool shadow_possible, bool shadow)
{
    if (shadow) {
        return static_cast<int>(percent * 0.5f + 50.0f);
    }
    return static_cast<int>(shadow_possible ? percent / 2.0f : percent);
}

namespace {

const char* const calc_ai_mask_signature = "void MainWindow::calc_ai_mask(const std::function<void()>&, bool)";

// The service cannot be reached: not running, still starting, another
// user's, or its connection went while a photo waited for its answer.
bool counts_as_unreachable(const QString& detail)
{
    return direct_ml_protocol::user_message::says_unreachable(detail) ||
           detail == direct_ml_protocol::user_message::connection_lost();
}

// What one AI task of a request does with its handle's signals.
struct task_handlers
{
    // The title of the boxes ("Error while getting AI mask"); their text is
    // the title, ": " and the detail.
    QString title;
    // Runs on finished(true) while the handle exists.
    std::function<void(olv::ml_task_handle& handle)> finished;
    // Answers true when the failure is taken care of without a box and
    // without ending the wait (the task still reports finished).
    std::function<bool(olv::ml_task_error error)> quiet_failure;
    // The progress bar's value for a percentage.
    std::function<int(float percent)> bar_value;
    // The AI mask's task: inside a run, its failure is also kept for the
    // run's end.
    bool mask = false;
    // The photo the request is for: the "Path" of its failure's notice.
    QString path;
};

// Connects the handlers to the handle and waits for the task's end,
// processing events (it sleeps until the next one comes) until the task has
// finished or failed. Without a handle, when the handle is destroyed before its end
// and when the limit passes first, the wait ends at once with a box. The
// connections end with the wait; a handle that never answered is cancelled
// and deleted, so that nothing it sends later reaches the request.
// A task that failed for want of memory is told by none of these: true is
// returned, and the request ends as memory (std::bad_alloc) where it began.
// What applying a finished task's answer throws leaves the wait, after its
// connections ended.
bool wait_for_task(MainWindow& window, const QPointer<olv::ml_task_handle>& handle, const task_handlers& handlers,
    qint64 limit_ms)
{
    auto box = [&window, &handlers](const QString& detail) {
        sv_ai_run_record& run = window.busy_state.ai_run;
        if (run.running && handlers.mask) {
            run.mask_failure = detail;
        }
        sv_tell(window, sv_failure_with(handlers.title, handlers.title + QStringLiteral(": ") + detail,
                            QStringLiteral("AIFailed"), handlers.path));
    };
    if (handle.isNull()) {
        qDebug("calc_ai_mask: the ML integration gave no task (%s).", qUtf8Printable(handlers.title));
        if (window.busy_state.ai_run.running) {
            window.busy_state.ai_run.unreachable = QStringLiteral("ML service is not available");
            return false;
        }
        box(QStringLiteral("ML service is not available"));
        return false;
    }

    bool answered = false;
    bool out_of_memory = false;
    // What applying the answer threw (no memory, no thread for a pass): the
    // request fails with it where it began, not in the event dispatch that
    // delivered the answer.
    std::exception_ptr applying_failed;
    std::vector<QMetaObject::Connection> connections;
    connections.push_back(QObject::connect(handle, &olv::ml_task_handle::finished, &window,
        [&answered, &applying_failed, &handlers, handle](bool success) {
            scope_exit end([&answered] { answered = true; });
            if (!handle.isNull()) {
                handle->deleteLater();
            }
            if (success && !handle.isNull()) {
                try {
                    handlers.finished(*handle);
                } catch (...) {
                    applying_failed = std::current_exception();
                }
            }
        }));
    connections.push_back(QObject::connect(handle, &olv::ml_task_handle::failed, &window,
        [&answered, &out_of_memory, &handlers, &box, &window, handle](
            olv::ml_task_error error, const QString& detail) {
            if (handlers.quiet_failure && handlers.quiet_failure(error)) {
                return;
            }
            qDebug("Task failed: '%s' (%d).", detail.toUtf8().constData(), static_cast<int>(error));
            answered = true;
            if (!handle.isNull() && handle->out_of_memory) {
                qWarning("%s: %s (no memory for it).", qUtf8Printable(handlers.title), qUtf8Printable(detail));
                out_of_memory = true;
                return;
            }
            sv_ai_run_record& run = window.busy_state.ai_run;
            if (run.running && counts_as_unreachable(detail)) {
                if (run.unreachable.isEmpty()) {
                    run.unreachable = detail;
                }
                return;
            }
            box(detail);
        }));
    connections.push_back(QObject::connect(handle, &olv::ml_task_handle::progress, &window,
        [&window, &handlers](int steps_done, int steps_total) {
            const float percent = sv_ai_progress_percent(steps_done, steps_total);
            qDebug("ML Task progress: %.1f%% (%d/%d steps completed).", static_cast<double>(percent), steps_done,
                steps_total);
            if (window.progress_ai != nullptr) {
                window.progress_ai->setValue(handlers.bar_value(percent));
            }
        }));

    QElapsedTimer clock;
    clock.start();
    // The answer, the progress and the handle's end arrive as events and wake
    // the wait at once; this timer wakes it when the limit passes.
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    bool gave_up = false;
    bool ended_by_input = false;
    while (!answered) {
        if (window.busy_state.ai_wait_ended()) {
            ended_by_input = true;
            break;
        }
        const qint64 left = limit_ms - clock.elapsed();
        if (handle.isNull() || left < 0) {
            gave_up = true;
            break;
        }
        if (!limit.isActive()) {
            limit.start(static_cast<int>(std::min<qint64>(left + 1, std::numeric_limits<int>::max())));
        }
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    for (const QMetaObject::Connection& connection : connections) {
        QObject::disconnect(connection);
    }
    if (applying_failed) {
        std::rethrow_exception(applying_failed);
    }
    if ((ended_by_input || gave_up) && !handle.isNull()) {
        handle->cancel();
        handle->deleteLater();
    }
    if (ended_by_input) {
        // The user stepped away: no answer is applied and nothing is told.
        qDebug("calc_ai_mask: the wait was ended by an input (%s).", qUtf8Printable(handlers.title));
        return false;
    }
    if (gave_up) {
        qDebug("calc_ai_mask: no answer from the ML service (%s).", qUtf8Printable(handlers.title));
        box(QStringLiteral("no answer from the ML service"));
    }
    return out_of_memory;
}

// The 8-bit result a finished handle holds; null when it holds none.
mask_image* result_mask(std::any& result)
{
    mask_image* mask = std::any_cast<mask_image>(&result);
    if (mask == nullptr || mask->data == nullptr || mask->width <= 0 || mask->height <= 0) {
        return nullptr;
    }
    return mask;
}

void repaint_widgets(QHBoxLayout* layout)
{
    if (layout == nullptr) {
        return;
    }
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget* widget = layout->itemAt(i)->widget()) {
            widget->update();
        }
    }
}


// A photo Calculate All in Folder opened, for the run's end.
struct folder_ai_photo
{
    QString path;
    // Why its brush file was not read whole ("brush file damaged: ...");
    // empty when it was read whole.
    QString damage;
    // Counted as given an AI mask.
    bool given = false;
    // It holds work of the run (an AI mask computed) that its brush file
    // does not hold yet.
    bool unsaved_work = false;
};

folder_ai_photo opened_photo(const MainWindow& w, bool given)
{
    folder_ai_photo photo;
    photo.path = w.photo_file.path;
    photo.damage = w.brush_damage.isEmpty() ? QString() : sv_damaged_brush_reason(w.brush_damage);
    photo.given = given;
    photo.unsaved_work = w.brush_markings_changed;
    return photo;
}

// Names the photo among those left out: the AI mask the run gave it was not
// written into its brush file.
void note_mask_unsaved(MainWindow& w, const folder_ai_photo& photo, const QString& cause)
{
    const QString reason = photo.damage.isEmpty()
        ? QCoreApplication::translate("MainWindow", "AI mask unsaved, as its brush file could not be written: %1")
              .arg(cause)
        : QCoreApplication::translate("MainWindow", "AI mask unsaved, as its damaged brush file was not rewritten");
    sv_note_left_out(w, photo.path, reason);
}

// After the leave of photo, from what that leave's brush write recorded:
// files a damaged brush file by what became of it, and names the photo
// among those left out when the AI mask it was given could not be written.
// True when the photo, counted as given an AI mask, no longer is.
bool account_for_left_photo(MainWindow& w, const folder_ai_photo& photo, sv_damaged_brushes& damaged)
{
    const QString name = QFileInfo(photo.path).fileName();
    const bool failed = !w.brush_save_failure.isEmpty();
    if (!photo.damage.isEmpty()) {
        const QString entry = QStringLiteral("%1 (%2)").arg(name, photo.damage);
        if (!w.brush_kept_aside.isEmpty()) {
            damaged.kept_aside.append(entry);
        } else if (w.brush_save_obstacle == sv_brush_obstacle::no_aside_name) {
            damaged.no_aside_name.append(entry);
        } else if (failed) {
            damaged.not_written.append(QStringLiteral("%1 (%2; %3)").arg(name, photo.damage, w.brush_save_failure));
        } else {
            damaged.left_as_they_were.append(entry);
        }
    }
    if (!photo.given || !photo.unsaved_work || !failed) {
        return false;
    }
    note_mask_unsaved(w, photo, w.brush_save_failure);
    return true;
}

// The photo the run ends on, still open: its brush file is written when it
// is left, and that leave tells a write that fails. A damaged file is told
// as that write will find it: left as it was with nothing new to write
// (as save_brush leaves it), not rewritten when no spare name is left,
// else kept aside at its rewrite. True when the photo, counted as given an
// AI mask, no longer is.
bool account_for_photo_left_open(MainWindow& w, const folder_ai_photo& photo, sv_damaged_brushes& damaged)
{
    if (photo.damage.isEmpty()) {
        return false;
    }
    const QString entry = QStringLiteral("%1 (%2)").arg(QFileInfo(photo.path).fileName(), photo.damage);
    if (!w.brush_markings_changed && !w.controls_changed) {
        damaged.left_as_they_were.append(entry);
    } else if (sv_brush_file::damaged_path_for(sv_brush_file::path_for(photo.path)).isEmpty()) {
        damaged.no_aside_name.append(entry);
        if (photo.given && photo.unsaved_work) {
            note_mask_unsaved(w, photo, QString());
            return true;
        }
    } else {
        damaged.kept_aside.append(entry);
    }
    return false;
}

} // namespace

void MainWindow::calc_ai_mask(const std::function<void()>& done, bool force)
{
    // 1.
    trace_line()
        .add("__PRETTY_FUNCTION__", calc_ai_mask_signature)
        .add("!!aimask", true)
        .add("!!image_input", static_cast<bool>(image_input))
        .add("force", force);
    scope_trace trace(calc_ai_mask_signature);
    scope_exit reset_state([this] {
        ai_state[0] = 0;
        if (thumbnail_area != nullptr) {
            thumbnail_area->update();
            if (QWidget* strip = thumbnail_area->widget()) {
                strip->update();
            }
        }
    });

    // 2.
    if (!image_input) {
        if (done) {
            done();
        }
        return;
    }

    // 3.
    if (busy_state.ai_request_running() || !startup_finished) {
        return;
    }
    // The request waits for its answers and applies them to this photo.
    const sv_transition_guard transition(*this, sv_busy_kind::ai_wait);
    // The wait lasts seconds: the views show the photo the answers are for,
    // with the masks it has, and follow what happens meanwhile (a view
    // chosen, a stroke, the answer), also inside a step that holds its
    // passes back until its end. A load asks for the mask before it has
    // shown its photo: it is shown (and fitted) now, so that strokes drawn
    // during the wait land where they appear.
    const bool suspended = updates_suspended;
    updates_suspended = false;
    const scope_exit resume_suspension([this, suspended] { updates_suspended = suspended; });
    if (busy_state.view_behind()) {
        update_images(nullptr, false);
        fit_view_when_sizes_change(true);
    }

    // 4.
    olv::step_timer timer("calc_ai_mask", true);
    const bool shadow_possible = ml_integration.generate_shadow_mask_available();
    scope_exit call_done(done ? done : std::function<void()>());

    // The photo the answers belong to: one for another photo, or of another
    // size, is dropped.
    const file_state photo = photo_file;
    auto same_photo = [this, photo] {
        return photo_file.path == photo.path && photo_file.last_modified == photo.last_modified;
    };
    auto photo_text = [this] { return le_photo != nullptr ? le_photo->text() : QString(); };

    // The task time limit; a value that is no number or out of its range
    // counts as the default.
    ml_integration.set_task_time_limit(sv_setting_value(settings, "ai_request_timeout_s").toInt());
    const qint64 wait_limit_ms = static_cast<qint64>(ml_integration.task_time_limit()) * 1000 +
                                 static_cast<qint64>(ai_answer_grace.count());

    // 5. The AI mask.
    if (!ai_mask_ready || force) {
        ++ai_mask_requests;
        busy_state.set_ai_request_running(true);
        scope_exit clear_busy([this] { busy_state.set_ai_request_running(false); });

        const bool hd_mode = ml_integration.hd_background_removal_available() &&
                             settings.value(QStringLiteral("use_hd_mode_for_bgr_when_available"), true).toBool();
        const QSize photo_size(image_input.width(), image_input.height());
        // The request takes a copy of the photo: one that finds no memory
        // ends the request as memory, never as a request without a picture.
        olv::image_unified<olv::image_freeimage> request_photo = image_input;
        if (!request_photo) {
            throw std::bad_alloc();
        }
        const QPointer<olv::ml_task_handle> handle =
            ml_integration.get_background_mask(std::move(request_photo), hd_mode);

        ai_state[0] = 2;
        if (progress_ai != nullptr) {
            progress_ai->setValue(0);
        }
        repaint_widgets(thumbnail_layout);

        task_handlers handlers;
        handlers.title = QStringLiteral("Error while getting AI mask");
        handlers.mask = true;
        handlers.path = photo.path;
        handlers.bar_value = [shadow_possible](float percent) {
            return sv_ai_progress_value(percent, shadow_possible, false);
        };
        handlers.finished = [&](olv::ml_task_handle& finished) {
            std::any result = finished.get_result();
            mask_image* mask = result_mask(result);
            if (!same_photo() || mask == nullptr || QSize(mask->width, mask->height) != photo_size ||
                photo_size != QSize(image_input.width(), image_input.height())) {
                qDebug("calc_ai_mask: the AI mask for '%s' (%dx%d) is dropped: the current photo is '%s' (%dx%d).",
                    qUtf8Printable(photo.path), mask != nullptr ? mask->width : 0, mask != nullptr ? mask->height : 0,
                    qUtf8Printable(photo_file.path), image_input.width(), image_input.height());
                return;
            }

            show_ai_progress = false;
            scope_exit show_progress([this] { show_ai_progress = true; });
            image_mask_ai = std::move(*mask);
            timer.add_step("get ai mask");
            update_histogram();
            timer.add_step("update_histogram");
            update_image_mask_combined_rotated();
            timer.add_step("update_image_mask_combined_rotated");
            trace_line()
                .literal("AI Mask Task gave ")
                .add("image_ai_mask_original.size()", QSize(image_mask_ai.width, image_mask_ai.height))
                .add("MainWindow::instance->le_open_file_input->text()", photo_text());
            const QRectF mask_rect(0.0, 0.0, image_mask_ai.width, image_mask_ai.height);
            if (view_mode == 1 && graphics_view != nullptr && graphics_view->sceneRect() != mask_rect) {
                set_main_scene_rect(mask_rect);
            }
            brush_markings_changed = true;
            update_images(nullptr, false);
            timer.add_step("update_images");
        };
        if (wait_for_task(*this, handle, handlers, wait_limit_ms)) {
            throw std::bad_alloc();
        }
        timer.add_step("calculate AI mask");
    }

    // 6.
    QApplication::processEvents();

    // 7. The AI shadow, unless an input ended the wait.
    if (shadow_possible && (force || !ai_shadow_ready) && !busy_state.ai_wait_ended()) {
        const int w = image_input_rotated.width();
        const int h = image_input_rotated.height();
        olv::image_unified<olv::image_crossbreed> image_for_ai(w, h, false);

        {
            olv::step_timer inner("calculating input image for AI shadow", true);
            auto block = std::make_unique<update_images_parameters>();
            block->rect = QRect();
            block->main_window = instance != nullptr ? instance : this;
            if (image_input_rotated && image_input_rotated.bytes_per_pixel() == 4) {
                block->image_input_rotated = image_input_rotated.to_image_access_argb32();
            }
            block->image_mask_rotated = &image_mask_rotated;
            block->image_mask_stain = &image_mask_stain;
            block->image_mask_optimized = &image_mask_optimized;
            block->image_mask_brush = &image_mask_brush;
            block->image_mask_polygon = &image_mask_polygon;
            block->image_ai_shadow = nullptr;
            block->image_result = &image_for_ai;
            block->rect_crop = QRectF(std::round(rect_crop.x()), std::round(rect_crop.y()),
                std::round(rect_crop.width()), std::round(rect_crop.height()));
            block->use_view_options = false;
            block->mode = 3;
            show_ai_progress = false;
            scope_exit show_progress([this] { show_ai_progress = true; });
            update_images(std::move(block), false);
        }

        const QSize shadow_size(w, h);
        // The shadow is ordered around this photo's subject box, found now.
        const QRect box = subject_box();
        const QPointer<olv::ml_task_handle> handle =
            ml_integration.generate_shadow_mask(image_from_qimage(image_for_ai), box);
        trace_line()
            .literal("AI Shadow Task given ")
            .add("image_for_ai.size()", image_for_ai.size())
            .add("MainWindow::instance->le_open_file_input->text()", photo_text())
            .add("rect_border", box);

        ai_state[1] = 2;
        scope_exit reset_shadow_state([this] { ai_state[1] = 0; });
        if (progress_ai != nullptr) {
            progress_ai->setValue(50);
        }
        repaint_widgets(thumbnail_layout);

        task_handlers handlers;
        handlers.title = QStringLiteral("Error while getting AI shadow");
        handlers.path = photo.path;
        handlers.bar_value = [](float percent) { return sv_ai_progress_value(percent, true, true); };
        // The configured process cannot make shadows: the bar is full.
        handlers.quiet_failure = [this](olv::ml_task_error error) {
            if (error != olv::process_unsupported) {
                return false;
            }
            if (progress_ai != nullptr) {
                progress_ai->setValue(100);
            }
            return true;
        };
        handlers.finished = [&](olv::ml_task_handle& finished) {
            std::any result = finished.get_result();
            mask_image* shadow = result_mask(result);
            if (!same_photo() || shadow == nullptr || QSize(shadow->width, shadow->height) != shadow_size ||
                shadow_size != QSize(image_input_rotated.width(), image_input_rotated.height())) {
                qDebug("calc_ai_mask: the AI shadow for '%s' (%dx%d) is dropped: the current photo is '%s' (%dx%d).",
                    qUtf8Printable(photo.path), shadow != nullptr ? shadow->width : 0,
                    shadow != nullptr ? shadow->height : 0, qUtf8Printable(photo_file.path),
                    image_input_rotated.width(), image_input_rotated.height());
                return;
            }

            image_ai_shadow = std::move(*shadow);
            sv_invert_mask(image_ai_shadow);
            rotation_total_angle = sv_bounds::rotation_angle(*this);
            brush_markings_changed = true;
            timer.add_step("get ai shadow");
            update_histogram();
            timer.add_step("update_histogram");
            update_image_mask_combined_rotated();
            timer.add_step("update_image_mask_combined_rotated");
            trace_line()
                .literal("AI Shadow Task gave ")
                .add("image_ai_shadow_original.size()", QSize(image_ai_shadow.width, image_ai_shadow.height))
                .add("MainWindow::instance->le_open_file_input->text()", photo_text());
            update_images(nullptr, false);
            timer.add_step("update_images");
        };
        if (wait_for_task(*this, handle, handlers, wait_limit_ms)) {
            throw std::bad_alloc();
        }
        timer.add_step("calculate AI shadow");
    }

    // 8. done runs, the timer reports, the thumbnail state is reset and the
    // trace closes, in this order (the guards end in reverse order).
}

sv_ai_run::sv_ai_run(MainWindow& window)
    : record_(window.busy_state.ai_run), was_running_(record_.running)
{
    record_.running = true;
}

sv_ai_run::~sv_ai_run()
{
    record_.running = was_running_;
    if (!was_running_) {
        record_.unreachable.clear();
        record_.mask_failure.clear();
    }
}

QString sv_ai_unreachable_kept(const MainWindow& window)
{
    return window.busy_state.ai_run.unreachable;
}

QString sv_ai_mask_failed_reason(const QString& detail)
{
    return QCoreApplication::translate("MainWindow", "AI mask request failed: %1").arg(detail);
}

void sv_tell_ai_run_stopped(
    MainWindow& window, const QString& detail, const QString& run, const QString& left_text, int left, int total)
{
    const QString title = QStringLiteral("Error while getting AI mask");
    sv_failure told;
    told.title = title;
    told.text = title + QStringLiteral(": ") + detail + QStringLiteral("\n\n") +
                QStringLiteral("%1 stopped: %2 of %3 photos %4.").arg(run).arg(left).arg(total).arg(left_text);
    told.notice = QStringLiteral("AIUnreachable");
    told.details = QVariantMap{{QStringLiteral("Left"), left}, {QStringLiteral("Total"), total}};
    told.ends_run = true;
    sv_tell(window, told);
}

namespace {

// Calculate All in Folder has ended: its buttons and the automatic AI masks
// are back.
void end_folder_ai_run(MainWindow& w)
{
    if (w.button_calculate_mask != nullptr) {
        w.button_calculate_mask->setEnabled(true);
    }
    if (w.button_calculate_all != nullptr) {
        w.button_calculate_all->setEnabled(true);
    }
    sv_controls::set_label(w.button_calculate_all, MainWindow::tr("Calculate All in Folder"));
    w.auto_ai_request_enabled = true;
}

} // namespace

void MainWindow::process_folder_ai()
try {
    // 1. A run that cannot start says why.
    const QString current = current_photo().path;
    const QString run_title = QStringLiteral("Calculate All in Folder");
    if (current.isEmpty()) {
        sv_tell_run_not_started(*this, run_title, sv_run_without_photo_text());
        return;
    }
    if (!sv_run_folder_readable(photo_folder)) {
        sv_tell_run_not_started(*this, run_title, sv_run_without_folder_text(photo_folder));
        return;
    }
    const int last_slash = current.lastIndexOf(QLatin1Char('/'));
    const bool current_hidden = sv_is_hidden_tail(current, last_slash);

    // 2. to 4.
    const sv_transition_guard transition(*this, sv_busy_kind::folder_run);
    if (saving_dialog != nullptr) {
        saving_dialog->cancelled = false;
    }
    // The photo the person is on is left first while the person is there:
    // unsaved work of theirs that cannot be written is asked about, and Stay
    // keeps the photo and starts no run. The run's own leaves are unattended.
    if (!sv_write_brush_before_leaving(*this)) {
        return;
    }
    const QStringList listing = sv_list_images(photo_folder, true);
    auto_ai_request_enabled = false;

    // 5. The run ends at the first failure that says the AI service cannot
    // be reached, with one box for the run.
    QStringList photos;
    for (const QString& entry : listing) {
        if (current_hidden || !sv_is_hidden_tail(entry, last_slash)) {
            photos.append(entry);
        }
    }
    // No box waits for a person during the run: a photo that cannot be
    // opened is passed over and named once at the end.
    const sv_unattended_run unattended(*this, true);
    run_account.left_out.clear();
    // The photos it cannot name are left out and counted all the same.
    const int unnamable = sv_account_unnamable_photos(*this, photo_folder);
    const sv_ai_run ai_run(*this);
    // The photos given an AI mask that is in their brush file, or in the
    // window for the photo the run ends on.
    int handled = 0;
    bool stopped = false;
    // The photos whose brush file was not read whole: their AI results are
    // computed again, and the run's end names them by what became of the
    // file at their leave.
    sv_damaged_brushes damaged;
    // The photo open now, from its load to its leave: what its leave must
    // keep of the run's work.
    folder_ai_photo open;
    // The run stopped for want of memory at photos[index]: told, and that
    // photo and every one after it named.
    const auto stopped_for_memory = [this, &photos, &run_title](int index) {
        const QString path = QFileInfo(photos.at(index)).absoluteFilePath();
        const bool shown = photo_file.path == path && image_input_rotated.width() > 0;
        sv_tell_beyond_memory(*this, run_title);
        sv_note_left_out(*this, path,
            shown ? tr("not enough memory for a picture of %1 x %2 pixels")
                        .arg(image_input_rotated.width())
                        .arg(image_input_rotated.height())
                  : tr("not enough memory to open it"));
        for (int later = index + 1; later < photos.size(); ++later) {
            sv_note_left_out(*this, photos.at(later), tr("not tried: the run stopped for lack of memory"));
        }
    };
    for (int index = 0; index < photos.size(); ++index) {
        // Memory that the work on a photo could not have (a thread that
        // could not start included) stops the run there: the photo is named
        // with it, and the photos after it as not tried. So does any other
        // failure, named with its text.
        bool out_of_memory = false;
        QString failed;
        try {
            // Unattended: a brush file that cannot be written is a log line and
            // a notice, and the run goes on. What the leave did is read from a
            // record emptied first, so that a leave that writes nothing is not
            // taken for the one before.
            brush_save_failure.clear();
            brush_save_obstacle = sv_brush_obstacle::none;
            brush_kept_aside.clear();
            sv_write_brush_before_leaving(*this);
            if (!open.path.isEmpty()) {
                handled -= account_for_left_photo(*this, open, damaged) ? 1 : 0;
                open = folder_ai_photo();
            }
            const QString path = QFileInfo(photos.at(index)).absoluteFilePath();
            load_photo(path, true, true, true, true);
            // Saving right after loading is part of the run's work on the
            // photo, once it is whole.
            sv_run_asked_auto_save(*this);
            // Not opened: told and noted already. Damaged: neither an AI mask nor
            // a cut-out for a picture nobody checked (told at its load); named at
            // the run's end.
            if (photo_file.path == path && sv_unattended_leaves_damaged_photo(*this, false)) {
                open = opened_photo(*this, false);
            } else if (photo_file.path == path) {
                busy_state.ai_run.mask_failure.clear();
                calc_ai_mask([] {}, false);
                QApplication::processEvents();
                const QString unreachable = sv_ai_unreachable_kept(*this);
                if (!unreachable.isEmpty()) {
                    stopped = true;
                    sv_tell_ai_run_stopped(*this, unreachable, run_title,
                        QStringLiteral("were left without an AI mask"), photos.size() - index,
                        photos.size() + unnamable);
                    break;
                }
                const QString failure = busy_state.ai_run.mask_failure;
                if (!failure.isEmpty()) {
                    sv_note_left_out(*this, path, sv_ai_mask_failed_reason(failure));
                } else {
                    ++handled;
                }
                open = opened_photo(*this, failure.isEmpty());
            }
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            out_of_memory = olv::is_memory_exception(error);
            failed = out_of_memory ? QString() : sv_exception_text(error);
        }
        if (out_of_memory) {
            stopped_for_memory(index);
            break;
        }
        if (!failed.isEmpty()) {
            qCritical("Calculate All in Folder stopped: %s", qUtf8Printable(failed));
            sv_note_left_out(*this, photos.at(index), tr("the run stopped here: %1").arg(failed));
            for (int later = index + 1; later < photos.size(); ++later) {
                sv_note_left_out(*this, photos.at(later), tr("not tried: the run stopped"));
            }
            break;
        }
        // Abort and Cancel end the run after any photo, passed over or not.
        if (ai_state[2] != 0 || (saving_dialog != nullptr && saving_dialog->cancelled)) {
            break;
        }
    }
    // The photo the run ends on keeps its brush file until it is left, and
    // is told as that leave will find it.
    if (!open.path.isEmpty() && photo_file.path == open.path) {
        handled -= account_for_photo_left_open(*this, open, damaged) ? 1 : 0;
    }
    if (!stopped) {
        sv_tell_run_end(*this, run_title, tr("given an AI mask"), handled,
            handled + run_account.left_out.size(), damaged);
    }
    run_account.left_out.clear();

    // 6.
    end_folder_ai_run(*this);
} catch (...) {
    // What stops the run outside its photos' work (its listing, its end)
    // ends it there, told as its one word: a run's end that says why.
    const std::exception_ptr error = std::current_exception();
    const QString run_title = tr("Calculate All in Folder");
    run_account.left_out.clear();
    end_folder_ai_run(*this);
    sv_tell_run_not_started(*this, run_title,
        olv::is_memory_exception(error)
            ? tr("%1 stopped: the memory it needed could not be had.\nClose other programs or work with smaller "
                 "photos, and try again.")
                  .arg(run_title)
            : tr("%1 stopped: %2").arg(run_title, sv_exception_text(error)));
}
