// Every way of leaving a photo writes its brush file first, and treats a
// brush file that cannot be written alike: a person gets a box with the
// reason that offers to stay on the photo (the default) or to leave and
// discard the changes, and is asked again at every leave; the watched
// folder, with nobody there, writes the log line and the "BrushNotSaved"
// notice and takes its newcomer. A photo left without a change since it
// opened is left without a word, even where nothing can be written.

#include "support/mask_cell.h"
#include "support/photo_cell.h"
#include "support/workflow_fixture.h"
#include "window/widget_thumbnail.h"
#include "workflow/sv_brush_file.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/brush_places.h"
#include "workflow/support/file_system_user.h"
#include "workflow/support/pass_probe.h"
#include "workflow/support/saved_files.h"

#include "../../support/exiftool_test_support.h"
#include "../../support/fifo_guard.h"
#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include "olv/core/global_storage.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QImage>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using sarvelle_test::make_mask;
using sarvelle_test::scoped_file_system_user;

enum class leave_kind
{
    step,
    thumbnail,
    open_photo,
    delete_photo,
    file_open,
    newcomer,
};

struct leave_case
{
    const char* name;
    leave_kind kind;
    // Nobody is there to answer a box: the log line and the notice instead.
    bool unattended;
};

const leave_case leave_cases[] = {
    {"step", leave_kind::step, false},
    {"thumbnail", leave_kind::thumbnail, false},
    {"open_photo", leave_kind::open_photo, false},
    {"delete", leave_kind::delete_photo, false},
    {"file_open_event", leave_kind::file_open, false},
    {"newcomer", leave_kind::newcomer, true},
};

using sarvelle_test::brush_place;
using place_case = sarvelle_test::brush_place_case;

void PrintTo(const leave_case& c, std::ostream* out)
{
    *out << c.name;
}

void PrintTo(leave_kind kind, std::ostream* out)
{
    *out << (kind == leave_kind::open_photo ? "open_photo" : kind == leave_kind::file_open ? "file_open" : "another");
}

const QString stay_text = QStringLiteral("Stay on This Photo");
const QString folder_advice = QStringLiteral("make the folder writable");
const QString leave_text = QStringLiteral("Leave and Discard Changes");

// Answers every dialog that opens while it lives: Qt's file dialog with
// the file to open, the box about markings that are not saved with the
// chosen button (and notes its buttons), any other box with Yes (or Ok).
// Records every box.
class dialog_answers : public olv_test::box_recorder
{
public:
    explicit dialog_answers(const QString& file) : olv_test::box_recorder(true)
    {
        answer = [this, file](QWidget& modal) {
            if (qobject_cast<QFileDialog*>(&modal) != nullptr) {
                olv_test::set_file_name(file)(modal);
                return true;
            }
            auto* const box = qobject_cast<QMessageBox*>(&modal);
            if (box == nullptr || !box->windowTitle().startsWith(QStringLiteral("The markings of"))) {
                return false;
            }
            leave_buttons.clear();
            for (QAbstractButton* button : box->buttons()) {
                leave_buttons.append(button->text());
            }
            leave_default = box->defaultButton() != nullptr ? box->defaultButton()->text() : QString();
            olv_test::click_button_text(choice)(*box);
            return true;
        };
    }

    // The button of the next box about markings that are not saved.
    QString choice = stay_text;
    // The buttons of the last box about markings, and its default one.
    QStringList leave_buttons;
    QString leave_default;

    int count(const QString& title) const { return titles.count(title); }
};

// The window between photos: no wait for growing files, no automatic save
// of the output, the photo size remembered by the window and the metadata
// worker reset before and after.
class leave_fixture : public sarvelle_test::workflow_fixture
{
protected:
    void SetUp() override
    {
        olv::image_freeimage::init();
        olv_test::reset_worker();
        MainWindow::remembered_photo_size = QSize();
        window->file_growth_pause = [] {};
        window->cb_auto_save->setChecked(false);
    }
    void TearDown() override
    {
        MainWindow::remembered_photo_size = QSize();
        olv_test::reset_worker();
    }

