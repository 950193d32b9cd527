// The settings button's handler and the log console's "multithreading"
// command.

#include "window/sv_mainwindow.h"

#include <iostream>

#include "window/sv_dialog_placement.h"
#include "window/sv_dialog_settings.h"
#include "window/sv_settings_table.h"

#include "olv/app/language.h"
#include "olv/core/global_storage.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdio>
#include <memory>
#include <optional>

void MainWindow::open_settings_dialog()
{
    std::unique_ptr<sv_dialog_settings> dialog = std::make_unique<sv_dialog_settings>(this);

    // Centred on the window when the screen's available area holds it.
    if (const QScreen* on = screen()) {
        if (const std::optional<QRect> moved = centred_on(geometry(), dialog->geometry(), on->availableGeometry())) {
            dialog->setGeometry(*moved);
        }
    }

    const QString language = olv::get_language_suffix(QStringLiteral("lang"));
    // The dialog (and the language question after it) runs its own event
    // loop: newcomers, remote commands and file-open events wait for it.
    const sv_transition_guard open(*this, sv_busy_kind::dialog);
    dialog->exec();

    // Whether accepted or closed, the stored values apply from here on. A
    // stored count below 1 (an empty field stores 0) means the machine's
    // thread count: the band runners divide by it.
    olv::global_int::set("custom_core_count", sv_stored_core_count(settings));

    if (graphics_view != nullptr) {
        graphics_view->init_background();
    }

    const QString profile = settings.value(QStringLiteral("d50_fallback_profile"), QStringLiteral("srgb")).toString();
    if (profile == QLatin1String("srgb")) {
        olv::image_freeimage::non_d50_profile_fallback = 0;
    } else if (profile == QLatin1String("adobe")) {
        olv::image_freeimage::non_d50_profile_fallback = 1;
    }

    // The external view shows the same unconverted images as the main view.
    external_color_managed = false;
    for (scene_image* item : {scene_image_main, scene_image_external}) {
        if (item != nullptr) {
            item->external = false;
        }
    }

    if (olv::ask_for_application_restart_if_language_changed(this, language)) {
        return;
    }

    set_output_filename();
    update_images(nullptr, false);
    image_buffer_budget = sv_image_buffer_budget(sv_setting_value(settings, "settings_images_buffer").toLongLong());
}

void MainWindow::toggle_multithreading()
{
    multithreading = !multithreading;
    if (!multithreading) {
        olv::global_int::set("custom_core_count", 1);
        std::cout << "Multithreading mode has been disabled.\n";
    } else {
        olv::global_int::erase("custom_core_count");
        std::cout << "Multithreading mode has been enabled.\n";
    }
    // Through std::cout, so that the lines reach the application log too.
    std::cout.flush();
}
