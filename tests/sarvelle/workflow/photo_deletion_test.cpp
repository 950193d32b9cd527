// Deleting the shown photo with its brush file and its own outputs, on real
// files in temporary photo and output folders: which outputs go and which
// stay, the photo shown next, the writes blocked while it loads, the notice to
// a connected peer and the boxes of a refused or partly failed deletion.

#include "support/workflow_fixture.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_delete.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/file_system_user.h"
#include "workflow/support/saved_files.h"

#include "../../support/ipc_peer.h"
#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include "olv/core/global_storage.h"
#include "olv/core/qstring_ostream.h"
#include "olv/widgets/checkbox.h"
#include "olv/widgets/lineedit.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using sarvelle_test::entries;
using sarvelle_test::read_bytes;
using sarvelle_test::workflow_fixture;
using sarvelle_test::write_bytes;

const QString removed_line = QStringLiteral("void MainWindow::slot_remove_single(): Removed '%1'.");

// What the boxes of one deletion showed.
struct boxes
{
    QString question_title;
    QString question_text;
    QString error_title;
    QString error_text;
};

// At the end of a test: the photo folder takes changes again, and the
// window is out of remote mode.
struct restore_state
{
    QString folder;
    ~restore_state()
    {
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        olv::global_bool::erase("in_remote_mode");
    }
};

class photo_deletion : public workflow_fixture
{
protected:
    photo_deletion()
    {
        olv::image_freeimage::init();
        photos = file_path("photos") + "/";
        out = file_path("out") + "/";
        QDir().mkpath(photos);
        QDir().mkpath(out);
        window->save_folder = out;
    }

    // A small PNG photo in the photo folder (or below it); its path.
    QString photo(const QString& name)
    {
        const QString path = photos + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(olv_test::write_qimage(olv_test::gradient_image(12, 9), path, "PNG"));
        return path;
    }

    void load(const QString& path)
    {
        load_photo_file(path);
        ASSERT_EQ(window->le_photo->text(), path);
        ASSERT_FALSE(window->image_result.isNull());
    }

    // A brush file for the loaded photo, written by the brush writer.
    void write_brush()
    {
        MainWindow& w = *window;
        w.image_mask_brush = sarvelle_test::make_mask(w.image_input_rotated.width(), w.image_input_rotated.height(),
            [](int x, int) { return static_cast<unsigned char>(x < 4 ? 255 : 127); });
        w.brush_markings_changed = true;
        w.save_brush(false, QString(), true);
        w.brush_markings_changed = false;
        ASSERT_TRUE(QFileInfo::exists(sv_brush_file::path_for(w.le_photo->text())));
    }

    // Runs the deletion, answers the question with answer and, unless
    // second_answer is NoButton, the box that follows with second_answer.
    boxes remove(QDialogButtonBox::StandardButton answer,
        QDialogButtonBox::StandardButton second_answer = QDialogButtonBox::NoButton)
    {
        const bool error_box = second_answer != QDialogButtonBox::NoButton;
        boxes shown;
        std::unique_ptr<olv_test::modal_dialog_driver> error;
        olv_test::modal_dialog_driver question([&](QWidget& box) {
            olv_test::click_button(answer)(box);
            if (error_box) {
                error = std::make_unique<olv_test::modal_dialog_driver>(olv_test::click_button(second_answer));
            }
        });
        window->slot_remove_single();
        EXPECT_TRUE(question.acted());
        shown.question_title = question.title();
        shown.question_text = question.text();
        if (error_box) {
            EXPECT_TRUE(error != nullptr && error->acted());
            if (error != nullptr) {
                shown.error_title = error->title();
                shown.error_text = error->text();
            }
        }
        return shown;
    }

    // How the photo folder keeps the photo while a deletion runs: it takes
    // no change at all (mode 0555), or it is another user's folder with the
    // sticky bit (01777) where that user owns the photo, so that only the
    // files of the test's own user can go.
    enum class keeper
    {
        no_change,
        another_owner,
    };

