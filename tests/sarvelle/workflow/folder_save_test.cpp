// Saving every photo of a folder (MainWindow::slot_save_folder) over real
// files: the outputs and notices of a whole run, Cancel, photos that come and
// go during the run, a single save inside the run, and the refusals before a
// run starts.

#include "support/workflow_fixture.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_dialog_saving.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"

#include "../../support/ipc_peer.h"

#include "olv/widgets/button_dark.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using sarvelle_test::entries;

class folder_save : public sarvelle_test::save_folders_fixture
{
protected:
    folder_save()
    {
        window->settings.setValue("settings_format_png", true);
        window->settings.setValue("settings_format_jpeg", false);
    }
    ~folder_save() override { window->ml_integration.stop(); }

    // p1.png to p4.png with packed brush files that hold a ready AI mask;
    // the run starts at p2.png.
    void prepare_ready_folder()
    {
        for (const char* name : {"p1.png", "p2.png", "p3.png", "p4.png"}) {
            sarvelle_test::prepare_photo(*window, photos + name, true);
        }
        load_photo_file(photos + "p2.png");
    }

    // A peer connected to the window's IPC server that counts the
    // "ImageSaved" notices.
    void connect_peer()
    {
        const QString name = olv_test::start_ipc_server(window->ipc_server, false);
        ASSERT_FALSE(name.isEmpty());
        peer = std::make_unique<olv::ipc_v2_client>();
        peer->register_void_command("ActionDone", [this](QVariantMap arguments) {
            image_saved += arguments.value("Name").toString() == "ImageSaved" ? 1 : 0;
        });
        ASSERT_TRUE(olv_test::connect_ipc_peer(*peer, name, window->ipc_server));
    }

    // Starts the run as the Process Folder button does and waits until it
    // has ended; returns the number of calls of the run. Every step of the
    // saving dialog's bar records is_busy_saving.
    int run_folder_save()
    {
        MainWindow& w = *window;
        const QMetaObject::Connection progress = QObject::connect(w.saving_dialog->progress_bar,
            &QProgressBar::valueChanged, [this](int value) {
                if (value > 0) {
                    busy_while_saving.push_back(window->is_busy_saving);
                }
            });
        testing::internal::CaptureStdout();
        // The first call, as the zero-delay call of the Process Folder
        // button runs it; the run goes on from the event loop until its
        // state is cleared.
        w.slot_save_folder();
        const bool ended = olv_test::process_events_until([&w] { return w.folder_run_photo.isEmpty(); }, 60000);
        QApplication::processEvents();
        const std::string report = testing::internal::GetCapturedStdout();
        QObject::disconnect(progress);
        EXPECT_TRUE(ended) << "the run did not end";
        // Every call asks for the photo's AI mask first.
        int calls = 0;
        for (std::size_t at = report.find("!!aimask: 1"); at != std::string::npos;
             at = report.find("!!aimask: 1", at + 1)) {
            ++calls;
        }
        return calls;
    }

    QStringList outputs_of(const QStringList& names) const
    {
        QStringList result;
        for (const QString& name : names) {
            result << name + "_sv_transparent_background.png";
        }
        return result;
    }

    // Runs action once when the dialog's bar first shows value.
    void at_progress(int value, std::function<void()> action)
    {
        auto done = std::make_shared<bool>(false);
        QObject::connect(window->saving_dialog->progress_bar, &QProgressBar::valueChanged,
            [value, action = std::move(action), done](int now) {
                if (now == value && !*done) {
                    *done = true;
                    action();
                }
            });
    }

    std::unique_ptr<olv::ipc_v2_client> peer;
    int image_saved = 0;
    std::vector<bool> busy_while_saving;
    sarvelle_test::box_watch boxes;
};

