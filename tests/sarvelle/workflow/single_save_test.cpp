// Saving one photo: the files of every format read back, the metadata, the
// output folder rules, failures, Cancel, the Save Image dialog, the brush
// files that a save must not strip and the notice to a connected peer.

#include "support/workflow_fixture.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_dialog_saving.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/limited_memory.h"
#include "workflow/support/output_files.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"

#include "../../support/ipc_peer.h"
#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"
#include "../../support/rgb_profile.h"
#include "../../support/sanitizer_build.h"
#include "../../support/small_tmpfs.h"
#include "../../support/test_image_files.h"

#include "olv/core/global_storage.h"
#include "olv/widgets/button_dark.h"

#include <gtest/gtest.h>

#include <FreeImage.h>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>

#include <lcms2.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using sarvelle_test::entries;
using sarvelle_test::exiftool_text;
using sarvelle_test::read_back;
using sarvelle_test::read_file;
using sarvelle_test::read_bytes;
using sarvelle_test::write_bytes;


// Every hidden file below a folder (the staged files of the writer).
QStringList hidden_files_below(const QString& folder)
{
    QStringList found;
    for (const QString& name : entries(folder)) {
        const QString path = QDir(folder).filePath(name);
        if (name.startsWith('.')) {
            found << path;
        }
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()) {
            found << hidden_files_below(path);
        }
    }
    return found;
}

// A PNG markings file with a settings packet in its "Description", as the
// brush file writer leaves it.
bool write_brush_file_with_settings(const QString& path)
{
    QImage markings(40, 30, QImage::Format_Grayscale8);
    markings.fill(127);
    if (!markings.save(path, "PNG")) {
        return false;
    }
    return olv_test::run_exiftool(
        {"-overwrite_original", "-Description=014201050C03000000656E64", path});
}

// Answers the modal dialogs that open one after the other (a file dialog,
// then a message box) with one action each, in order, and records their
// window titles and message texts.
class modal_sequence
{
public:
    explicit modal_sequence(std::vector<olv_test::modal_action> actions)
        : actions_(std::move(actions))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(5);
    }
    std::size_t answered() const { return static_cast<std::size_t>(titles.size()); }
    QStringList titles;
    QStringList texts;

private:
    void poll()
    {
        QWidget* modal = olv_test::answerable_modal_widget();
        if (modal == nullptr || (last_ && last_.data() == modal) ||
            static_cast<std::size_t>(titles.size()) >= actions_.size()) {
            return;
        }
        last_ = modal;
        titles << modal->windowTitle();
        auto* box = qobject_cast<QMessageBox*>(modal);
        texts << (box != nullptr ? box->text() : QString());
        timer_.stop(); // the action may run a nested event loop
        actions_[static_cast<std::size_t>(titles.size() - 1)](*modal);
        timer_.start(5);
    }

    std::vector<olv_test::modal_action> actions_;
    QTimer timer_;
    QPointer<QWidget> last_;
};

class single_save : public sarvelle_test::save_folders_fixture
{
protected:
    single_save() { set_formats(true, false, false, false); }

    void set_formats(bool png, bool tiff, bool jpeg, bool bmp)
    {
        window->settings.setValue("settings_format_png", png);
        window->settings.setValue("settings_format_tiff", tiff);
        window->settings.setValue("settings_format_jpeg", jpeg);
        window->settings.setValue("settings_format_bmp", bmp);
    }

    // A gradient photo of 40 x 30 in the photo folder, loaded.
    QString load_gradient_photo(const QString& name)
    {
        const QString path = photos + name;
        EXPECT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), path, FIF_PNG));
        load_photo_file(path);
        EXPECT_TRUE(static_cast<bool>(window->image_input_rotated));
        return path;
    }

    // Markings with a black stroke, marked as changed.
    void change_markings()
    {
        MainWindow& w = *window;
        ASSERT_GT(w.image_mask_brush.size, 10u);
        w.image_mask_brush.data[5] = 0;
        w.image_mask_brush.data[6] = 0;
        w.brush_markings_changed = true;
    }

    // The single save; returns what it wrote on standard output.
    std::string run_save(bool ask = false)
    {
        testing::internal::CaptureStdout();
        window->save_single(ask);
        return testing::internal::GetCapturedStdout();
    }

    // A peer connected to the window's IPC server that records every
    // "ActionDone" notice.
    void connect_peer() { ASSERT_TRUE(peer.connect(window->ipc_server)); }

    // The notices the peer has received once a save that must send one has
    // run after the saves before it: a notice that one of those wrongly sent
    // would arrive first and be counted.
    std::size_t notices_before_next_good_save()
    {
        const std::size_t before = notices.size();
        const QString saved_folder = window->save_folder;
        window->save_folder = file_path("good") + "/";
        window->set_output_filename();
        run_save();
        EXPECT_TRUE(olv_test::process_events_until([&] { return notices.size() > before; }, 10000));
        window->save_folder = saved_folder;
        window->set_output_filename();
        return before;
    }

    sarvelle_test::action_done_peer peer;
    std::vector<QVariantMap>& notices = peer.notices;
};