    // A stroke over a: the left half black, the right half white.
    void draw_stroke()
    {
        MainWindow& w = *window;
        w.image_mask_brush = make_mask(40, 30, [](int x, int) { return static_cast<unsigned char>(x < 20 ? 0 : 255); });
        w.brush_markings_changed = true;
    }
};

// Two photos a and b in a folder of their own, and the ways of leaving a
// for b.
class two_photos : public leave_fixture
{
protected:
    void SetUp() override
    {
        leave_fixture::SetUp();
        MainWindow& w = *window;
        w.save_folder = outputs_.path() + QLatin1Char('/');
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("photos")));
        photos_ = file_path(QStringLiteral("photos"));
        a_ = file_path(QStringLiteral("photos/a.png"));
        b_ = file_path(QStringLiteral("photos/b.png"));
        a_brush_ = file_path(QStringLiteral("photos/a.brush"));
        ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(40, 30), a_));
        ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(40, 30), b_));
    }
    void TearDown() override
    {
        ::chmod(QFile::encodeName(photos_).constData(), 0755);
        leave_fixture::TearDown();
    }

    // Leaves a for b the way the row says, through the button a person
    // presses where there is one.
    void leave(leave_kind kind)
    {
        MainWindow& w = *window;
        sarvelle_test::ensure_photo_cell(w);
        switch (kind) {
        case leave_kind::step:
            w.button_photo_next->click();
            break;
        case leave_kind::thumbnail: {
            widget_thumbnail thumbnail(b_, b_, nullptr);
            thumbnail.click();
            break;
        }
        case leave_kind::open_photo:
            sarvelle_test::open_photo_button(w)->click();
            break;
        case leave_kind::delete_photo:
            w.button_delete->click();
            break;
        case leave_kind::file_open: {
            // More than a second after the last one: a photo, not a mask.
            w.file_open_timer.start -= std::chrono::seconds(100);
            QFileOpenEvent open(b_);
            QCoreApplication::sendEvent(&w, &open);
            break;
        }
        case leave_kind::newcomer:
            // b arrives anew in the watched folder.
            w.cb_detect_newcomer->setChecked(true);
            w.newcomer_known_files.erase(b_);
            w.newcomer_detector();
            break;
        }
        // Work queued behind a step (the file-open event's load) has run.
        ASSERT_TRUE(olv_test::process_events_until(
            [&w] { return !w.transition_under_way() && w.after_transition.empty(); }, 30000));
    }

    // The peer's "BrushNotSaved" notices; each names a and the reason.
    int brush_not_saved_notices(const sarvelle_test::action_done_peer& peer, const QString& reason) const
    {
        int notices = 0;
        for (const QVariantMap& notice : peer.notices) {
            if (notice.value(QStringLiteral("Name")).toString() == QStringLiteral("BrushNotSaved")) {
                ++notices;
                EXPECT_EQ(notice.value(QStringLiteral("Path")).toString(), a_);
                const QString message = notice.value(QStringLiteral("Message")).toString();
                EXPECT_TRUE(message.contains(reason)) << message.toStdString();
            }
        }
        return notices;
    }

    QTemporaryDir outputs_;
    QString photos_;
    QString a_;
    QString b_;
    QString a_brush_;
};

class leave_brush_write : public two_photos,
                          public ::testing::WithParamInterface<std::tuple<leave_case, place_case, bool>>
{
};

