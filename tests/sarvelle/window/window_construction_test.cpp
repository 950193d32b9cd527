// The main window built as the program builds it: started with arguments,
// in remote mode on a server of its own, with files on the command line, and
// taken down again.

#include "window/olv_graphics_view_external.h"
#include "window/scene_image.h"
#include "window/sv_mainwindow.h"
#include "window/sv_start_seams.h"
#include "workflow/sv_brush_file.h"
#include "workflow/support/damaged_photo.h"


#include "../../support/direct_ml_servers.h"
#include "../../support/ipc_peer.h"
#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include "account/myolv_api.h"
#include "olv/app/app_nap_manager.h"
#include "olv/app/application_log.h"
#include "olv/app/git_version.h"
#include "olv/core/global_storage.h"
#include "olv/ipc/ipc_v2_client.h"
#include "olv/widgets/lineedit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The process-wide state a window's start touches, put back afterwards: the
// start arguments, the server name, the construction hook, remote mode and
// the display name, SARVELLE_ML_CONNECTION and the App Nap backend.
class construction_test : public testing::Test
{
protected:
    construction_test()
        : display_name_(QGuiApplication::applicationDisplayName()),
          connection_(qgetenv("SARVELLE_ML_CONNECTION")),
          application_name_(QCoreApplication::applicationName())
    {
        olv::image_freeimage::init();
        MainWindow::register_metatypes();
        sv_set_start_arguments(QStringList{QStringLiteral("sv")});
        previous_backend_ = olv::app_nap_manager::set_backend(olv::app_nap_backend{
            [this](std::uint64_t options, const QString& reason) {
                activities.push_back(std::to_string(options) + " " + reason.toStdString());
                return static_cast<std::uint64_t>(activities.size());
            },
            [this](std::uint64_t token) { ended.push_back(token); }});
    }

    ~construction_test() override
    {
        window.reset();
        QCoreApplication::setApplicationName(application_name_);
        sv_set_start_arguments(std::nullopt);
        sv_set_ipc_server_name(std::nullopt);
        MainWindow::construction_hook = nullptr;
        olv::global_bool::erase("in_remote_mode");
        QGuiApplication::setApplicationDisplayName(display_name_);
        qputenv("SARVELLE_ML_CONNECTION", connection_);
        olv::app_nap_manager::set_backend(previous_backend_);
    }

    // A window over an empty settings store (plus what prepare writes),
    // started with the arguments.
    void build(const QStringList& arguments, const std::function<void(QSettings&)>& prepare = nullptr)
    {
        sv_set_start_arguments(arguments);
        QSettings store(QStringLiteral("Olvanto"), QCoreApplication::applicationName());
        store.clear();
        if (prepare) {
            prepare(store);
        }
        store.sync();
        window = std::make_unique<MainWindow>();
    }

    // A photo file of w x h in the test's folder.
    QString write_photo(const QString& name, int w = 40, int h = 30)
    {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(w, h), path, FIF_PNG));
        return path;
    }

    QTemporaryDir folder;
    std::unique_ptr<MainWindow> window;
    std::vector<std::string> activities;
    std::vector<std::uint64_t> ended;

private:
    QString display_name_;
    QByteArray connection_;
    QString application_name_;
    olv::app_nap_backend previous_backend_;
};