// ---- 1. Names, formats and files

TEST_F(single_save, every_enabled_format_is_written_with_its_name_and_read_back)
{
    struct row
    {
        const char* name;
        int background_kind;
        bool png, tiff, jpeg, bmp;
        std::vector<std::pair<const char*, FREE_IMAGE_FORMAT>> files;
    };
    const std::vector<row> rows = {
        {"transparent ground", 0, true, false, true, true,
            {{"X_sv.bmp", FIF_BMP}, {"X_sv.jpg", FIF_JPEG}, {"X_sv_transparent_background.png", FIF_PNG}}},
        {"white ground", 1, true, true, false, false,
            {{"X_sv_white_background.png", FIF_PNG}, {"X_sv_white_background.tif", FIF_TIFF}}},
    };
    load_gradient_photo("X.png");
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        window->graphics_view->background_type = static_cast<unsigned char>(r.background_kind);
        set_formats(r.png, r.tiff, r.jpeg, r.bmp);
        const std::string report = run_save();

        QStringList expected;
        for (const auto& [file, format] : r.files) {
            expected << file;
        }
        EXPECT_EQ(entries(out), expected);
        for (const auto& [file, format] : r.files) {
            SCOPED_TRACE(file);
            const read_back back = read_file(out + file);
            EXPECT_EQ(back.format, format);
            EXPECT_EQ(back.width, 40);
            EXPECT_EQ(back.height, 30);
            if (format == FIF_PNG || format == FIF_TIFF) {
                EXPECT_EQ(back.bpp, 32u);
            }
        }
        if (r.background_kind == 1) {
            // Lossless formats of one output hold the same, opaque pixels.
            EXPECT_EQ(read_file(out + "X_sv_white_background.png").top_left >> 24, 0xFFu);
            EXPECT_EQ(read_file(out + "X_sv_white_background.png").top_left,
                read_file(out + "X_sv_white_background.tif").top_left);
        }
        for (const char* step : {"A", "update_images", "B", "actual saving"}) {
            EXPECT_TRUE(sarvelle_test::has_step(report, step)) << step;
        }
        EXPECT_NE(report.find("<- save"), std::string::npos);
        EXPECT_FALSE(window->saving_dialog->isVisible());
        EXPECT_FALSE(window->is_busy_saving);
    }
}

// ---- 2. Metadata

TEST_F(single_save, the_output_keeps_the_profile_and_tags_of_the_photo_with_orientation_1)
{
    cmsHPROFILE profile = olv_test::make_linear_rgb_profile();
    cmsUInt32Number size = 0;
    ASSERT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
    QByteArray icc(static_cast<int>(size), '\0');
    ASSERT_TRUE(cmsSaveProfileToMem(profile, icc.data(), &size));
    cmsCloseProfile(profile);
    const QString icc_path = file_path("linear.icc");
    ASSERT_TRUE(write_bytes(icc_path, icc));

    const QString photo = photos + "X.jpg";
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), photo, FIF_JPEG, 95));
    ASSERT_TRUE(olv_test::run_exiftool({"-overwrite_original", "-ICC_Profile<=" + icc_path, "-Artist=Ann Example",
        "-Orientation#=6", photo}));
    QFile photo_file(photo);
    ASSERT_TRUE(photo_file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(photo_file.setFileTime(
        QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)), QFileDevice::FileModificationTime));
    photo_file.close();
    load_photo_file(photo);
    ASSERT_EQ(window->image_input_rotated.width(), 30) << "turned by its orientation";

    set_formats(true, true, true, false);
    run_save();
    for (const char* file : {"X_sv_transparent_background.png", "X_sv_transparent_background.tif", "X_sv.jpg"}) {
        SCOPED_TRACE(file);
        const QString path = out + file;
        const read_back back = read_file(path);
        EXPECT_EQ(back.width, 30);
        EXPECT_EQ(back.height, 40);
        EXPECT_EQ(back.icc, icc);
        const QString tags = exiftool_text(path, {"Orientation", "Artist"});
        EXPECT_TRUE(tags.contains(QRegularExpression("Orientation\\s*: 1\\b"))) << tags.toStdString();
        EXPECT_TRUE(tags.contains(QRegularExpression("Artist\\s*: Ann Example"))) << tags.toStdString();
        EXPECT_GT(QFileInfo(path).lastModified().date().year(), 2001) << "the photo's file dates stay its own";
    }
    EXPECT_TRUE(hidden_files_below(folder.path()).isEmpty())
        << hidden_files_below(folder.path()).join(' ').toStdString();
}