TEST_F(folder_save, a_folder_of_n_photos_gives_n_outputs_n_notices_and_ends_on_call_n_plus_1)
{
    olv_test::direct_ml_servers servers;
    ASSERT_TRUE(sarvelle_test::start_ellipse_servers(*window, servers));
    // p1 and p2 come with ready masks; p3 and p4 have no brush file yet.
    sarvelle_test::prepare_photo(*window, photos + "p1.png", true);
    sarvelle_test::prepare_photo(*window, photos + "p2.png", true);
    sarvelle_test::prepare_photo(*window, photos + "p3.png", false);
    sarvelle_test::prepare_photo(*window, photos + "p4.png", false);
    load_photo_file(photos + "p2.png");
    connect_peer();

    EXPECT_EQ(run_folder_save(), 5);
    EXPECT_EQ(entries(out), outputs_of({"p1", "p2", "p3", "p4"}));
    EXPECT_TRUE(olv_test::process_events_until([this] { return image_saved >= 4; }, 10000));
    QApplication::processEvents();
    EXPECT_EQ(image_saved, 4);
    EXPECT_EQ(sarvelle_test::orders_received(servers), 2) << "p3 and p4 only";
    for (const char* name : {"p1", "p2", "p3", "p4"}) {
        EXPECT_TRUE(QFileInfo::exists(photos + name + ".brush")) << name;
    }
    EXPECT_EQ(busy_while_saving, std::vector<bool>(4, true));
    EXPECT_FALSE(window->is_busy_saving);
    EXPECT_FALSE(window->saving_dialog->isVisible());
    EXPECT_EQ(window->saving_dialog->progress_bar->maximum(), 4);
    EXPECT_EQ(window->saving_dialog->progress_bar->value(), 4);
    EXPECT_EQ(window->le_photo->text(), photos + "p2.png") << "round to the start";
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(", ").toStdString();

    // A second run starts afresh.
    QDir(out).removeRecursively();
    EXPECT_EQ(run_folder_save(), 5);
    EXPECT_EQ(entries(out), outputs_of({"p1", "p2", "p3", "p4"}));
}

TEST_F(folder_save, cancel_after_the_first_output_ends_the_run_at_the_next_call)
{
    prepare_ready_folder();
    at_progress(1, [this] { window->saving_dialog->button_cancel->click(); });
    EXPECT_EQ(run_folder_save(), 2);
    EXPECT_EQ(entries(out), outputs_of({"p2"}));
    EXPECT_FALSE(window->saving_dialog->isVisible());
    EXPECT_FALSE(window->is_busy_saving);
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(", ").toStdString();
}