    // Runs the deletion of photo_path with the photo folder keeping it the
    // way how says: the question answered with Yes, the box that tells the
    // failure with Ok. A test run as root removes without root's overrides
    // of the permission bits (and of ownership) from the Yes to that box:
    // the removals alone.
    boxes remove_kept_photo(const QString& photo_path, keeper how = keeper::no_change)
    {
        const bool sticky = how == keeper::another_owner;
        std::optional<sarvelle_test::scoped_file_system_user> nobody;
        std::unique_ptr<olv_test::modal_dialog_driver> error;
        olv_test::modal_dialog_driver question([&](QWidget& box) {
            error = std::make_unique<olv_test::modal_dialog_driver>([&](QWidget& error_box) {
                nobody.reset();
                olv_test::click_button(QDialogButtonBox::Ok)(error_box);
            });
            nobody.emplace(true, sticky);
            olv_test::click_button(QDialogButtonBox::Yes)(box);
        });
        const QByteArray folder_name = QFile::encodeName(photos);
        if (sticky) {
            constexpr uid_t other = 65534;
            EXPECT_EQ(::chown(QFile::encodeName(photo_path).constData(), other, other), 0);
            EXPECT_EQ(::chown(folder_name.constData(), other, other), 0);
        }
        EXPECT_EQ(::chmod(folder_name.constData(), sticky ? 01777 : 0555), 0);
        window->slot_remove_single();
        nobody.reset();
        if (sticky) {
            EXPECT_EQ(::chown(folder_name.constData(), ::getuid(), ::getgid()), 0);
        }
        EXPECT_EQ(::chmod(folder_name.constData(), 0755), 0);
        boxes shown;
        EXPECT_TRUE(question.acted());
        shown.question_title = question.title();
        EXPECT_TRUE(error != nullptr && error->acted());
        if (error != nullptr) {
            shown.error_title = error->title();
            shown.error_text = error->text();
        }
        return shown;
    }

    // A deletion refused at once: the "Error" box, and no question.
    void expect_refused()
    {
        olv_test::modal_dialog_driver box(olv_test::click_button(QDialogButtonBox::Ok));
        window->slot_remove_single();
        ASSERT_TRUE(box.acted());
        EXPECT_EQ(box.title(), "Error");
        EXPECT_EQ(box.text(), "There is no image loaded which could be removed.");
    }

    // A peer connected to the window's IPC server that records every
    // "ActionDone" notice.
    void connect_peer() { ASSERT_TRUE(peer.connect(window->ipc_server)); }

    // Every file below a folder, as paths relative to it, sorted.
    static QStringList files_below(const QString& folder)
    {
        QStringList found;
        for (const QString& name : entries(folder)) {
            const QString path = QDir(folder).filePath(name);
            if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()) {
                for (const QString& inner : files_below(path)) {
                    found << name + "/" + inner;
                }
            } else {
                found << name;
            }
        }
        return found;
    }

    QString photos;
    QString out;
    sarvelle_test::action_done_peer peer;
    std::vector<QVariantMap>& notices = peer.notices;
};

// ---- Which outputs go