// ---- 3. The output folder equal to the photo folder

TEST_F(single_save, outputs_never_land_among_the_photos)
{
    const QString photo = load_gradient_photo("X.png");
    const QString link = file_path("link_to_photos");
    ASSERT_TRUE(QFile::link(file_path("photos"), link));
    const std::set<QString> known = window->newcomer_known_files;
    ASSERT_FALSE(known.empty());
    struct row
    {
        const char* name;
        QString folder;
    };
    const row rows[] = {
        {"the same spelling", photos},
        {"through /./", folder.path() + "/./photos/"},
        {"through a symbolic link", link + "/"},
        {"without the trailing slash", file_path("photos")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        QDir(photos + "output").removeRecursively();
        window->save_folder = r.folder;
        window->set_output_filename();
        run_save();
        EXPECT_TRUE(window->save_folder.endsWith("output/")) << window->save_folder.toStdString();
        EXPECT_EQ(QFileInfo(window->save_folder).canonicalFilePath(), QFileInfo(photos + "output").canonicalFilePath());
        EXPECT_EQ(entries(photos + "output"), QStringList{"X_sv_transparent_background.png"});
        EXPECT_EQ(entries(photos), (QStringList{"X.png", "output"}));
        EXPECT_EQ(window->newcomer_known_files, known);
        EXPECT_TRUE(window->le_output_path->text().endsWith("output/X_sv"))
            << window->le_output_path->text().toStdString();
    }
}

// ---- 4. Failed writes

TEST_F(single_save, a_failed_write_skips_the_other_formats_shows_the_box_and_sends_no_notice)
{
    load_gradient_photo("X.png");
    connect_peer();
    ASSERT_TRUE(write_bytes(file_path("plain"), "a file"));
    set_formats(true, true, true, true);
    struct row
    {
        const char* name;
        QString folder;
        bool occupied_png;
    };
    const row rows[] = {
        {"a folder path through a regular file", file_path("plain") + "/sub/", false},
        {"the PNG name taken by a folder", out, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.occupied_png) {
            ASSERT_TRUE(QDir().mkpath(out + "X_sv_transparent_background.png/inside"));
        }
        window->save_folder = r.folder;
        window->set_output_filename();
        olv_test::modal_dialog_driver box(olv_test::click_button(QDialogButtonBox::Ok));
        run_save();
        ASSERT_TRUE(box.acted());
        EXPECT_EQ(box.title(), "Error: Saving failed at: " + r.folder);
        EXPECT_EQ(box.text(), "Can't save at:\n\"" + r.folder +
                                  "\"\nIs the dir writeable and reachable? Is the drive plugged in / reachable?");
        if (r.occupied_png) {
            EXPECT_EQ(entries(out), QStringList{"X_sv_transparent_background.png"}) << "no TIFF, JPEG or BMP";
        }
        EXPECT_EQ(window->saving_dialog->progress_bar->value(), 1) << "the progress step still follows";
        EXPECT_FALSE(window->saving_dialog->isVisible());
        EXPECT_FALSE(window->is_busy_saving);
        EXPECT_TRUE(hidden_files_below(folder.path()).isEmpty());
        EXPECT_EQ(notices_before_next_good_save(), 0u) << "no notice for the failed save";
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], (QVariantMap{{"Name", "ImageSaved"}}));
        notices.clear();
    }
}

// An output folder on a disk without room: the box names the lack of space
// and advises freeing space instead of asking about the folder, and nothing
// is left there. On a small file system, where this process may mount one.
TEST_F(single_save, an_output_folder_without_room_is_told_as_a_lack_of_space)
{
    load_gradient_photo("X.png");
    connect_peer();
    const QString full = file_path("full");
    ASSERT_TRUE(QDir().mkpath(full));
    const olv_test::small_tmpfs disk(full, 256 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(disk.error());
    }
    ASSERT_TRUE(disk.fill_leaving(full + "/filler", 0));
    set_formats(true, true, false, false);
    window->save_folder = full + "/";
    window->set_output_filename();
    olv_test::modal_dialog_driver box(olv_test::click_button(QDialogButtonBox::Ok), 60000);
    run_save();
    ASSERT_TRUE(box.acted());
    EXPECT_EQ(box.title(), "Error: Saving failed at: " + full + "/");
    EXPECT_EQ(box.text(), "Can't save at:\n\"" + full +
                              "/\"\nNo space left on device. Free space on the disk or save the output elsewhere.");
    EXPECT_EQ(entries(full), QStringList{"filler"});
    EXPECT_EQ(notices_before_next_good_save(), 0u) << "no notice for the failed save";
}