TEST_F(construction_test, builds_the_frame_views_and_timers_and_ends_ready)
{
    QCoreApplication::setApplicationName(QStringLiteral("Sarvelle AI"));
    const QString photos = folder.path();
    build({QStringLiteral("sv")}, [&](QSettings& store) { store.setValue("photo_path", photos); });

    EXPECT_EQ(MainWindow::instance, window.get());
    EXPECT_TRUE(window->startup_finished);
    EXPECT_FALSE(window->updates_suspended);
    EXPECT_FALSE(window->controls_changed);
    EXPECT_FALSE(window->brush_markings_changed);
    // Switched off before the first button; the Image Manipulations cell
    // switches it on again after its mode buttons, for the buttons built
    // after it.
    EXPECT_TRUE(olv::button_dark::enable_padding);

    // The frame and the views.
    ASSERT_NE(window->centralWidget(), nullptr);
    EXPECT_EQ(window->centralWidget()->styleSheet(),
        "background-color:rgb(47,47,47);color:rgb(184,196,191);border-color:rgb(99,99,99);font-size:12px;");
    ASSERT_NE(window->graphics_view, nullptr);
    ASSERT_NE(window->scene_image_main, nullptr);
    EXPECT_EQ(window->scene_image_main->scene(), window->graphics_view->scene());
    EXPECT_EQ(window->graphics_view->scene()->parent(), window.get());
    EXPECT_TRUE(static_cast<bool>(window->graphics_view->zoom_changed));
    EXPECT_TRUE(static_cast<bool>(window->zoom_changed));
    ASSERT_NE(window->thumbnail_area, nullptr);
    ASSERT_NE(window->thumbnail_layout, nullptr);
    EXPECT_TRUE(window->isAncestorOf(window->thumbnail_area));
    EXPECT_TRUE(window->isAncestorOf(window->graphics_view));
    ASSERT_NE(window->external_view, nullptr);
    ASSERT_NE(window->scene_image_external, nullptr);
    EXPECT_EQ(window->external_view->parent(), nullptr);
    EXPECT_FALSE(window->external_view->isVisible());
    EXPECT_EQ(window->scene_image_external->scene()->parent(), window->external_view);
    // It draws the same images as the main item.
    EXPECT_FALSE(window->scene_image_external->external);
    // The side panel holds the Theme cell between the cells still to come.
    ASSERT_NE(window->fold_theme, nullptr);
    EXPECT_TRUE(window->isAncestorOf(window->fold_theme));

    ASSERT_NE(window->saving_dialog, nullptr);
    EXPECT_EQ(window->saving_dialog->parent(), window.get());
    EXPECT_EQ(window->saving_dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(window->save_folder, photos);
    EXPECT_EQ(window->minimumSize(), QSize(1130, 400));

    // One user activity named after the application, held past the window.
    EXPECT_EQ(activities, std::vector<std::string>{std::to_string(0xEFFFFF) + " Sarvelle AI"});

    // The first file-open event is more than 100 s after the timer's start.
    EXPECT_GE(std::chrono::steady_clock::now() - window->file_open_timer.start, std::chrono::seconds(100));

    window.reset();
    EXPECT_TRUE(ended.empty());
}

TEST_F(construction_test, a_closed_window_is_no_longer_the_instance_while_its_external_view_waits)
{
    build({QStringLiteral("sv")});
    const QPointer<QWidget> external(window->external_view);
    ASSERT_FALSE(external.isNull());

    // The external view goes with a deferred delete: until then its scene's
    // timers and paints ask the item, which must not reach the closed window.
    window.reset();
    EXPECT_EQ(MainWindow::instance, nullptr);
    ASSERT_FALSE(external.isNull());
    EXPECT_FALSE(scene_image::picture_bounds().has_value());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(external.isNull());
}

TEST_F(construction_test, ctrl_shift_g_shows_the_information_box_from_another_window)
{
    build({QStringLiteral("sv")});
    ASSERT_TRUE(myolv_api::instance().isNull()); // no account client: "<unknown>"

    // One application-wide Ctrl+Shift+G shortcut, owned by the window.
    int found = 0;
    for (QShortcut* shortcut : window->findChildren<QShortcut*>()) {
        if (shortcut->key() == QKeySequence(QStringLiteral("Ctrl+Shift+G"))) {
            ++found;
            EXPECT_EQ(shortcut->parent(), window.get());
            EXPECT_EQ(shortcut->context(), Qt::ApplicationShortcut);
        }
    }
    EXPECT_EQ(found, 1);

    window->show();
    // The application log's window (not capturing: never installed) and a
    // plain window of another kind, each the active window in turn.
    olv::application_log log;
    QWidget plain;
    const std::pair<const char*, QWidget*> others[] = {{"the log window", log.window}, {"a plain window", &plain}};
    const QString versions = QString::fromStdString(git_version::versions_formatted());
    for (const auto& [name, other] : others) {
        SCOPED_TRACE(name);
        ASSERT_NE(other, nullptr);
        other->show();
        other->activateWindow();
        QApplication::setActiveWindow(other);
        ASSERT_TRUE(QTest::qWaitForWindowActive(other));

        QWidget* parent = nullptr;
        olv_test::modal_dialog_driver driver([&parent](QWidget& modal) {
            parent = modal.parentWidget();
            auto* box = qobject_cast<QMessageBox*>(&modal);
            ASSERT_NE(box, nullptr);
            box->button(QMessageBox::Ok)->click();
        });
        QTest::keyClick(other, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(driver.acted());
        EXPECT_EQ(driver.title(), QStringLiteral("Application Information"));
        EXPECT_EQ(parent, window.get());
        // Without extra lines one blank line separates the versions from the
        // account section.
        EXPECT_TRUE(driver.text().endsWith(QStringLiteral("\n") + versions +
                                           QStringLiteral("\nMyOlv Information:\nUID:\t<unknown>")))
            << driver.text().toStdString();
        EXPECT_TRUE(driver.text().startsWith(QStringLiteral("OS: ")));
        other->hide();
    }
}

TEST_F(construction_test, the_save_folder_comes_from_the_store_with_its_fallbacks)
{
    build({QStringLiteral("sv")}, [](QSettings& store) {
        store.setValue("photo_path", "/photos");
        store.setValue("path_save", "/outputs");
    });
    EXPECT_EQ(window->save_folder, "/outputs");
    window.reset();

    build({QStringLiteral("sv")});
    EXPECT_EQ(window->save_folder, QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
}

TEST_F(construction_test, a_refused_geometry_and_a_bad_timeout_are_ignored)
{
    build({QStringLiteral("sv")}, [](QSettings& store) {
        store.setValue("window_geometry", QByteArray("not a geometry"));
        store.setValue("ai_request_timeout_s", "soon");
    });
    EXPECT_TRUE(window->startup_finished);
    EXPECT_EQ(window->minimumSize(), QSize(1130, 400));
}

TEST_F(construction_test, remote_mode_listens_and_answers_queued_commands_after_construction)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("4.5.6"));
    const QString name = olv_test::free_ipc_server_name();
    ASSERT_FALSE(name.isEmpty());
    sv_set_ipc_server_name(name);
    const QString display_name = QGuiApplication::applicationDisplayName();

    // While the control values are restored a peer's Query arrives and is
    // queued; the handler sees the finished start.
    olv_test::message_recorder log;
    olv::ipc_v2_client peer;
    QPointer<olv::ipc_v2_response> answer;
    MainWindow::construction_hook = [&](MainWindow& w) {
        ASSERT_TRUE(olv_test::connect_ipc_peer(peer, name, w.ipc_server));
        answer = peer.call_async(QStringLiteral("Query"), QVariantMap{{QStringLiteral("Value"), QStringLiteral("Version")}});
        // The server reads and queues it, and answers nothing yet.
        ASSERT_FALSE(answer.isNull());
        EXPECT_FALSE(answer->await(300));
        EXPECT_FALSE(w.startup_finished);
    };

    testing::internal::CaptureStdout();
    build({QStringLiteral("sv"), QStringLiteral("--enable-remote")});
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_NE(output.find("Enabling IPC remote mode\n"), std::string::npos);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), display_name + " [Remote Mode]");
    EXPECT_TRUE(olv::global_bool::get("in_remote_mode", false));
    ASSERT_TRUE(window->ipc_server.is_listening());
    EXPECT_TRUE(log.contains(QStringLiteral("Staring IPC queue processing.")));

    ASSERT_FALSE(answer.isNull());
    ASSERT_TRUE(answer->await(10000));
    EXPECT_EQ(answer->get_data(), QVariant(QStringLiteral("4.5.6")));
    EXPECT_TRUE(window->startup_finished);

    // The value command of the folder switch answers as well.
    QPointer<olv::ipc_v2_response> before = peer.call_async(QStringLiteral("SaveBeforeFolderChange"), QVariantMap());
    EXPECT_TRUE(before->await(10000));
    QCoreApplication::setApplicationVersion(QString());
}