TEST_F(photo_deletion, only_the_photos_own_outputs_are_removed_from_a_mixed_output_folder)
{
    struct row
    {
        // The name in the output folder, "%p" standing for the postfix.
        const char* name;
        bool removed_with_postfix;
        bool removed_without_postfix;
    };
    const std::vector<row> rows = {
        // The outputs of the photo in every ground and format.
        {"shot%p.png", true, true},
        {"shot%p.tif", true, true},
        {"shot%p.jpg", true, true},
        {"shot%p.bmp", true, true},
        {"shot%p_transparent_background.png", true, true},
        {"shot%p_transparent_background.tif", true, true},
        {"shot%p_white_background.tif", true, true},
        {"shot%p_white_background.bmp", true, true},
        {"shot%p_black_background.jpg", true, true},
        // Over the current background "sky.jpg". Without a postfix this name
        // is also the own output of the photo "shot_sky.png": it stays.
        {"shot%p_sky.png", true, false},
        {"shot%p_sky.jpg", true, false},
        // Files that only begin with the output name.
        {"shot%p-notes.txt", false, false},
        {"shot%p2.png", false, false},
        {"shot%p_white_background_v2.png", false, false},
        {"Shot%p.png", false, false},
        {"shot%p.PNG", false, false},
        {"shot%p.webp", false, false},
        {"shot%p.jpeg", false, false},
        {"shot%p.png.bak", false, false},
        // An output made earlier over another background.
        {"shot%p_sea.png", false, false},
        // Other photos' outputs.
        {"other%p.png", false, false},
        {"other%p_white_background.jpg", false, false},
        {"shot_sky%p.png", false, false},
        {"shot_sky%p_black_background.png", false, false},
        // A folder with an output's name, and a file inside it.
        {"shot%p_black_background.png/inside.png", false, false},
    };
    for (const QString& postfix : {QStringLiteral("_sv"), QString()}) {
        SCOPED_TRACE("postfix '" + postfix.toStdString() + "'");
        QDir(photos).removeRecursively();
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        window->settings.setValue("settings_file_postfix", postfix);
        const QString shot = photo("shot.png");
        const QString other = photo("other.png");
        const QString shot_sky = photo("shot_sky.png");
        for (const row& r : rows) {
            const QString path = out + QString::fromLatin1(r.name).replace("%p", postfix);
            QDir().mkpath(QFileInfo(path).absolutePath());
            ASSERT_TRUE(write_bytes(path, "x"));
        }
        // A symbolic link with an output's name, to a file outside.
        ASSERT_TRUE(write_bytes(file_path("elsewhere.tif"), "elsewhere"));
        const QString link = out + "shot" + postfix + "_black_background.tif";
        ASSERT_TRUE(QFile::link(file_path("elsewhere.tif"), link));

        load(shot);
        ASSERT_EQ(window->le_output_path->text(), out + "shot" + postfix);
        window->le_background->setText(file_path("backgrounds/sky.jpg"));
        olv_test::message_recorder log;
        remove(QDialogButtonBox::Yes);

        int removed = 0;
        for (const row& r : rows) {
            const QString path = out + QString::fromLatin1(r.name).replace("%p", postfix);
            SCOPED_TRACE(path.toStdString());
            const bool expected = postfix.isEmpty() ? r.removed_without_postfix : r.removed_with_postfix;
            EXPECT_EQ(QFileInfo::exists(path), !expected);
            EXPECT_EQ(log.count(removed_line.arg(path)), expected ? 1 : 0);
            removed += expected ? 1 : 0;
        }
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(read_bytes(file_path("elsewhere.tif")), "elsewhere");
        EXPECT_TRUE(QFileInfo(out + "shot" + postfix + "_black_background.png").isDir());
        EXPECT_FALSE(QFileInfo::exists(shot));
        EXPECT_TRUE(QFileInfo::exists(other));
        EXPECT_TRUE(QFileInfo::exists(shot_sky));
        EXPECT_EQ(log.count(removed_line.arg(shot)), 1);
        // The photo and its outputs; no line for the brush file that did not
        // exist, and no failure.
        EXPECT_EQ(log.count("Removed '"), removed + 1);
        EXPECT_EQ(log.count("Failed to remove"), 0);
        EXPECT_EQ(window->le_photo->text(), shot_sky) << "the photo after it in name order";
    }
}

TEST_F(photo_deletion, an_output_name_holding_only_a_folder_removes_no_output_but_the_photo_and_its_brush_file)
{
    const QString shot = photo("shot.png");
    photo("next.png");
    load(shot);
    write_brush();
    for (const char* name : {"shot_sv.png", "shot_sv_white_background.jpg", "next_sv.png", "notes.txt"}) {
        ASSERT_TRUE(write_bytes(out + name, "x"));
    }
    // As SetPath leaves it: the output folder with its "/".
    window->le_output_path->setText(out);
    olv_test::message_recorder log;
    remove(QDialogButtonBox::Yes);

    EXPECT_EQ(files_below(out), (QStringList{"next_sv.png", "notes.txt", "shot_sv.png", "shot_sv_white_background.jpg"}));
    EXPECT_EQ(log.count("No output is removed: the output name '" + out + "' names no file."), 1);
    EXPECT_FALSE(QFileInfo::exists(shot));
    EXPECT_FALSE(QFileInfo::exists(photos + "shot.brush"));
    EXPECT_EQ(log.count(removed_line.arg(shot)), 1);
    EXPECT_EQ(log.count(removed_line.arg(photos + "shot.brush")), 1);
    EXPECT_EQ(window->le_photo->text(), photos + "next.png");
}

