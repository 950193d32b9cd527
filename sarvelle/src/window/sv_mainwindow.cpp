#include "window/sv_mainwindow.h"
#include "window/sv_settings_table.h"

#include "window/sv_ml_connection.h"
#include "window/sv_start_seams.h"
#include "window/sv_startup_rules.h"
#include "workflow/sv_start_photo.h"

#include "account/application_information_box.h"
#include "olv/app/application_log.h"
#include "olv/core/global_storage.h"
#include "olv/widgets/button_dark.h"
#include "olv/widgets/qt_layout.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <QPointer>
#include <QVariant>

#include <cstdio>
#include <cstdlib>
#include <iostream>

MainWindow* MainWindow::instance = nullptr;
std::function<void(MainWindow&)> MainWindow::construction_hook;

namespace {

const char* const central_style_sheet =
    "background-color:rgb(47,47,47);color:rgb(184,196,191);border-color:rgb(99,99,99);font-size:12px;";

// The window that the log console's "multithreading" command acts on: the
// most recently built one, null once it is gone. The log outlives every
// window and keeps the first handler registered under a name, so the
// handler looks the window up when it runs instead of holding on to one.
QPointer<MainWindow>& multithreading_window()
{
    static QPointer<MainWindow> window;
    return window;
}

// The console command "multithreading": one worker thread for the
// band-parallel processing, or back to the pools' own choice. The lines go
// through std::cout so that they reach the application log too.
void switch_multithreading()
{
    MainWindow* window = multithreading_window().data();
    if (window == nullptr) {
        return;
    }
    window->toggle_multithreading();
}

void add_application_font(const QString& resource)
{
    // A missing resource adds nothing; the application font then falls back.
    if (QFile::exists(resource)) {
        QFontDatabase::addApplicationFont(resource);
    }
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : myolv::main_window(parent, Qt::WindowFlags())
{
    connect_busy_timers();
    olv::button_dark::enable_padding = false;
    if (olv::application_log* log = olv::application_log::instance()) {
        log->install_shortcuts(this);
        multithreading_window() = this;
        log->register_command(QStringLiteral("multithreading"), [](const QString&) { switch_multithreading(); }, 0);
    }

    add_application_font(QStringLiteral(":/images/FreeSans.ttf"));
    add_application_font(QStringLiteral(":/images/FreeSansBold.ttf"));
    QApplication::setFont(QFont(QStringLiteral("FreeSans"), 12));

    if (sv_remote_mode_requested(sv_start_arguments())) {
        enable_remote_mode(sv_ipc_server_name());
        if (!ipc_server.is_listening()) {
            report_remote_start_failure();
            // A failed start is not a success: the process ends here, without
            // running the window's destructor.
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(1);
        }
    }

    instance = this;
    sv_route_out_of_memory_reports();
    sv_route_escaped_exceptions();

    QScreen* screen = QGuiApplication::primaryScreen();
    const sv_window_geometry geometry =
        sv_initial_geometry(screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1920, 1080));
    resize(geometry.size);
    setMinimumSize(geometry.minimum);
    if (geometry.move_to_corner) {
        move(10, 10);
    }

    auto* central = new QWidget(this);
    central->setStyleSheet(QString::fromLatin1(central_style_sheet));
    central_layout = new olv::qt::layout(1, false);
    central->setLayout(central_layout);
    setCentralWidget(central);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/KZ.ico")));

    save_folder = settings
                      .value(QStringLiteral("path_save"),
                          settings.value(QStringLiteral("photo_path"),
                              QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)))
                      .toString();

    saving_dialog = new sv_dialog_saving(this);
    saving_dialog->setWindowModality(Qt::ApplicationModal);

    connect(&newcomer_watcher, &QFileSystemWatcher::directoryChanged, this, &MainWindow::newcomer_detector);

    display_profile = display_profile_helper.get_primary_display_profile();

    ml_integration.init(sv_ml_connection_string(settings), 1);
    ml_integration.set_task_time_limit(sv_setting_value(settings, "ai_request_timeout_s").toInt());
    connect(&ml_integration, &olv::ml_integration::status_changed, this,
        [](olv::ml_integration::integration_status status) {
            qDebug("ML Integration status chaged to: %d.", static_cast<int>(status));
        });

    add_top_bar();
    add_main_view();
    add_thumbnail_strip();
    add_external_view();

    zoom_changed = [this] { update_zoom_display(); };
    if (graphics_view != nullptr) {
        graphics_view->zoom_changed = zoom_changed;
    }

    add_navigation_cell(side_panel_layout);
    add_photo_cell(side_panel_layout);
    add_mask_cell(side_panel_layout);
    add_background_cell(side_panel_layout);
    add_modifications_cell(side_panel_layout);
    add_theme_cell(side_panel_layout);
    add_save_cell(side_panel_layout);
    side_panel_layout->addStretch(1);

    add_shortcuts();
    connect(&colorpicker, &olv::colorpicker::picked, this, &MainWindow::on_color_picked);
    // Ctrl+Shift+G in every window of the program, without extra lines.
    olv::application_information_box::install(this, {});

    file_open_timer.start -= std::chrono::seconds(100);

    restore_settings();
    if (construction_hook) {
        construction_hook(*this);
    }
    restore_themes();

    const sv_start_files files = sv_command_line_files(sv_start_arguments());
    sv_open_start_photo(*this, files.photo);
    if (!files.mask.isEmpty()) {
        load_mask(files.mask, true, true, true, true);
    }

    if (black_white_point_optimizer != nullptr) {
        black_white_point_optimizer->update_value_midrange_by_value();
    }
    refresh_detect_newcomer_list();
    app_nap_manager.start_user(QCoreApplication::applicationName());

    if (settings.contains(QStringLiteral("window_geometry"))) {
        // A value that restoreGeometry refuses leaves the geometry as it is.
        restoreGeometry(settings.value(QStringLiteral("window_geometry")).toByteArray());
    }

    if (ipc_server.is_listening()) {
        start_remote_queue();
    }

    startup_finished = true;

    auto* half_second = new QTimer(this);
    connect(half_second, &QTimer::timeout, this, &MainWindow::qtimer_every_half_second);
    half_second->start(500);

    QTimer::singleShot(1, Qt::PreciseTimer, this, [this] { scroll_to_current_thumbnail(); });
    start_view_steps();

    brush_markings_changed = false;
    controls_changed = false;
    updates_suspended = false;
    sv_start_first_pass(*this);
}

MainWindow::~MainWindow()
{
    // What the last brush write has to tell goes to the log: no box opens
    // over a window that is going.
    closing_down = true;
    if (display_profile != nullptr) {
        cmsCloseProfile(display_profile);
        display_profile = nullptr;
    }
    ml_integration.stop();
    // The close wrote it already (or the user chose to close without it).
    if (!olv::global_bool::get("in_remote_mode", false) && !brush_written_at_close) {
        save_brush(false, QString(), true);
    }
    save_settings();
    if (external_view != nullptr) {
        external_view->deleteLater();
    }
    // Nothing may reach this window through the pointer once it is gone: the
    // external view and its scene outlive this body (deferred delete, then
    // the members), and their timers and paints must find no window; nor may
    // the child widgets ending after this or reports of missing memory.
    if (instance == this) {
        instance = nullptr;
    }
}

void MainWindow::register_metatypes()
{
    olv::ml_integration::register_metatypes();
}

std::vector<buffered_image> MainWindow::reserved_cache(std::size_t entries)
{
    std::vector<buffered_image> cache;
    cache.reserve(entries);
    return cache;
}