TEST_F(single_save, a_composition_without_background_writes_nothing)
{
    load_gradient_photo("X.png");
    connect_peer();
    window->graphics_view->background_type = 3;
    olv_test::modal_dialog_driver box(olv_test::click_button(QDialogButtonBox::Ok));
    run_save();
    ASSERT_TRUE(box.acted());
    EXPECT_EQ(box.title(), "Error");
    EXPECT_EQ(box.text(), "No background image is loaded.\nChoose a background image or another background.");
    EXPECT_TRUE(entries(out).isEmpty());
    EXPECT_EQ(window->saving_dialog->progress_bar->value(), 1);
    window->graphics_view->background_type = 0;
    EXPECT_EQ(notices_before_next_good_save(), 0u);
}

// ---- 5. Cancel

TEST_F(single_save, cancel_after_composing_writes_nothing_and_sends_nothing)
{
    load_gradient_photo("X.png");
    connect_peer();
    int saving_passes = 0;
    window->update_images_observer = [&](const MainWindow::update_images_parameters* params, bool) {
        if (params != nullptr && params->mode == 3 && !params->use_view_options) {
            ++saving_passes;
            window->saving_dialog->button_cancel->click();
        }
    };
    const std::string report = run_save();
    window->update_images_observer = nullptr;
    EXPECT_EQ(saving_passes, 1);
    EXPECT_TRUE(window->saving_dialog->cancelled);
    EXPECT_TRUE(entries(out).isEmpty());
    EXPECT_EQ(window->saving_dialog->progress_bar->value(), 0) << "no progress step";
    EXPECT_FALSE(sarvelle_test::has_step(report, "actual saving"));
    EXPECT_FALSE(window->is_busy_saving);
    EXPECT_EQ(notices_before_next_good_save(), 0u);
}

// ---- 6. The Save Image dialog

TEST_F(single_save, the_save_image_dialog_names_the_output_and_the_markings_file)
{
    olv_test::scoped_home home;
    ASSERT_TRUE(home.valid());
    load_gradient_photo("X.png");
    window->settings.setValue("settings_append_background_name", false);
    const QString start = file_path("start");
    const QString chosen = file_path("elsewhere");
    ASSERT_TRUE(QDir().mkpath(start));
    ASSERT_TRUE(QDir().mkpath(chosen));
    window->settings.setValue("dir_save_image", start);
    change_markings();

    QString start_folder;
    QString start_name;
    const auto look = [&](QWidget& modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(&modal)) {
            start_folder = dialog->directory().absolutePath();
            if (auto* field = dialog->findChild<QLineEdit*>("fileNameEdit")) {
                start_name = field->text();
            }
        }
    };
    {
        olv_test::modal_dialog_driver files(olv_test::then(look, olv_test::set_file_name(chosen + "/x.jpg")));
        run_save(true);
        ASSERT_TRUE(files.acted());
        EXPECT_EQ(files.title(), "Save Image");
    }
    EXPECT_EQ(start_folder, start);
    EXPECT_EQ(start_name, "X");
    EXPECT_EQ(entries(chosen), (QStringList{"x.jpg.brush", "x.jpg.png"}));
    EXPECT_TRUE(entries(start).isEmpty());
    EXPECT_EQ(read_file(chosen + "/x.jpg.png").format, FIF_PNG);
    const QImage markings(chosen + "/x.jpg.brush", "PNG");
    ASSERT_EQ(markings.size(), QSize(40, 30));
    EXPECT_EQ(qGray(markings.pixel(5, 0)), 0);
    EXPECT_EQ(qGray(markings.pixel(0, 0)), 127);
    EXPECT_EQ(QFileInfo(window->settings.value("dir_save_image").toString()).canonicalFilePath(),
        QFileInfo(chosen).canonicalFilePath());
    EXPECT_TRUE(entries(out).isEmpty()) << "the chosen name replaces the output name";

    // A brush file with settings under the chosen name is kept.
    const QString other = chosen + "/y.jpg.brush";
    ASSERT_TRUE(write_brush_file_with_settings(other));
    const QByteArray before = read_bytes(other);
    {
        olv_test::message_recorder log;
        olv_test::modal_dialog_driver files(olv_test::set_file_name("y.jpg"));
        run_save(true);
        ASSERT_TRUE(files.acted());
        EXPECT_EQ(log.count("Not replacing"), 1);
    }
    EXPECT_EQ(read_bytes(other), before);
    EXPECT_TRUE(QFileInfo::exists(chosen + "/y.jpg.png"));

    // A cancelled dialog stops silently.
    {
        olv_test::modal_dialog_driver files(olv_test::reject());
        run_save(true);
        ASSERT_TRUE(files.acted());
    }
    EXPECT_EQ(entries(chosen).size(), 4);
    EXPECT_FALSE(window->saving_dialog->isVisible());
}