TEST_F(photo_deletion, another_photo_in_an_output_folder_that_is_the_photo_folder_is_never_an_output)
{
    // The photo "a_sv.png" has the name of an output of "a.png"; so has the
    // file beside it, which is no photo of the listing.
    const QString a = photo("a.png");
    const QString a_sv = photo("a_sv.png");
    ASSERT_TRUE(write_bytes(photos + "a_sv_white_background.png", "x"));
    EXPECT_EQ(sv_outputs_of(photos + "a_sv", QString(), "_sv", a, {a, a_sv}),
        QStringList{photos + "a_sv_white_background.png"});
    EXPECT_EQ(sv_outputs_of(photos + "a_sv", QString(), "_sv", a, {a}),
        (QStringList{photos + "a_sv.png", photos + "a_sv_white_background.png"}));
    // A background name with dots keeps them up to the last one.
    ASSERT_TRUE(write_bytes(photos + "a_sv_dunes.final.png", "x"));
    EXPECT_EQ(sv_outputs_of(photos + "a_sv", file_path("dunes.final.tif"), "_sv", a, {a, a_sv}),
        (QStringList{photos + "a_sv_dunes.final.png", photos + "a_sv_white_background.png"}));
    EXPECT_EQ(sv_outputs_of("a_sv", QString(), "_sv", a, {a}), QStringList{}) << "no folder";
}

// ---- The photo shown next, the notice and No

TEST_F(photo_deletion, the_next_photo_in_name_order_is_shown_and_the_first_after_the_last)
{
    struct row
    {
        const char* shown;
        const char* next;
    };
    const std::vector<row> rows = {
        {"b.png", "c.png"},
        {"c.png", "a.png"},
        {"a.png", "b.png"},
        // The path field in another spelling of the same file.
        {"./a.png", "b.png"},
        {"/b.png", "c.png"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.shown);
        for (const char* name : {"a.png", "b.png", "c.png"}) {
            photo(name);
        }
        load(photos + r.shown);
        remove(QDialogButtonBox::Yes);
        EXPECT_FALSE(QFileInfo::exists(photos + r.shown));
        EXPECT_EQ(entries(photos).size(), 2);
        EXPECT_EQ(window->le_photo->text(), photos + r.next);
        EXPECT_EQ(window->photo_file.path, photos + r.next);
        EXPECT_TRUE(static_cast<bool>(window->image_input));
    }
}

TEST_F(photo_deletion, deleting_the_only_photo_leaves_the_folder_current_and_tells_the_peer)
{
    connect_peer();
    const QString only = photo("only.png");
    load(only);
    const boxes shown = remove(QDialogButtonBox::Yes);
    EXPECT_EQ(shown.question_title, "Delete image?");
    EXPECT_EQ(shown.question_text, "Do you really want to delete this photo, brush and saved results?");

    EXPECT_TRUE(entries(photos).isEmpty());
    EXPECT_EQ(window->le_photo->text(), photos);
    EXPECT_EQ(window->photo_folder, photos);
    EXPECT_FALSE(static_cast<bool>(window->image_input));
    EXPECT_FALSE(static_cast<bool>(window->image_input_rotated));
    ASSERT_TRUE(olv_test::process_events_until([&] { return !notices.empty(); }, 10000));
    EXPECT_EQ(notices, (std::vector<QVariantMap>{{{"Name", "ImageRemoved"}}}));
}