TEST_P(leave_brush_write, every_leave_writes_the_brush_file_or_lets_the_person_stay)
{
    const leave_case& how = std::get<0>(GetParam());
    const place_case& where = std::get<1>(GetParam());
    const bool stroke = std::get<2>(GetParam());
    MainWindow& w = *window;

    std::unique_ptr<olv_test::fifo_guard> fifo;
    if (where.place == brush_place::fifo) {
        fifo = std::make_unique<olv_test::fifo_guard>(a_brush_);
        ASSERT_TRUE(fifo->made());
    }
    if (where.place == brush_place::folder) {
        ASSERT_TRUE(QDir().mkpath(a_brush_));
    }
    load_photo_file(a_);
    ASSERT_EQ(w.photo_file.path, a_);
    if (stroke) {
        draw_stroke();
    }
    const sarvelle_test::mask_image drawn = w.image_mask_brush;
    sarvelle_test::action_done_peer peer;
    if (how.unattended) {
        ASSERT_TRUE(peer.connect(w.ipc_server));
    }
    if (where.place == brush_place::unwritable_folder) {
        ASSERT_EQ(::chmod(QFile::encodeName(photos_).constData(), 0555), 0);
    }
    const QStringList before = sarvelle_test::entries(photos_);
    const QString title = QStringLiteral("The markings of a.png are not saved");

    const olv_test::message_recorder log;
    dialog_answers answers(b_);
    const scoped_file_system_user ordinary_user(where.place == brush_place::unwritable_folder);

    // The photo and its brush file are gone when Delete could remove them:
    // nothing is left to keep.
    const bool photo_removable = how.kind != leave_kind::delete_photo || where.place != brush_place::unwritable_folder;
    const bool lost = stroke && where.reason != nullptr &&
        !(how.kind == leave_kind::delete_photo && photo_removable);
    if (lost && !how.unattended) {
        // Stayed: the photo, its stroke and its unsaved mark as they were.
        const std::uint64_t shown = w.photo_counter;
        answers.choice = stay_text;
        leave(how.kind);
        ASSERT_EQ(answers.count(title), 1) << answers.titles.join('\n').toStdString();
        const QString text = answers.texts.at(answers.titles.indexOf(title));
        EXPECT_TRUE(text.contains(QFileInfo(a_brush_).absoluteFilePath())) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(where.reason))) << text.toStdString();
        // The advice fits the cause.
        EXPECT_EQ(text.contains(folder_advice), where.folder_is_cause) << text.toStdString();
        EXPECT_EQ(answers.leave_buttons.size(), 2);
        EXPECT_TRUE(answers.leave_buttons.contains(leave_text)) << answers.leave_buttons.join('|').toStdString();
        EXPECT_EQ(answers.leave_default, stay_text);
        EXPECT_EQ(w.photo_file.path, a_);
        EXPECT_EQ(w.le_photo->text(), a_);
        EXPECT_EQ(w.photo_counter, shown) << "another photo took the view";
        EXPECT_EQ(sarvelle_test::bytes_of(w.image_mask_brush), sarvelle_test::bytes_of(drawn));
        EXPECT_TRUE(w.brush_markings_changed);
        EXPECT_EQ(sarvelle_test::entries(photos_), before);

        // Asked again at the next leave; leaving goes on to b.
        answers.choice = leave_text;
        leave(how.kind);
        EXPECT_EQ(answers.count(title), 2) << "a second failure is told again";
        EXPECT_EQ(w.photo_file.path, b_);
        EXPECT_EQ(w.le_photo->text(), b_);
    } else {
        leave(how.kind);
        EXPECT_EQ(answers.count(title), 0) << answers.titles.join('\n').toStdString();
        EXPECT_EQ(w.photo_file.path, b_);
        EXPECT_EQ(w.le_photo->text(), b_);
    }
    // No other box about a's brush file.
    for (const QString& shown : answers.titles) {
        EXPECT_FALSE(shown.startsWith(QStringLiteral("Warning: the brush file of a.png"))) << shown.toStdString();
    }

    if (how.unattended) {
        // The log line and the notice, once; the newcomer was taken.
        ASSERT_TRUE(peer.settle());
        EXPECT_EQ(brush_not_saved_notices(peer, QLatin1String(where.reason)), lost ? 1 : 0);
        EXPECT_EQ(log.count(title + QStringLiteral(": ")), lost ? 1 : 0) << log.all().join('\n').toStdString();
    }

    if (how.kind == leave_kind::delete_photo && photo_removable) {
        EXPECT_FALSE(QFileInfo::exists(a_));
    } else if (where.place == brush_place::writable && stroke) {
        // The stroke went into a's brush file before a was left.
        ASSERT_TRUE(sv_brush_file::whole_png(a_brush_));
        const QImage written(a_brush_);
        ASSERT_EQ(written.size(), QSize(40, 30));
        EXPECT_EQ(qRed(written.pixel(5, 5)), 0);
        EXPECT_EQ(qRed(written.pixel(35, 5)), 255);
    } else if (where.place == brush_place::fifo) {
        struct stat info;
        ASSERT_EQ(::lstat(QFile::encodeName(a_brush_).constData(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
    } else if (where.place == brush_place::unwritable_folder) {
        EXPECT_EQ(sarvelle_test::entries(photos_), before);
    } else if (where.place == brush_place::folder) {
        EXPECT_TRUE(QFileInfo(a_brush_).isDir());
    }
}

// What keeps a damaged brush file from being kept aside before the new one
// is written.
enum class aside_obstacle
{
    // The folder takes no file.
    unwritable_folder,
    // Every spare name ("a.brush.damaged" to "a.brush.1000.damaged") is
    // taken by an earlier copy.
    every_name_taken,
};

struct aside_case
{
    const char* name;
    aside_obstacle obstacle;
    // The cause the box and the peer's notices name.
    const char* reason;
    // The leave box's advice.
    const char* advice;
    // The advice that only fits the other causes.
    const char* wrong_advice;
};

void PrintTo(const aside_case& c, std::ostream* out)
{
    *out << c.name;
}

const aside_case aside_cases[] = {
    {"unwritable_folder", aside_obstacle::unwritable_folder, "Permission denied", "make the folder writable",
        "remove old .damaged copies"},
    {"every_spare_name_taken", aside_obstacle::every_name_taken, "no name is left to keep it aside",
        "remove old .damaged copies of its brush file", "save the output elsewhere"},
};

class damaged_brush_aside : public two_photos, public ::testing::WithParamInterface<aside_case>
{
protected:
    // The names of kept-aside copies of a.brush that text gives which no
    // file in the folder bears.
    QStringList names_not_there(const QString& text) const
    {
        QStringList missing;
        const QRegularExpression name(QStringLiteral("a\\.brush(\\.[0-9]+)?\\.damaged"));
        for (auto match = name.globalMatch(text); match.hasNext();) {
            const QString named = match.next().captured(0);
            if (!QFileInfo::exists(photos_ + QLatin1Char('/') + named)) {
                missing << named;
            }
        }
        return missing;
    }
};

// A damaged brush file that cannot be kept aside before the new one is
// written: the box at the open, the leave's box and the peer's notices name
// why (the folder's permission, or no spare name left) and what helps (the
// folder made writable, old copies removed); none names a copy that is not
// written. The damaged file and the earlier copies stay as they were.
TEST_P(damaged_brush_aside, a_damaged_brush_file_that_cannot_be_kept_aside_is_told_with_its_cause)
{
    const aside_case& c = GetParam();
    const bool names_taken = c.obstacle == aside_obstacle::every_name_taken;
    MainWindow& w = *window;
    dialog_answers answers(b_);
    // A whole brush file of a, then its end cut off.
    load_photo_file(a_);
    ASSERT_EQ(w.photo_file.path, a_);
    draw_stroke();
    w.save_brush(false, QString(), true);
    ASSERT_TRUE(sv_brush_file::whole_png(a_brush_));
    const QByteArray whole = olv_test::read_all(a_brush_);
    ASSERT_EQ(::truncate(QFile::encodeName(a_brush_).constData(), whole.size() / 2), 0);
    const QByteArray cut = olv_test::read_all(a_brush_);
    if (names_taken) {
        for (int n = 1; n <= 1000; ++n) {
            const QString copy = a_brush_ + (n == 1 ? QString() : QStringLiteral(".%1").arg(n)) +
                QStringLiteral(".damaged");
            QFile file(copy);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << copy.toStdString();
        }
    }
    w.buffered_images.clear();
    load_photo_file(a_);
    ASSERT_EQ(w.photo_file.path, a_);
    // Told as the photo opens.
    const QString damaged_title = QStringLiteral("Warning: the brush file of a.png");
    ASSERT_EQ(answers.count(damaged_title), 1) << answers.titles.join('\n').toStdString();
    const QString opened = answers.texts.at(answers.titles.indexOf(damaged_title));
    if (names_taken) {
        EXPECT_TRUE(opened.contains(QStringLiteral("remove old .damaged copies"))) << opened.toStdString();
        EXPECT_EQ(names_not_there(opened), QStringList()) << opened.toStdString();
    }
    draw_stroke();
    if (c.obstacle == aside_obstacle::unwritable_folder) {
        ASSERT_EQ(::chmod(QFile::encodeName(photos_).constData(), 0555), 0);
    }
    const QStringList before = sarvelle_test::entries(photos_);
    const QString title = QStringLiteral("The markings of a.png are not saved");
    const scoped_file_system_user ordinary_user(c.obstacle == aside_obstacle::unwritable_folder);

    // A person stays.
    answers.choice = stay_text;
    leave(leave_kind::step);
    ASSERT_EQ(answers.count(title), 1) << answers.titles.join('\n').toStdString();
    const QString text = answers.texts.at(answers.titles.indexOf(title));
    EXPECT_TRUE(text.contains(QFileInfo(a_brush_).absoluteFilePath())) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String(c.reason))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String(c.advice))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String(c.wrong_advice))) << text.toStdString();
    EXPECT_EQ(w.photo_file.path, a_);
    EXPECT_TRUE(w.brush_markings_changed);

    sarvelle_test::action_done_peer peer;
    ASSERT_TRUE(peer.connect(w.ipc_server));
    if (names_taken) {
        // The peer's SaveBrush: the notice names the cause and the remedy.
        olv::global_bool::set("in_remote_mode", true);
        w.ipc_save_brush(QVariantMap());
        olv::global_bool::erase("in_remote_mode");
        const QString message = peer.wait_for(QStringLiteral("BrushNotSaved")).value(QStringLiteral("Message")).toString();
        EXPECT_TRUE(message.contains(QLatin1String(c.reason))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("Remove old .damaged copies"))) << message.toStdString();
        EXPECT_EQ(names_not_there(message), QStringList()) << message.toStdString();
        peer.notices.clear();
    }

    // Nobody there (the watched folder's newcomer): the notice names the
    // cause as well.
    leave(leave_kind::newcomer);
    EXPECT_EQ(w.photo_file.path, b_);
    ASSERT_TRUE(peer.settle());
    EXPECT_EQ(brush_not_saved_notices(peer, QLatin1String(c.reason)), 1);
    for (const QVariantMap& notice : peer.notices) {
        EXPECT_EQ(names_not_there(notice.value(QStringLiteral("Message")).toString()), QStringList());
    }
    EXPECT_EQ(sarvelle_test::entries(photos_), before);
    EXPECT_EQ(olv_test::read_all(a_brush_), cut);
    if (names_taken) {
        EXPECT_EQ(olv_test::read_all(a_brush_ + QStringLiteral(".1000.damaged")), QByteArray());
    }
}

