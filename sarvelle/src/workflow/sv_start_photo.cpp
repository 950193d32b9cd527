#include "workflow/sv_start_photo.h"

#include "window/sv_mainwindow.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_photo_loading.h"
#include "workflow/sv_tell.h"

#include "olv/core/global_storage.h"

#include <QCoreApplication>
#include <QVariant>

#include <iostream>
#include <memory>
#include <new>

namespace {

// The start photo while the window is being built.
struct start_photo_state
{
    QString path;
    // Its failure was written on standard error.
    bool told = false;
    // The pixels of an image of its open could not be had.
    bool out_of_memory = false;
    // The stored last photo before the open, given back when the window
    // starts without the photo.
    QVariant last_photo;
    // The window as it was before the start opened a photo (its controls,
    // background picture and table), put back when it starts without it.
    std::unique_ptr<sv_photo_before> before;
};

start_photo_state& start_photo()
{
    static start_photo_state state;
    return state;
}

const char* const last_photo_key = "settings_file_last_photo";

// The window as it is without a photo: the start photo, its file, its field
// and the stored last photo go; the view follows with the next pass.
void start_without_photo(MainWindow& w)
{
    start_photo_state& start = start_photo();
    if (!start.told) {
        sv_open_failure why = sv_not_enough_memory_to_open();
        sv_tell_not_opened(w, start.path, why, QStringLiteral("ImageNotOpened"));
    }
    // Left as every leave leaves a photo, every buffer sized by it dropped,
    // and the controls the window held before it back: nothing of the photo
    // that did not open is carried into the next.
    if (start.before != nullptr) {
        const QString loss = sv_put_photo_before_back(w, *start.before);
        if (!loss.isEmpty()) {
            qWarning("%s", qUtf8Printable(loss));
        }
    }
    sv_leave_without_photo(w);
    if (!olv::global_bool::get("sv_dont_save_settings", false)) {
        if (start.last_photo.isValid()) {
            w.settings.setValue(QLatin1String(last_photo_key), start.last_photo);
        } else {
            w.settings.remove(QLatin1String(last_photo_key));
        }
    }
}

} // namespace

void sv_open_start_photo(MainWindow& w, const QString& path)
{
    if (path.isEmpty()) {
        return;
    }
    start_photo_state& start = start_photo();
    start.path = path;
    start.told = false;
    start.out_of_memory = false;
    start.last_photo = w.settings.value(QLatin1String(last_photo_key));
    sv_start_keeps_window(w);
    try {
        w.load_photo(path, true, true, true, true);
    } catch (const std::bad_alloc&) {
        start.out_of_memory = true;
    }
    if (start.out_of_memory) {
        start_without_photo(w);
    }
}

void sv_start_first_pass(MainWindow& w)
{
    start_photo_state& start = start_photo();
    // Told as not opened (a step after its decoding failed): it is not shown
    // either.
    if (start.told && !start.path.isEmpty() && w.photo_file.path == start.path) {
        start_without_photo(w);
    }
    try {
        w.update_images(nullptr, false);
    } catch (const std::bad_alloc&) {
        if (!w.image_input) {
            throw;
        }
        if (start.path.isEmpty()) {
            // The last photo of the stored settings, opened again: its first
            // pass is part of its open too, and the next start does not open
            // it again.
            start.path = w.photo_file.path;
            start.last_photo = QVariant();
        }
        start.out_of_memory = true;
    }
    if (start.out_of_memory && w.image_input) {
        start_without_photo(w);
        w.update_images(nullptr, false);
    }
    start = start_photo_state();
}

void sv_start_keeps_window(MainWindow& w)
{
    start_photo().before = std::make_unique<sv_photo_before>(w);
}

bool sv_note_start_photo_out_of_memory()
{
    start_photo_state& start = start_photo();
    if (start.path.isEmpty()) {
        return false;
    }
    start.out_of_memory = true;
    return true;
}

bool sv_tell_start_photo_failure(const sv_failure& failure)
{
    start_photo_state& start = start_photo();
    if (start.path.isEmpty() || failure.details.value(QStringLiteral("Path")).toString() != start.path ||
        (failure.notice != QLatin1String("ImageNotOpened") && failure.notice != QLatin1String("ImageRefused"))) {
        return false;
    }
    // Through the standard stream: the application log keeps the line too.
    std::cerr << "sarvelle: " << qUtf8Printable(start.path) << ": "
              << qUtf8Printable(QString(failure.text).replace(QLatin1Char('\n'), QLatin1Char(' ')))
              << " The window starts without it." << std::endl;
    start.told = true;
    return true;
}