TEST_F(photo_deletion, answering_no_deletes_and_sends_nothing)
{
    connect_peer();
    const QString a = photo("a.png");
    const QString b = photo("b.png");
    load(a);
    write_brush();
    ASSERT_TRUE(write_bytes(out + "a_sv.png", "x"));
    const QStringList photos_before = entries(photos);
    olv_test::message_recorder log;
    remove(QDialogButtonBox::No);
    EXPECT_EQ(entries(photos), photos_before);
    EXPECT_EQ(entries(out), QStringList{"a_sv.png"});
    EXPECT_EQ(window->le_photo->text(), a);
    EXPECT_EQ(log.count("Removed '"), 0);

    // A deletion afterwards sends its notice; one wrongly sent for No would
    // have arrived first.
    remove(QDialogButtonBox::Yes);
    ASSERT_TRUE(olv_test::process_events_until([&] { return !notices.empty(); }, 10000));
    EXPECT_EQ(notices, (std::vector<QVariantMap>{{{"Name", "ImageRemoved"}}}));
    EXPECT_EQ(window->le_photo->text(), b);
}

// The question after a real click on the delete button, answered with keys
// at its focused widget: only a deliberate Yes deletes. Keys still pressed
// as it opened (the step keys, an arrow) cannot move the choice to Yes.
struct delete_keys_case
{
    const char* name;
    std::vector<olv_test::key_press> keys;
    bool deletes;
};

void PrintTo(const delete_keys_case& c, std::ostream* out)
{
    *out << c.name;
}

class photo_deletion_keys : public photo_deletion, public ::testing::WithParamInterface<delete_keys_case>
{
};

TEST_P(photo_deletion_keys, the_question_deletes_only_on_a_chosen_yes)
{
    const delete_keys_case& c = GetParam();
    const QString a = photo("a.png");
    const QString b = photo("b.png");
    load(a);
    write_brush();
    ASSERT_TRUE(write_bytes(out + "a_sv.png", "x"));
    const QStringList photos_before = entries(photos);

    olv_test::box_keys_answer seen;
    olv_test::modal_dialog_driver question(
        [&](QWidget& modal) { seen = olv_test::answer_with_keys(modal, c.keys); }, 30000);
    QTest::mouseClick(window->button_delete, Qt::LeftButton);
    ASSERT_TRUE(olv_test::process_events_until(
        [&] { return question.acted() && !window->transition_under_way() && window->after_transition.empty(); },
        30000));

    EXPECT_EQ(question.title(), QStringLiteral("Delete image?"));
    EXPECT_EQ(seen.default_standard, QMessageBox::No);
    EXPECT_EQ(seen.focus_standard, QMessageBox::No);
    EXPECT_TRUE(seen.closed_by_keys) << "the keys did not answer the question";
    if (c.deletes) {
        EXPECT_EQ(entries(photos), QStringList{"b.png"});
        EXPECT_TRUE(entries(out).isEmpty());
        EXPECT_EQ(window->le_photo->text(), b);
    } else {
        EXPECT_EQ(entries(photos), photos_before);
        EXPECT_EQ(entries(out), QStringList{"a_sv.png"});
        EXPECT_EQ(window->le_photo->text(), a);
    }
}

const delete_keys_case delete_keys_cases[] = {
    {"return", {olv_test::keys::enter}, false},
    {"space", {olv_test::keys::space}, false},
    {"escape", {olv_test::keys::escape}, false},
    {"ctrl_right_return", {olv_test::keys::ctrl_right, olv_test::keys::ctrl_right, olv_test::keys::enter}, false},
    {"left_space", {olv_test::keys::left, olv_test::keys::space}, false},
    {"tab_return", {olv_test::keys::tab, olv_test::keys::enter}, true},
};

INSTANTIATE_TEST_SUITE_P(answers, photo_deletion_keys, testing::ValuesIn(delete_keys_cases),
    [](const testing::TestParamInfo<delete_keys_case>& info) { return std::string(info.param.name); });