INSTANTIATE_TEST_SUITE_P(causes, damaged_brush_aside, testing::ValuesIn(aside_cases),
    [](const testing::TestParamInfo<aside_case>& info) { return std::string(info.param.name); });

// After Leave and Discard Changes the strip shows the photo left as it is
// on disk: the thumbnail its brush file holds (one written before the
// folder became read-only), or none where no brush file could be written
// (a FIFO); never the stroke given up. The button of the photo left is
// painted as the button a fresh strip of the folder paints, and a return to
// the photo shows the markings of its brush file.
struct discarded_case
{
    const char* name;
    brush_place place;
    leave_kind kind;
};

void PrintTo(const discarded_case& c, std::ostream* out)
{
    *out << c.name;
}

class strip_after_discard : public two_photos, public ::testing::WithParamInterface<discarded_case>
{
protected:
    // The strip's button of photo as it is painted now.
    static QImage button_picture(const QString& photo)
    {
        widget_thumbnail button(photo, photo, nullptr);
        return button.grab().toImage();
    }
};

TEST_P(strip_after_discard, the_strip_and_a_return_show_the_photo_left_as_on_disk)
{
    const discarded_case& c = GetParam();
    MainWindow& w = *window;
    // The decoded-image cache on, as in a session.
    set_cache_budget_mib(64);
    std::unique_ptr<olv_test::fifo_guard> fifo;
    if (c.place == brush_place::fifo) {
        fifo = std::make_unique<olv_test::fifo_guard>(a_brush_);
        ASSERT_TRUE(fifo->made());
    }
    load_photo_file(a_);
    ASSERT_EQ(w.photo_file.path, a_);
    const sarvelle_test::mask_image saved =
        make_mask(40, 30, [](int, int y) { return static_cast<unsigned char>(y < 15 ? 255 : 0); });
    if (c.place == brush_place::unwritable_folder) {
        // Kept whole: a brush file with its thumbnail, then the folder
        // takes no more writes.
        w.image_mask_brush = saved;
        w.brush_markings_changed = true;
        w.save_brush(false, QString(), true);
        ASSERT_TRUE(sv_brush_file::whole_png(a_brush_));
        ASSERT_EQ(::chmod(QFile::encodeName(photos_).constData(), 0555), 0);
        // Opened again, now with its brush file.
        w.buffered_images.clear();
        load_photo_file(a_);
        ASSERT_EQ(w.photo_file.path, a_);
        ASSERT_EQ(sarvelle_test::bytes_of(w.image_mask_brush), sarvelle_test::bytes_of(saved));
    }
    draw_stroke();
    const sarvelle_test::mask_image drawn = w.image_mask_brush;
    run_pass();
    const scoped_file_system_user ordinary_user(c.place == brush_place::unwritable_folder);
    dialog_answers answers(b_);
    answers.choice = leave_text;
    leave(c.kind);
    ASSERT_EQ(answers.count(QStringLiteral("The markings of a.png are not saved")), 1)
        << answers.titles.join('\n').toStdString();
    ASSERT_EQ(w.photo_file.path, b_);
    const QImage shown = button_picture(a_);

    // A fresh strip of the folder: the thumbnails as the brush files hold
    // them.
    const QString key = sv_brush_file::key_for(a_);
    w.thumbnail_cache.erase(key);
    w.thumbnail_folder.clear();
    w.load_thumbnails(a_);
    EXPECT_EQ(w.thumbnail_cache.count(key), c.place == brush_place::unwritable_folder ? 1u : 0u);
    EXPECT_EQ(shown, button_picture(a_)) << "the strip still shows the stroke given up";

    // Back on the photo: its brush file's markings, not the stroke.
    w.button_photo_previous->click();
    ASSERT_TRUE(olv_test::process_events_until(
        [&w] { return !w.transition_under_way() && w.after_transition.empty(); }, 30000));
    ASSERT_EQ(w.photo_file.path, a_);
    EXPECT_NE(sarvelle_test::bytes_of(w.image_mask_brush), sarvelle_test::bytes_of(drawn));
    if (c.place == brush_place::unwritable_folder) {
        EXPECT_EQ(sarvelle_test::bytes_of(w.image_mask_brush), sarvelle_test::bytes_of(saved));
    }
    EXPECT_FALSE(w.brush_markings_changed);
}