TEST_F(construction_test, the_remote_switch_must_be_the_first_argument_spelled_exactly)
{
    const QString name = olv_test::free_ipc_server_name();
    sv_set_ipc_server_name(name);
    for (const QStringList& arguments : {QStringList{"sv", "--ENABLE-REMOTE"}, QStringList{"sv"},
             QStringList{"sv", "x", "--enable-remote"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        build(arguments);
        EXPECT_FALSE(window->ipc_server.is_listening());
        EXPECT_FALSE(olv::global_bool::get("in_remote_mode", false));
        window.reset();
    }
}

TEST_F(construction_test, a_taken_port_ends_the_start_with_a_line_on_standard_error_and_status_1)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    const QString name = olv_test::ipc_name_for_port(occupant.serverPort());
    ASSERT_EQ(olv::ipc_v2::name_to_port(name), occupant.serverPort());
    sv_set_ipc_server_name(name);

    // Nobody may be there to answer a box: none opens.
    EXPECT_EXIT(
        {
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, [] {
                if (QWidget* modal = QApplication::activeModalWidget()) {
                    std::fprintf(stderr, "box: %s\n", qUtf8Printable(modal->windowTitle()));
                    std::fflush(stderr);
                    std::_Exit(3);
                }
            });
            watch.start(5);
            build({QStringLiteral("sv"), QStringLiteral("--enable-remote")});
        },
        testing::ExitedWithCode(1),
        ": remote mode cannot start: the command channel cannot listen on its local port: .+ \\([0-9]+\\)\\. Is "
        "another window already running in remote mode\\?");
}

