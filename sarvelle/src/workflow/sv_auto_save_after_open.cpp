/*
 * Notes the photo just opened in w.auto_save_asked and saves it once, either from the callback
 * given to sv_when_photo_whole or from sv_run_asked_auto_save, whichever takes the note first.
 */
#include "workflow/sv_auto_save_after_open.h"

#include "window/sv_mainwindow.h"
#include "workflow/sv_photo_opening.h"

#include <QVariant>

#include <cstdint>

namespace {

bool saves_after_loading(const MainWindow& w)
{
    return w.settings.value(QStringLiteral("auto_save_only_when_loading"), false).toBool();
}

} // namespace

bool sv_ask_auto_save_after_open(MainWindow& w)
{
    if (!saves_after_loading(w) || !w.image_input) {
        return false;
    }
    const std::uint64_t photo = w.photo_counter;
    w.auto_save_asked = photo;
    sv_when_photo_whole(w, photo, [&w, photo] {
        // Not once the run that opened the photo has saved it.
        if (w.auto_save_asked != photo) {
            return;
        }
        // Set to 0, which means that no save is asked, before auto_save, so the note is used once.
        w.auto_save_asked = 0;
        w.auto_save();
    });
    return true;
}

void sv_run_asked_auto_save(MainWindow& w)
{
    const std::uint64_t asked = w.auto_save_asked;
    if (asked == 0 || asked != w.photo_counter) {
        return;
    }
    w.auto_save_asked = 0;
    w.auto_save();
}