INSTANTIATE_TEST_SUITE_P(places, strip_after_discard,
    testing::Values(discarded_case{"brush_file_in_a_read_only_folder_step", brush_place::unwritable_folder,
                        leave_kind::step},
        discarded_case{"fifo_thumbnail", brush_place::fifo, leave_kind::thumbnail}),
    [](const testing::TestParamInfo<discarded_case>& info) { return std::string(info.param.name); });

std::string case_name(const testing::TestParamInfo<std::tuple<leave_case, place_case, bool>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
        (std::get<2>(info.param) ? "_with_a_stroke" : "_untouched");
}

INSTANTIATE_TEST_SUITE_P(leaves, leave_brush_write,
    testing::Combine(testing::ValuesIn(leave_cases),
        // The close's test has the full disk too.
        testing::Values(sarvelle_test::brush_place_cases[0], sarvelle_test::brush_place_cases[1],
            sarvelle_test::brush_place_cases[2], sarvelle_test::brush_place_cases[4]),
        testing::Bool()), case_name);

// Calculate All in Folder leaves the photo the person is on first, while the
// person is there: a stroke whose brush file (a FIFO) cannot be written is
// asked about. Stay keeps the photo and its stroke and starts no run; Leave
// and Discard Changes gives the stroke up and starts it, and its own leave
// of the photo asks nothing more.
TEST_F(two_photos, calculate_all_asks_about_the_photo_it_starts_from)
{
    MainWindow& w = *window;
    sarvelle_test::ensure_mask_cell(w);
    olv_test::fifo_guard fifo(a_brush_);
    ASSERT_TRUE(fifo.made());
    load_photo_file(a_);
    ASSERT_EQ(w.photo_file.path, a_);
    draw_stroke();
    const sarvelle_test::mask_image drawn = w.image_mask_brush;
    const QString title = QStringLiteral("The markings of a.png are not saved");
    dialog_answers answers(b_);
    const QString run_title = QStringLiteral("Calculate All in Folder");
    // No AI service here: a run that starts stops at its first photo with
    // one box that names it.
    const QString run_stopped = QStringLiteral("Error while getting AI mask");
    const auto run_boxes = [&] {
        int boxes = 0;
        for (int i = 0; i < answers.titles.size(); ++i) {
            boxes += answers.titles.at(i) == run_stopped && answers.texts.at(i).contains(run_title + " stopped") ? 1 : 0;
        }
        return boxes;
    };
    const QStringList before = sarvelle_test::entries(photos_);
    const auto run = [&w] {
        ASSERT_TRUE(w.button_calculate_all->isEnabled());
        w.button_calculate_all->click();
        ASSERT_TRUE(olv_test::process_events_until([&w] { return !w.transition_under_way(); }, 60000));
    };

    answers.choice = stay_text;
    ASSERT_NO_FATAL_FAILURE(run());
    EXPECT_EQ(answers.count(title), 1) << answers.titles.join('\n').toStdString();
    // No run: the photo, its stroke and the folder as they were.
    EXPECT_EQ(run_boxes(), 0) << answers.titles.join(QStringLiteral(" / ")).toStdString();
    EXPECT_EQ(w.photo_file.path, a_);
    EXPECT_EQ(sarvelle_test::bytes_of(w.image_mask_brush), sarvelle_test::bytes_of(drawn));
    EXPECT_TRUE(w.brush_markings_changed);
    EXPECT_EQ(sarvelle_test::entries(photos_), before);
    // The row is ready for the next click.
    EXPECT_TRUE(w.button_calculate_all->isEnabled());
    EXPECT_TRUE(w.button_calculate_mask->isEnabled());
    EXPECT_EQ(w.button_calculate_all->text(), run_title);

    answers.choice = leave_text;
    ASSERT_NO_FATAL_FAILURE(run());
    EXPECT_EQ(answers.count(title), 2) << answers.titles.join('\n').toStdString();
    EXPECT_EQ(run_boxes(), 1) << "no run: " << answers.titles.join(QStringLiteral(" / ")).toStdString();
    EXPECT_FALSE(w.brush_markings_changed) << "the stroke was given up";
    EXPECT_EQ(w.button_calculate_all->text(), run_title);
    struct stat info;
    ASSERT_EQ(::lstat(QFile::encodeName(a_brush_).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Markings drawn while the photo of another folder loads, whose brush file
// (a FIFO) cannot be written: the box about them offers to stay. Staying
// keeps the window as it was before the open, its folder, the folder's
// watch and known files and the stored last photo included; leaving and
// discarding switches them all to the new photo's folder.
class late_markings : public leave_fixture, public ::testing::WithParamInterface<std::tuple<leave_kind, bool>>
{
protected:
    void SetUp() override
    {
        leave_fixture::SetUp();
        for (const char* name : {"A", "B"}) {
            ASSERT_TRUE(QDir(folder.path()).mkpath(QString::fromLatin1(name)));
        }
        a_folder_ = file_path(QStringLiteral("A")) + QLatin1Char('/');
        b_folder_ = file_path(QStringLiteral("B")) + QLatin1Char('/');
        a_ = a_folder_ + QStringLiteral("a.png");
        b_ = b_folder_ + QStringLiteral("b.png");
        for (const QString& photo :
            {a_, a_folder_ + QStringLiteral("a2.png"), b_, b_folder_ + QStringLiteral("b2.png")}) {
            ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(40, 30), photo));
        }
    }

    // The folder's values the window keeps beside its photo, one a line:
    // the photo folder, the folder last watched, the watcher's folders, the
    // known files, the stored last photo and the Open dialog's folder.
    static std::string folder_text(const QString& photo_folder, const QString& watched, const QStringList& watcher,
        const QStringList& known, const QString& last_photo, const QString& open_folder)
    {
        return QStringList{QStringLiteral("photo folder: ") + photo_folder, QStringLiteral("watched: ") + watched,
            QStringLiteral("watcher: ") + watcher.join('|'), QStringLiteral("known: ") + known.join('|'),
            QStringLiteral("last photo: ") + last_photo, QStringLiteral("Open folder: ") + open_folder}
            .join('\n')
            .toStdString();
    }

    std::string state() const
    {
        const MainWindow& w = *window;
        QStringList known;
        for (const QString& path : w.newcomer_known_files) {
            known.append(path);
        }
        const auto stored = [&w](const char* key) {
            return w.settings.value(QString::fromLatin1(key), QStringLiteral("(none)")).toString();
        };
        return folder_text(w.photo_folder, w.watched_photo_dir, w.newcomer_watcher.directories(), known,
            stored("settings_file_last_photo"), stored("path_photo"));
    }

    // Opens path the way the row says.
    void open(leave_kind kind, const QString& path)
    {
        MainWindow& w = *window;
        if (kind == leave_kind::open_photo) {
            w.open_photo_clicked();
        } else {
            w.file_open_timer.start -= std::chrono::seconds(100);
            QFileOpenEvent event(path);
            QCoreApplication::sendEvent(&w, &event);
        }
        ASSERT_TRUE(olv_test::process_events_until(
            [&w] { return !w.transition_under_way() && w.after_transition.empty(); }, 30000));
    }

    QString a_folder_;
    QString b_folder_;
    QString a_;
    QString b_;
};

TEST_P(late_markings, staying_keeps_the_folder_its_watch_and_the_stored_photo_leaving_switches_them)
{
    const leave_kind kind = std::get<0>(GetParam());
    const bool stay = std::get<1>(GetParam());
    MainWindow& w = *window;
    const olv_test::fifo_guard fifo(a_folder_ + QStringLiteral("a.brush"));
    ASSERT_TRUE(fifo.made());
    {
        dialog_answers first(a_);
        ASSERT_NO_FATAL_FAILURE(open(kind, a_));
    }
    ASSERT_EQ(w.photo_file.path, a_);
    const QString none = QStringLiteral("(none)");
    const std::string before = state();
    ASSERT_EQ(before, folder_text(a_folder_, a_folder_, {a_folder_}, {a_, a_folder_ + QStringLiteral("a2.png")}, a_,
                          kind == leave_kind::open_photo ? a_folder_ : none));
    const std::uint64_t shown = w.photo_counter;

    // A stroke on a once it was saved as it was left, while b is read.
    bool drawn = false;
    sarvelle_test::pass_probe probe(0, nullptr, [&](int) {
        if (!drawn && w.photo_file.path == a_ && w.brush_saved_photo == w.photo_counter) {
            drawn = true;
            draw_stroke();
        }
    });
    dialog_answers answers(b_);
    answers.choice = stay ? stay_text : leave_text;
    const olv_test::message_recorder log;
    ASSERT_NO_FATAL_FAILURE(open(kind, b_));
    probe.stop();
    ASSERT_TRUE(drawn) << "no pass of b's load came after a's save";
    ASSERT_EQ(answers.count(QStringLiteral("The markings of a.png are not saved")), 1)
        << answers.titles.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("changed after they were saved"))) << "the box of the late markings";

    const std::string after = state();
    if (stay) {
        EXPECT_EQ(w.photo_file.path, a_);
        EXPECT_EQ(w.le_photo->text(), a_);
        EXPECT_EQ(w.photo_counter, shown);
        EXPECT_TRUE(w.brush_markings_changed);
        EXPECT_EQ(after, before);
    } else {
        EXPECT_EQ(w.photo_file.path, b_);
        EXPECT_EQ(after, folder_text(b_folder_, b_folder_, {b_folder_}, {b_, b_folder_ + QStringLiteral("b2.png")}, b_,
                             kind == leave_kind::open_photo ? b_folder_ : none));
    }
}

INSTANTIATE_TEST_SUITE_P(opens, late_markings,
    testing::Combine(testing::Values(leave_kind::open_photo, leave_kind::file_open), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<leave_kind, bool>>& info) {
        return std::string(std::get<0>(info.param) == leave_kind::open_photo ? "open_photo" : "file_open_event") +
            (std::get<1>(info.param) ? "_stay" : "_leave_and_discard");
    });

} // namespace