TEST_F(single_save, the_dialog_starts_in_the_pictures_folder_when_the_setting_is_gone)
{
    olv_test::scoped_home home;
    ASSERT_TRUE(home.valid());
    load_gradient_photo("X.png");
    window->settings.setValue("dir_save_image", file_path("no_such_folder"));
    QString start_folder;
    olv_test::modal_dialog_driver files([&](QWidget& modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(&modal)) {
            start_folder = dialog->directory().absolutePath();
            dialog->reject();
        }
    });
    run_save(true);
    ASSERT_TRUE(files.acted());
    EXPECT_EQ(QFileInfo(start_folder).canonicalFilePath(), QFileInfo(home.pictures()).canonicalFilePath());
}

// ---- 7. The photo's own brush file

TEST_F(single_save, the_own_brush_file_is_never_replaced_by_the_markings_alone)
{
    // The markings alone would be a PNG without "Description": the save
    // leaves the photo's own brush file to the brush file writer, which keeps
    // a settings packet in it.
    const QString photo = load_gradient_photo("X.png");
    const QString brush = sv_brush_file::path_for(photo);
    ASSERT_EQ(brush, photos + "X.brush");
    ASSERT_TRUE(write_brush_file_with_settings(brush));
    change_markings();
    run_save();
    EXPECT_TRUE(sv_brush_file::holds_settings_packet(brush));
    EXPECT_TRUE(QFileInfo::exists(out + "X_sv_transparent_background.png"));

    // The same through the dialog when the chosen name is the photo's own.
    ASSERT_TRUE(write_brush_file_with_settings(brush));
    change_markings();
    window->settings.setValue("dir_save_image", photos);
    olv_test::modal_dialog_driver files(olv_test::set_file_name("X"));
    run_save(true);
    ASSERT_TRUE(files.acted());
    EXPECT_TRUE(sv_brush_file::holds_settings_packet(brush));
}

// ---- 8. Inputs are never overwritten

TEST_F(single_save, an_output_over_an_input_picture_is_refused)
{
    const QString photo = load_gradient_photo("P.png");
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(8, 8), photos + "Q.png", FIF_PNG));
    connect_peer();
    window->settings.setValue("settings_append_background_name", false);
    window->settings.setValue("dir_save_image", photos);
    for (const char* name : {"P", "Q"}) {
        SCOPED_TRACE(name);
        const QString target = photos + name + ".png";
        const QByteArray before = read_bytes(target);
        modal_sequence answers({olv_test::set_file_name(name), olv_test::click_button(QDialogButtonBox::Ok)});
        run_save(true);
        ASSERT_EQ(answers.answered(), 2u);
        EXPECT_EQ(answers.titles[0], "Save Image");
        EXPECT_EQ(answers.titles[1], "Error: Saving failed at: " + window->save_folder);
        EXPECT_EQ(read_bytes(target), before);
    }
    EXPECT_EQ(entries(photos), (QStringList{"P.png", "Q.png"}));
    EXPECT_EQ(notices_before_next_good_save(), 0u);

    // A new name in the photo folder is written and known to the watch.
    olv_test::modal_dialog_driver files(olv_test::set_file_name("R"));
    run_save(true);
    ASSERT_TRUE(files.acted());
    EXPECT_TRUE(QFileInfo::exists(photos + "R.png"));
    EXPECT_EQ(window->newcomer_known_files.count(QFileInfo(photos + "R.png").canonicalFilePath()), 1u);
}

// ---- Refusals before any writing

TEST_F(single_save, no_photo_and_a_border_too_big_are_refused_with_their_boxes)
{
    {
        olv_test::modal_dialog_driver box(olv_test::click_button(QDialogButtonBox::Ok));
        run_save();
        ASSERT_TRUE(box.acted());
        EXPECT_EQ(box.title(), "Error");
        EXPECT_EQ(box.text(), "There's no output image which could be saved.\nYou need to load a photo first.");
    }
    load_gradient_photo("X.png");
    window->rb_output_size->setChecked(true);
    set_text(&MainWindow::le_output_size_border, "50");
    struct row
    {
        const char* size;
        // The box's text; none: the save is made.
        const char* refused;
    };
    const row rows[] = {
        {"100", "The border is too big for the image size.\nThe image width and height values have to be at least "
                "twice as high as the border size value."},
        {"101", nullptr},
        // A size that is no number is named, not taken for a border too big.
        {"abc", "The output width (the field after \"X:\") holds \"abc\", not a number of pixels from 1 up.\n"
                "The output height (the field after \"Y:\") holds \"abc\", not a number of pixels from 1 up.\n"
                "Type the width and the height of the output in pixels, or choose another output size."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.size);
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        set_text(&MainWindow::le_output_size_x, r.size);
        set_text(&MainWindow::le_output_size_y, r.size);
        if (r.refused != nullptr) {
            olv_test::modal_dialog_driver box(olv_test::click_button(QDialogButtonBox::Ok));
            run_save();
            ASSERT_TRUE(box.acted());
            EXPECT_EQ(box.title(), "Error");
            EXPECT_EQ(box.text(), r.refused);
            EXPECT_TRUE(entries(out).isEmpty());
        } else {
            run_save();
            EXPECT_EQ(entries(out).size(), 1);
        }
    }
}