TEST_F(photo_deletion, a_next_photo_that_cannot_be_opened_leaves_the_folder_current_not_the_deleted_photo)
{
    const QString a = photo("a.png");
    ASSERT_TRUE(write_bytes(photos + "b.png", "no picture"));
    load(a);
    // Reading it again cannot help: its box offers Ok alone.
    const boxes shown = remove(QDialogButtonBox::Yes, QDialogButtonBox::Ok);
    EXPECT_EQ(shown.error_title, "Error: Couldn't open b");
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(window->le_photo->text(), photos);
    EXPECT_EQ(window->photo_file.path, photos);
    EXPECT_FALSE(static_cast<bool>(window->image_input));
    EXPECT_FALSE(static_cast<bool>(window->image_input_rotated));
}

// ---- The brush files and the blocked writes

TEST_F(photo_deletion, no_brush_file_of_the_deleted_photo_is_left_and_the_next_ones_stays_as_it_was)
{
    MainWindow& w = *window;
    const QString a = photo("a.png");
    const QString b = photo("b.png");
    load(b);
    write_brush();
    load(a);
    write_brush();
    const QByteArray b_brush = read_bytes(photos + "b.brush");
    const QByteArray b_photo = read_bytes(b);
    ASSERT_FALSE(b_brush.isEmpty());

    w.settings.setValue("auto_save_only_when_loading", true);
    w.cb_auto_save->setChecked(true);
    w.brush_markings_changed = true;
    w.controls_changed = true;
    // While the next photo loads: what the window's flags say, and a write
    // of the brush file as an automatic save would make it.
    struct seen
    {
        bool blocked;
        bool auto_save;
        bool markings_changed;
        bool controls_changed;
    };
    std::vector<seen> during_load;
    w.file_growth_pause = [&] {
        during_load.push_back(seen{w.brush_save_blocked, w.cb_auto_save->isChecked(), w.brush_markings_changed,
            w.controls_changed});
        w.brush_markings_changed = true;
        w.save_brush(false, QString(), true);
    };
    remove(QDialogButtonBox::Yes);
    w.file_growth_pause = nullptr;

    ASSERT_FALSE(during_load.empty());
    EXPECT_TRUE(during_load[0].blocked);
    EXPECT_FALSE(during_load[0].auto_save);
    EXPECT_FALSE(during_load[0].markings_changed);
    EXPECT_FALSE(during_load[0].controls_changed);

    EXPECT_EQ(w.le_photo->text(), b);
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(photos + "a.brush"));
    EXPECT_EQ(read_bytes(photos + "b.brush"), b_brush);
    EXPECT_EQ(read_bytes(b), b_photo);
    EXPECT_TRUE(entries(out).isEmpty()) << "no output was saved";
    EXPECT_TRUE(w.cb_auto_save->isChecked());
    EXPECT_FALSE(w.brush_save_blocked);
}

TEST_F(photo_deletion, the_brush_file_is_the_photos_own_when_a_folder_name_holds_a_dot)
{
    // "v1.2/IMG" has no extension: cut at the last "." of the whole path its
    // brush file would be "v1.brush" in the folder above.
    const QString img = photo("v1.2/IMG");
    ASSERT_TRUE(write_bytes(photos + "v1.brush", "not this one"));
    load(img);
    write_brush();
    ASSERT_TRUE(QFileInfo::exists(photos + "v1.2/IMG.brush"));
    olv_test::message_recorder log;
    remove(QDialogButtonBox::Yes);
    EXPECT_FALSE(QFileInfo::exists(img));
    EXPECT_FALSE(QFileInfo::exists(photos + "v1.2/IMG.brush"));
    EXPECT_EQ(read_bytes(photos + "v1.brush"), "not this one");
    EXPECT_EQ(log.count(removed_line.arg(photos + "v1.2/IMG.brush")), 1);
}

// ---- Refusals and failures