TEST_F(construction_test, a_photo_on_the_command_line_is_opened_and_computed)
{
    const QString photo = write_photo(QStringLiteral("a.png"), 48, 36);
    build({QStringLiteral("sv"), photo});
    EXPECT_EQ(window->photo_file.path, photo);
    ASSERT_FALSE(window->image_result.isNull());
    EXPECT_EQ(window->image_result.width(), 48);
    EXPECT_EQ(window->image_result.height(), 36);
    window.reset();

    for (const QStringList& arguments : {QStringList{"sv", folder.filePath("missing.png")},
             QStringList{"sv", folder.path()}, QStringList{"sv", "--enable-remote-later"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        build(arguments);
        EXPECT_TRUE(window->photo_file.path.isEmpty());
        EXPECT_TRUE(window->image_result.isNull());
        window.reset();
    }
}

// After a session whose last photo is damaged (opened as far as it reads,
// or refused), a start with a photo on the command line opens that photo
// alone: the last one is not read, and no box of it comes before the
// window. A start without one reopens the last photo with its box, as ever.
TEST_F(construction_test, a_photo_on_the_command_line_is_the_only_photo_the_start_opens)
{
    const QString asked = write_photo(QStringLiteral("asked.png"), 48, 36);
    struct row
    {
        const char* file;
        QByteArray bytes;
        // The box its reopening shows; whether it opens as far as it reads.
        const char* title;
        bool opens;
    };
    const row rows[] = {
        {"last.jpg", sarvelle_test::cut_jpeg_bytes(), "Warning: last.jpg is damaged", true},
        {"last.png", sarvelle_test::cut_png_bytes(), "Error: Couldn't open last", false},
    };
    for (const row& r : rows) {
        const QString last = folder.filePath(QString::fromLatin1(r.file));
        {
            QFile file(last);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(r.bytes), r.bytes.size());
        }
        for (const bool given : {true, false}) {
            SCOPED_TRACE(std::string(r.file) + (given ? ", a photo on the command line" : ", none"));
            olv_test::box_recorder boxes;
            testing::internal::CaptureStdout();
            build(given ? QStringList{QStringLiteral("sv"), asked} : QStringList{QStringLiteral("sv")},
                [&](QSettings& store) { store.setValue(QStringLiteral("settings_file_last_photo"), last); });
            testing::internal::GetCapturedStdout();
            if (given) {
                EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join('\n').toStdString();
                EXPECT_EQ(window->photo_file.path.toStdString(), asked.toStdString());
                // What the loads took in, and the photos read with damage.
                QStringList loaded;
                for (const QString& path : window->file_set_loaded) {
                    loaded.append(path);
                }
                EXPECT_EQ(loaded.join('\n').toStdString(), asked.toStdString());
                EXPECT_EQ(QStringList(window->damaged_photos.keys()).join('\n').toStdString(), "");
                EXPECT_EQ(window->settings.value(QStringLiteral("settings_file_last_photo")).toString().toStdString(),
                    asked.toStdString());
            } else {
                EXPECT_EQ(boxes.titles.join('\n').toStdString(), r.title);
                EXPECT_EQ(window->photo_file.path.toStdString(), r.opens ? last.toStdString() : std::string());
            }
            window.reset();
        }
    }
}

TEST_F(construction_test, shut_down_saves_the_changed_brush_file_outside_remote_mode_only)
{
    const QString photo = write_photo(QStringLiteral("b.png"));
    const QString brush = sv_brush_file::path_for(photo);

    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote" : "local");
        QFile::remove(brush);
        if (remote) {
            sv_set_ipc_server_name(olv_test::free_ipc_server_name());
            testing::internal::CaptureStdout();
            build({QStringLiteral("sv"), QStringLiteral("--enable-remote")});
            testing::internal::GetCapturedStdout();
        } else {
            build({QStringLiteral("sv")});
        }
        // The brush file follows the photo field (the Photo cell's, when
        // built).
        if (window->le_photo == nullptr) {
            window->le_photo = new olv::lineedit(window.get());
        }
        window->load_photo(photo, true, true, true, true);
        window->ml_integration.stop();
        ASSERT_GT(window->image_mask_brush.size, 10u);
        window->image_mask_brush.data[3] = 0;
        window->brush_markings_changed = true;

        testing::internal::CaptureStdout();
        window.reset();
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("timer time: "), std::string::npos);
        EXPECT_EQ(QFileInfo::exists(brush), !remote);
        olv::global_bool::erase("in_remote_mode");
    }
}

