// Writing the control values to the settings store.

#include "window/sv_mainwindow.h"
#include "window/sv_settings_guard.h"

#include "olv/core/global_storage.h"

bool sv_settings_saving_allowed(bool startup_finished)
{
    // This switch outranks a finished start-up: while it is set, save_settings returns before any
    // key is written, so the stored values stay.
    if (olv::global_bool::get("sv_dont_save_settings", false)) {
        return false;
    }
    return startup_finished;
}

void MainWindow::save_settings()
{
    if (!sv_settings_saving_allowed(startup_finished)) {
        return;
    }
    save_settings_keys();
}