// "X:" chosen with a click and the sizes typed, then Ctrl+S: a save refused
// for its size fields names each field that is empty (as the height starts)
// or holds no number of pixels, and tells the border only where a typed
// size leaves it no room. Nothing is written.
TEST_F(single_save, ctrl_s_with_a_size_field_empty_or_without_a_number_names_that_field)
{
    MainWindow& w = *window;
    load_gradient_photo("X.png");
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::mouseClick(w.rb_output_size, Qt::LeftButton);
    ASSERT_TRUE(w.rb_output_size->isChecked());
    const QString width_empty = "The output width (the field after \"X:\") is empty.";
    const QString height_empty = "The output height (the field after \"Y:\") is empty.";
    const auto holds = [](const char* side, const char* label, const char* text) {
        return QString("The output %1 (the field after \"%2\") holds \"%3\", not a number of pixels from 1 up.")
            .arg(side, label, text);
    };
    const QString advice = "Type the width and the height of the output in pixels, or choose another output size.";
    const QString border = "The border is too big for the image size.\nThe image width and height values have to be "
                           "at least twice as high as the border size value.";
    struct row
    {
        const char* width;
        const char* height;
        const char* border;
        QString told;
    };
    const row rows[] = {
        {"800", "", "", height_empty + "\n" + advice},
        {"", "600", "", width_empty + "\n" + advice},
        {"", "", "", width_empty + "\n" + height_empty + "\n" + advice},
        {"8OO", "600", "", holds("width", "X:", "8OO") + "\n" + advice},
        {"800", "0", "", holds("height", "Y:", "0") + "\n" + advice},
        {"800", "", "100", height_empty + "\n" + advice},
        {"150", "", "100", height_empty + "\n" + advice + "\n" + border},
        {"100", "100", "50", border},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.width) + " x " + r.height + ", border " + r.border);
        for (const auto& [field, text] : {std::pair<olv::lineedit*, const char*>{w.le_output_size_x, r.width},
                 {w.le_output_size_y, r.height}, {w.le_output_size_border, r.border}}) {
            QTest::mouseClick(field, Qt::LeftButton);
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(field, Qt::Key_Backspace);
            QTest::keyClicks(field, text);
            ASSERT_EQ(field->text(), text);
        }
        olv_test::modal_dialog_driver box(olv_test::click_button(QDialogButtonBox::Ok));
        // The window is active again once the previous box has closed.
        QApplication::setActiveWindow(&w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        w.graphics_view->setFocus();
        testing::internal::CaptureStdout();
        QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(box.acted()) << "no box told the refused save";
        EXPECT_EQ(box.title(), "Error");
        EXPECT_EQ(box.text(), r.told);
        EXPECT_TRUE(entries(out).isEmpty());
    }
}

TEST_F(single_save, a_photo_without_extension_is_saved)
{
    const QString photo = photos + "IMG";
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), photo, FIF_PNG));
    load_photo_file(photo);
    ASSERT_TRUE(static_cast<bool>(window->image_input_rotated));
    run_save();
    EXPECT_EQ(entries(out), QStringList{"IMG_sv_transparent_background.png"});
}

// ---- 9. A save inside a running save

TEST_F(single_save, a_nested_save_leaves_the_running_dialog_alone)
{
    load_gradient_photo("X.png");
    MainWindow& w = *window;
    w.view_mode = 1;
    w.select_view_mode(1);
    set_button(&MainWindow::button_highlight_markings, false);
    set_button(&MainWindow::button_show_stain_remover, false);
    w.saving_dialog->show(true);
    w.saving_dialog->progress_bar->setRange(0, 5);
    w.saving_dialog->progress_bar->setValue(2);
    w.is_busy_saving = true;

    int saving_state_passes = 0;
    w.update_images_observer = [&](const MainWindow::update_images_parameters* params, bool) {
        if (params == nullptr && w.view_mode == 3 && w.button_highlight_markings->isChecked() &&
            w.button_show_stain_remover->isChecked()) {
            ++saving_state_passes;
        }
    };
    run_save();
    w.update_images_observer = nullptr;

    EXPECT_GE(saving_state_passes, 1) << "the display went into the saving state";
    EXPECT_TRUE(w.saving_dialog->isVisible());
    EXPECT_TRUE(w.is_busy_saving);
    EXPECT_EQ(w.saving_dialog->progress_bar->maximum(), 5);
    EXPECT_EQ(w.saving_dialog->progress_bar->value(), 3);
    EXPECT_EQ(w.view_mode, 1);
    EXPECT_FALSE(w.button_highlight_markings->isChecked());
    EXPECT_FALSE(w.button_show_stain_remover->isChecked());
    EXPECT_EQ(entries(out), QStringList{"X_sv_transparent_background.png"});
    w.saving_dialog->hide();
    w.is_busy_saving = false;
}