TEST_F(photo_deletion, files_that_cannot_be_removed_are_listed_in_one_box_and_the_rest_still_goes)
{
    if (geteuid() == 0) {
        GTEST_SKIP() << "root removes files from a read-only folder";
    }
    const QString a = photo("a.png");
    const QString b = photo("b.png");
    load(a);
    write_brush();
    ASSERT_TRUE(write_bytes(out + "a_sv.png", "x"));
    const QFile::Permissions writable = QFile(photos).permissions();
    ASSERT_TRUE(QFile(photos).setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    struct restore_permissions
    {
        QString folder;
        QFile::Permissions permissions;
        ~restore_permissions() { QFile(folder).setPermissions(permissions); }
    } restore{photos, writable};

    olv_test::message_recorder log;
    const boxes shown = remove(QDialogButtonBox::Yes, QDialogButtonBox::Ok);
    EXPECT_EQ(shown.error_title, "Error");
    const QString prefix = "Some files could not be removed:\n";
    ASSERT_TRUE(shown.error_text.startsWith(prefix)) << shown.error_text.toStdString();
    const QStringList lines = shown.error_text.mid(prefix.size()).split('\n');
    ASSERT_EQ(lines.size(), 6) << shown.error_text.toStdString();
    EXPECT_TRUE(lines[0].startsWith("- " + a + ": ") && lines[0].size() > a.size() + 4);
    EXPECT_TRUE(lines[1].startsWith("- " + photos + "a.brush: ") && lines[1].size() > a.size() + 8);
    EXPECT_EQ(lines[2], "");
    // The photo stays: the output that went is named too.
    EXPECT_EQ(lines[3], "The photo stays, but these of its files were removed:");
    EXPECT_EQ(lines[4], "- " + out + "a_sv.png");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(log.count("Failed to remove '" + a + "': "), 1);
    EXPECT_EQ(log.count("Failed to remove '" + photos + "a.brush': "), 1);

    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_TRUE(QFileInfo::exists(photos + "a.brush"));
    EXPECT_FALSE(QFileInfo::exists(out + "a_sv.png"));
    EXPECT_EQ(log.count(removed_line.arg(out + "a_sv.png")), 1);
    EXPECT_EQ(window->le_photo->text(), b) << "the next photo is still shown";
}

// A photo its folder keeps (the folder takes no change) is never told as
// removed: the person who asked sees the box that names it and the cause,
// and a connected peer gets "ImageNotRemoved" with the photo and the box's
// text instead of "ImageRemoved", with a person at the window and in remote
// mode alike. A test run as root removes as nobody for that moment.
TEST_F(photo_deletion, a_photo_that_cannot_be_removed_is_named_and_never_told_removed)
{
    connect_peer();
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    const QString a = photo("a.png");
    photo("b.png");
    const restore_state restore{photos};

    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote mode" : "a person at the window");
        olv::global_bool::set("in_remote_mode", remote);
        load(a);
        notices.clear();
        olv_test::message_recorder log;

        const boxes told = remove_kept_photo(a);
        ASSERT_FALSE(told.error_title.isEmpty());

        EXPECT_TRUE(QFileInfo::exists(a));
        EXPECT_EQ(told.error_title, "Error");
        const QString shown = told.error_text;
        EXPECT_TRUE(shown.startsWith("Some files could not be removed:\n- " + a + ": Permission denied\n"))
            << shown.toStdString();
        EXPECT_EQ(log.count("Failed to remove '" + a + "': "), 1);

        ASSERT_TRUE(peer.settle());
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices.front().value("Name").toString(), "ImageNotRemoved");
        EXPECT_EQ(notices.front().value("Path").toString(), a);
        EXPECT_EQ(notices.front().value("Message").toString(), shown);
    }
}