TEST_F(folder_save, photos_that_come_or_go_during_the_run_are_stepped_over)
{
    struct row
    {
        const char* name;
        std::function<void(const QString& photos)> change;
        QStringList outputs;
        int calls;
    };
    const std::vector<row> rows = {
        {"a photo copied in", [](const QString& p) { QFile::copy(p + "p1.png", p + "p3a.png"); },
            {"p1", "p2", "p3", "p4"}, 5},
        {"a listed photo deleted", [](const QString& p) { QFile::remove(p + "p3.png"); }, {"p1", "p2", "p4"}, 4},
        // The run goes on past it (and names it at its end).
        {"a listed photo no longer readable",
            [this](const QString& p) {
                sarvelle_test::write_bytes(p + "p3.png", "no picture");
                window->buffered_images.clear();
            },
            {"p1", "p2", "p4"}, 4},
        // Nothing listed is left, only a newcomer: the bounded stepping ends.
        {"every listed photo replaced by a newcomer",
            [](const QString& p) {
                QFile::copy(p + "p1.png", p + "new.png");
                for (const char* name : {"p1.png", "p2.png", "p3.png", "p4.png"}) {
                    QFile::remove(p + name);
                }
            },
            {"p2"}, 1},
        // Nothing at all is left: the step finds an empty folder (told without
        // a box) and the run ends.
        {"every photo deleted",
            [](const QString& p) {
                for (const char* name : {"p1.png", "p2.png", "p3.png", "p4.png"}) {
                    QFile::remove(p + name);
                }
            },
            {"p2"}, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        QDir(photos).removeRecursively();
        QDir(out).removeRecursively();
        QDir().mkpath(photos);
        QDir().mkpath(out);
        window->buffered_images.clear();
        prepare_ready_folder();
        QObject::disconnect(window->saving_dialog->progress_bar, &QProgressBar::valueChanged, nullptr, nullptr);
        at_progress(1, [this, &r] { r.change(photos); });
        EXPECT_EQ(run_folder_save(), r.calls);
        EXPECT_EQ(entries(out), outputs_of(r.outputs));
        EXPECT_FALSE(window->is_busy_saving);
        EXPECT_FALSE(window->saving_dialog->isVisible());
        EXPECT_TRUE(window->folder_save_photos.empty());
    }
    // The unreadable photo was named once, at the end of its run; nothing
    // else opened a box.
    EXPECT_EQ(boxes.titles, QStringList{"Save All in Folder"});
    EXPECT_EQ(boxes.texts, QStringList{"3 of 4 photos saved; not saved: p3.png (damaged)"});
}

TEST_F(folder_save, a_single_save_inside_the_run_leaves_it_going)
{
    prepare_ready_folder();
    connect_peer();
    bool nested_done = false;
    at_progress(1, [this, &nested_done] {
        QTimer::singleShot(0, window.get(), [this, &nested_done] {
            window->save_single(false);
            nested_done = true;
        });
    });
    EXPECT_EQ(run_folder_save(), 5);
    EXPECT_TRUE(nested_done);
    EXPECT_EQ(entries(out), outputs_of({"p1", "p2", "p3", "p4"}));
    // The bar's steps of the run and of the single save (the last save's
    // step goes past the bar's maximum and shows no more).
    EXPECT_EQ(busy_while_saving, std::vector<bool>(4, true));
    EXPECT_TRUE(olv_test::process_events_until([this] { return image_saved >= 5; }, 10000))
        << "four outputs of the run and the single save";
    EXPECT_FALSE(window->is_busy_saving);
    EXPECT_FALSE(window->saving_dialog->isVisible());
}

TEST_F(folder_save, a_border_too_big_or_no_photo_starts_no_run)
{
    prepare_ready_folder();
    window->rb_output_size->setChecked(true);
    set_text(&MainWindow::le_output_size_x, "100");
    set_text(&MainWindow::le_output_size_y, "100");
    set_text(&MainWindow::le_output_size_border, "50");
    testing::internal::CaptureStdout();
    window->slot_save_folder();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(boxes.titles, QStringList{"Error"});
    EXPECT_EQ(boxes.texts, QStringList{"The border is too big for the image size.\nThe image width and height values "
                                       "have to be at least twice as high as the border size value."});
    EXPECT_EQ(boxes.qt_own_box, std::vector<bool>{true}) << "Qt's own box without a parent";
    EXPECT_TRUE(entries(out).isEmpty());
    EXPECT_TRUE(window->folder_run_photo.isEmpty());
    EXPECT_FALSE(window->is_busy_saving);
    QApplication::processEvents();
    EXPECT_TRUE(window->folder_run_photo.isEmpty()) << "no next call";

    // 101 leaves room; an empty photo path still starts nothing, and says
    // why.
    set_text(&MainWindow::le_output_size_x, "101");
    set_text(&MainWindow::le_output_size_y, "101");
    window->le_photo->clear();
    testing::internal::CaptureStdout();
    window->slot_save_folder();
    QApplication::processEvents();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(window->folder_run_photo.isEmpty());
    EXPECT_FALSE(window->saving_dialog->isVisible());
    EXPECT_FALSE(window->is_busy_saving);
    EXPECT_TRUE(entries(out).isEmpty());
    EXPECT_EQ(boxes.titles, (QStringList{"Error", "Save All in Folder"}));
    EXPECT_EQ(boxes.texts.value(1),
        "There's no photo whose folder could be gone through.\nYou need to load a photo first.");
}

} // namespace