TEST_F(construction_test, the_ml_service_of_the_connection_setting_is_reached_and_a_restart_works)
{
    olv_test::direct_ml_servers servers;
    ASSERT_TRUE(servers.listen(enums::GenericBackgroundRemoval, 64));
    qputenv("SARVELLE_ML_CONNECTION", servers.connection_string().toUtf8());

    olv_test::message_recorder log;
    build({QStringLiteral("sv")});
    EXPECT_TRUE(olv_test::process_events_until(
        [] { return olv_test::message_recorder::contains(QStringLiteral("ML Integration status chaged to: 1.")); },
        10000));

    // Stopped and started again on the same servers, the service is reached
    // anew.
    window->ml_integration.stop();
    EXPECT_FALSE(window->ml_integration.hd_background_removal_available());
    window->ml_integration.init(servers.connection_string(), 1);
    EXPECT_TRUE(olv_test::process_events_until(
        [&] { return window->ml_integration.hd_background_removal_available(); }, 10000));
    window.reset();
}

TEST_F(construction_test, without_a_reachable_service_construction_returns_unavailable)
{
    build({QStringLiteral("sv")});
    EXPECT_TRUE(window->startup_finished);
    EXPECT_FALSE(window->ml_integration.hd_background_removal_available());
}

} // namespace