// A photo its folder keeps while its other files go: the box and the peer's
// "ImageNotRemoved" say which of them were removed all the same, so that
// nobody takes a cut-out for saved that is gone. A brush file that went
// stays gone (nothing writes it again as the photo is left); one the folder
// keeps stays with the photo. Another photo's output stays.
TEST_F(photo_deletion, a_photo_that_cannot_be_removed_is_told_with_the_files_removed_all_the_same)
{
    connect_peer();
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    const QString a = photo("a.png");
    photo("b.png");
    const QString brush = photos + "a.brush";
    const QStringList outputs{out + "a_sv.png", out + "a_sv_white_background.jpg"};
    ASSERT_TRUE(write_bytes(out + "b_sv.png", "b's"));
    const restore_state restore{photos};
    const auto lines = [](const QStringList& paths) {
        QString text;
        for (const QString& path : paths) {
            text += "- " + path + "\n";
        }
        return text;
    };
    const QString not_removed = "Some files could not be removed:\n- " + a;
    const QString stays = "\nThe photo stays, but these of its files were removed:\n";

    struct row
    {
        const char* name;
        bool remote;
        keeper how;
        QStringList outputs;
        QString text;
        // Removed besides the photo, in the order they went.
        QStringList removed;
    };
    const std::vector<row> rows = {
        {"no change in the folder, outputs, a person at the window", false, keeper::no_change, outputs,
            not_removed + ": Permission denied\n- " + brush + ": Permission denied\n" + stays + lines(outputs),
            outputs},
        {"no change in the folder, outputs, remote mode", true, keeper::no_change, outputs,
            not_removed + ": Permission denied\n- " + brush + ": Permission denied\n" + stays + lines(outputs),
            outputs},
        {"no change in the folder, no output, remote mode", true, keeper::no_change, {},
            not_removed + ": Permission denied\n- " + brush + ": Permission denied\n", {}},
        {"another user's photo, a person at the window", false, keeper::another_owner, outputs,
            not_removed + ": Operation not permitted\n" + stays + lines(QStringList{brush} + outputs),
            QStringList{brush} + outputs},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.how == keeper::another_owner && ::geteuid() != 0) {
            // Only root can give the photo to another user.
            continue;
        }
        olv::global_bool::set("in_remote_mode", r.remote);
        load(a);
        write_brush();
        for (const QString& output : r.outputs) {
            ASSERT_TRUE(write_bytes(output, "a's"));
        }
        notices.clear();

        const boxes told = remove_kept_photo(a, r.how);
        EXPECT_EQ(told.error_text, r.text);
        EXPECT_TRUE(QFileInfo::exists(a));
        EXPECT_EQ(QFileInfo::exists(brush), !r.removed.contains(brush));
        EXPECT_EQ(entries(out), QStringList{"b_sv.png"});

        ASSERT_TRUE(peer.settle());
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices.front().value("Name").toString(), "ImageNotRemoved");
        EXPECT_EQ(notices.front().value("Path").toString(), a);
        EXPECT_EQ(notices.front().value("Message").toString(), told.error_text);
        EXPECT_EQ(notices.front().value("Removed").toStringList(), r.removed);
    }
}

TEST_F(photo_deletion, a_path_field_that_does_not_name_the_shown_photo_removes_nothing)
{
    MainWindow& w = *window;
    const QString a = photo("a.png");
    const QString b = photo("b.png");
    ASSERT_TRUE(write_bytes(out + "a_sv.png", "x"));
    ASSERT_TRUE(write_bytes(out + "b_sv.png", "x"));
    const QStringList photos_before = entries(photos);

    struct row
    {
        const char* name;
        std::function<void()> set_up;
    };
    const std::vector<row> rows = {
        {"no photo loaded yet", [] {}},
        {"the field names another photo",
            [&] {
                load(a);
                w.le_photo->setText(b);
                w.set_output_filename();
            }},
        {"the field names the photo in another spelling",
            [&] {
                load(a);
                w.le_photo->setText(photos + "./a.png");
            }},
        {"the folder is loaded without a photo", [&] { load_photo_file(photos); }},
        {"the photo's images are gone",
            [&] {
                load(a);
                w.image_input = sarvelle_test::photo_image();
            }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        r.set_up();
        olv_test::message_recorder log;
        expect_refused();
        EXPECT_EQ(entries(photos), photos_before);
        EXPECT_EQ(entries(out), (QStringList{"a_sv.png", "b_sv.png"}));
        EXPECT_EQ(log.count("Removed '"), 0);
    }
}

} // namespace