TEST_F(single_save, the_save_button_slot_saves)
{
    load_gradient_photo("X.png");
    testing::internal::CaptureStdout();
    window->slot_save_single();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(entries(out), QStringList{"X_sv_transparent_background.png"});
}

// ---- An output that memory cannot hold

using sarvelle_test::beyond_memory_text;
using sarvelle_test::in_limited_child;
using sarvelle_test::lift_memory_limit;
using sarvelle_test::limit_memory;

const QString beyond_memory_title = QStringLiteral("Out Of Memory while creating an image.");

class memory_save : public single_save, public ::testing::WithParamInterface<bool>
{
protected:
    // The photo X.png (its subject a disc, in a square box) open at the
    // active window, with a specific output size chosen.
    void open_at_window()
    {
        MainWindow& w = *window;
        sarvelle_test::prepare_photo(w, photos + "X.png", true);
        ASSERT_FALSE(HasFailure());
        w.show();
        QApplication::setActiveWindow(&w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        QTest::mouseClick(w.rb_output_size, Qt::LeftButton);
        ASSERT_TRUE(w.rb_output_size->isChecked());
    }

    // Types the output size into the Save cell's fields.
    void type_size(const char* x, const char* y)
    {
        for (const auto& [field, text] : {std::make_pair(window->le_output_size_x, x),
                 std::make_pair(window->le_output_size_y, y)}) {
            field->setFocus();
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(field, text);
            ASSERT_EQ(field->text(), text);
        }
    }

    // Ctrl+S at the window, active again after a box.
    void press_ctrl_s()
    {
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        window->graphics_view->setFocus();
        testing::internal::CaptureStdout();
        QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
        testing::internal::GetCapturedStdout();
    }

    // The window in remote mode, its companion connected, Auto Save on (so
    // that SaveBeforeFolderChange saves).
    void connect_companion()
    {
        ASSERT_TRUE(peer.connect_remote(*window));
        window->cb_auto_save->setChecked(true);
    }

    // The companion's save: SaveBeforeFolderChange answered true, then the
    // save, run from the event loop, until the window is no longer busy.
    void companion_saves()
    {
        EXPECT_EQ(peer.call(QStringLiteral("SaveBeforeFolderChange"), QVariantMap()), QVariant(true));
        ASSERT_TRUE(olv_test::process_events_until(
            [this] { return !window->save_pending && !window->is_busy_saving; }, 60000));
    }

    void TearDown() override { olv::global_bool::erase("in_remote_mode"); }
};

// An output size typed with an extra zero (100000 by 100000, 40 GB of
// pixels) in a process whose memory cannot hold it: the save is told as
// memory that could not be had, with the size typed and the advice to
// choose a smaller output, never as the folder; the log keeps it; with a
// person there as a box, in remote mode as SaveFailed. Nothing is written.
using output_beyond_memory = memory_save;

TEST_P(output_beyond_memory, is_told_as_memory_with_its_size_not_as_the_folder)
{
    if (!in_limited_child(2048)) {
        return;
    }
    const bool remote = GetParam();
    MainWindow& w = *window;
    open_at_window();
    ASSERT_FALSE(HasFailure());
    // A subject wider than high: the picture fitted inside the size typed
    // would take 100000 by 37500 of it.
    w.image_mask_ai = sarvelle_test::make_mask(40, 30, [](int x, int y) {
        return static_cast<unsigned char>(x >= 4 && x < 36 && y >= 9 && y < 21 ? 0 : 255);
    });
    w.update_image_mask_combined_rotated();
    type_size("100000", "100000");
    ASSERT_FALSE(HasFailure());
    if (remote) {
        connect_peer();
        olv::global_bool::set("in_remote_mode", true);
    }
    std::unique_ptr<olv_test::modal_dialog_driver> box;
    if (!remote) {
        box = std::make_unique<olv_test::modal_dialog_driver>(olv_test::click_button(QDialogButtonBox::Ok), 60000);
    }
    olv_test::message_recorder log;
    ASSERT_TRUE(limit_memory(std::size_t{2} << 30));
    press_ctrl_s();
    ASSERT_TRUE(lift_memory_limit());

    QString told;
    if (remote) {
        olv::global_bool::erase("in_remote_mode");
        const QVariantMap notice = peer.wait_for("SaveFailed");
        ASSERT_FALSE(notice.isEmpty()) << "no SaveFailed came";
        EXPECT_EQ(notice.value("Path").toString(), out);
        told = notice.value("Message").toString();
    } else {
        ASSERT_TRUE(box->acted()) << "no box told the failed save";
        EXPECT_EQ(box->title(), beyond_memory_title);
        told = box->text();
    }
    // The size typed, not the size the picture would take inside it.
    EXPECT_EQ(told.toStdString(), beyond_memory_text("100000", "100000").toStdString());
    EXPECT_TRUE(log.contains(beyond_memory_title + ": " + QString(told).replace('\n', ' ')))
        << log.all().join('|').toStdString();
    EXPECT_TRUE(entries(out).isEmpty());
    EXPECT_TRUE(hidden_files_below(folder.path()).isEmpty());
    if (remote) {
        ASSERT_TRUE(peer.settle());
        for (const QVariantMap& notice : notices) {
            EXPECT_NE(notice.value("Name").toString(), "ImageSaved");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(memory, output_beyond_memory, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "companion" : "person"); });

// A poster print (8000 by 8000 pixels, 256 MB) under an address-space limit
// that leaves room for the composed output but not for the PNG writer's
// blocks beside it: Ctrl+S, or the companion's SaveBeforeFolderChange, is
// told as memory with the size typed; the process lives, no staged file is
// left, the output saved before stays byte for byte, the companion's
// connection goes on, and a normal size saves afterwards under the same
// limit.
using output_writer_beyond_memory = memory_save;

TEST_P(output_writer_beyond_memory, keeps_the_earlier_output_and_the_window_goes_on)
{
    if (olv_test::sanitizer_build()) {
        GTEST_SKIP() << "the PNG writer takes its blocks with new, which under a sanitizer ends the process where "
                        "the block cannot be had (it reports instead of throwing std::bad_alloc)";
    }
    if (!in_limited_child()) {
        return;
    }
    const bool companion = GetParam();
    const QString output = out + "X_sv_transparent_background.png";
    open_at_window();
    ASSERT_FALSE(HasFailure());

    // The output saved before, at a normal size; the subject's box is
    // square, so the output takes the size typed.
    type_size("80", "80");
    ASSERT_FALSE(HasFailure());
    press_ctrl_s();
    ASSERT_EQ(QImage(output).size(), QSize(80, 80));
    const QByteArray earlier = read_bytes(output);
    if (companion) {
        connect_companion();
        ASSERT_FALSE(HasFailure());
    }

    // The composition holds the output alone; the PNG writer needs its
    // filtered rows, its codes and its file beside it (more than twice the
    // output again).
    type_size("8000", "8000");
    ASSERT_FALSE(HasFailure());
    constexpr std::size_t output_bytes = std::size_t{8000} * 8000 * 4;
    olv_test::message_recorder log;
    ASSERT_TRUE(limit_memory(output_bytes * 5 / 2));
    QString told;
    if (companion) {
        companion_saves();
        ASSERT_FALSE(HasFailure());
        const QVariantMap notice = peer.wait_for("SaveFailed");
        ASSERT_FALSE(notice.isEmpty()) << "no SaveFailed came";
        EXPECT_EQ(notice.value("Path").toString(), out);
        told = notice.value("Message").toString();
    } else {
        olv_test::modal_dialog_driver box(olv_test::click_button(QDialogButtonBox::Ok), 60000);
        press_ctrl_s();
        ASSERT_TRUE(box.acted()) << "no box told the failed save";
        EXPECT_EQ(box.title(), beyond_memory_title);
        told = box.text();
    }
    EXPECT_EQ(told.toStdString(), beyond_memory_text("8000", "8000").toStdString());
    EXPECT_TRUE(log.contains(beyond_memory_title + ": " + QString(told).replace('\n', ' ')))
        << log.all().join('|').toStdString();
    EXPECT_EQ(read_bytes(output), earlier);
    EXPECT_EQ(entries(out), QStringList{"X_sv_transparent_background.png"});
    EXPECT_TRUE(hidden_files_below(folder.path()).isEmpty()) << hidden_files_below(folder.path()).join(' ').toStdString();
    if (companion) {
        ASSERT_TRUE(peer.settle()) << "the companion's connection is gone";
        for (const QVariantMap& notice : notices) {
            EXPECT_NE(notice.value("Name").toString(), "ImageSaved");
        }
    }

    // A normal size saves afterwards, under the same limit.
    type_size("90", "90");
    ASSERT_FALSE(HasFailure());
    if (companion) {
        companion_saves();
        EXPECT_FALSE(peer.wait_for("ImageSaved").isEmpty()) << "no ImageSaved came";
    } else {
        press_ctrl_s();
    }
    EXPECT_EQ(QImage(output).size(), QSize(90, 90));
    EXPECT_TRUE(hidden_files_below(folder.path()).isEmpty());
    ASSERT_TRUE(lift_memory_limit());
}

INSTANTIATE_TEST_SUITE_P(memory, output_writer_beyond_memory, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "companion" : "person"); });

} // namespace
