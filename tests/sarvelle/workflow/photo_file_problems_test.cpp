// Photo files the window opens but must tell the user about: a damaged file
// (it opens as far as it could be read, told once per photo: a box in an
// interactive session, a log line and a notice to the peer in remote mode)
// and a picture refused by its depth (a box without Retry).

#include "support/workflow_fixture.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/damaged_photo.h"

#include "../../support/ipc_peer.h"
#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"

#include "olv/core/global_storage.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QTimer>

#include <cstdint>

namespace {

using sarvelle_test::workflow_fixture;

// What a box looked like and which buttons it offered.
struct box_seen
{
    bool shown = false;
    QString title;
    QString text;
    bool retry = false;
};

// Answers the box the load shows with its Ok button after noting it.
olv_test::modal_action note_and_ok(box_seen& seen)
{
    return [&seen](QWidget& modal) {
        seen.shown = true;
        seen.title = modal.windowTitle();
        auto* box = qobject_cast<QMessageBox*>(&modal);
        ASSERT_NE(box, nullptr);
        seen.text = box->text();
        seen.retry = box->button(QMessageBox::Retry) != nullptr;
        ASSERT_NE(box->button(QMessageBox::Ok), nullptr);
        box->button(QMessageBox::Ok)->click();
    };
}

class photo_file_problems : public workflow_fixture
{
protected:
    photo_file_problems() { olv::image_freeimage::init(); }
    ~photo_file_problems() override { olv::global_bool::erase("in_remote_mode"); }

    // A noisy 200 x 160 JPEG cut after a third of its bytes; its path.
    QString cut_jpeg(const QString& name)
    {
        const QString path = file_path(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(sarvelle_test::cut_jpeg_bytes());
        return path;
    }
};

TEST_F(photo_file_problems, a_damaged_photo_opens_as_far_as_it_reads_and_is_told_once)
{
    MainWindow& w = *window;
    const QString cut = cut_jpeg("cut.jpg");
    box_seen seen;
    {
        olv_test::modal_dialog_driver driver(note_and_ok(seen));
        load_photo_file(cut);
        ASSERT_TRUE(driver.acted());
    }
    EXPECT_EQ(seen.title, "Warning: cut.jpg is damaged");
    EXPECT_EQ(seen.text, QFileInfo(cut).absoluteFilePath() +
                             " is damaged or incomplete (Premature end of JPEG file).\nIt is shown as far as it could "
                             "be read: check the picture before you save a cut-out of it.");
    ASSERT_TRUE(static_cast<bool>(w.image_input));
    EXPECT_EQ(w.image_input.width(), 200);
    EXPECT_EQ(w.image_input.height(), 160);
    EXPECT_EQ(w.photo_file.path, cut);

    // Once per photo: opening it again, from the drive, shows no box.
    w.buffered_images.clear();
    int boxes = 0;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&boxes] {
        if (auto* dialog = qobject_cast<QDialog*>(olv_test::answerable_modal_widget())) {
            ++boxes;
            dialog->reject();
        }
    });
    guard.start(5);
    load_photo_file(cut);
    EXPECT_EQ(boxes, 0);
    EXPECT_TRUE(static_cast<bool>(w.image_input));
}

TEST_F(photo_file_problems, in_remote_mode_a_damaged_photo_is_logged_and_told_to_the_peer)
{
    olv::global_bool::set("in_remote_mode", true);
    MainWindow& w = *window;
    sarvelle_test::action_done_peer peer;
    ASSERT_TRUE(peer.connect(w.ipc_server));
    const QString cut = cut_jpeg("cut.jpg");
    int boxes = 0;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&boxes] {
        if (auto* dialog = qobject_cast<QDialog*>(olv_test::answerable_modal_widget())) {
            ++boxes;
            dialog->reject();
        }
    });
    guard.start(5);
    const olv_test::message_recorder log;
    load_photo_file(cut);
    EXPECT_EQ(boxes, 0);
    EXPECT_TRUE(static_cast<bool>(w.image_input));
    EXPECT_EQ(
        log.count("Warning: cut.jpg is damaged: " + QFileInfo(cut).absoluteFilePath() + " is damaged or incomplete"), 1)
        << log.all().join('\n').toStdString();
    ASSERT_TRUE(olv_test::process_events_until(
        [&] {
            for (const QVariantMap& notice : peer.notices) {
                if (notice.value("Name").toString() == "ImageDamaged") {
                    return true;
                }
            }
            return false;
        },
        10000));
    for (const QVariantMap& notice : peer.notices) {
        if (notice.value("Name").toString() == "ImageDamaged") {
            EXPECT_EQ(notice.value("Path").toString(), cut);
            EXPECT_TRUE(notice.value("Message").toString().contains("Premature end of JPEG file"));
        }
    }
}

TEST_F(photo_file_problems, a_one_bit_photo_is_refused_with_a_box_without_retry)
{
    MainWindow& w = *window;
    const QString good = file_path("good.png");
    ASSERT_TRUE(QImage(30, 20, QImage::Format_RGB32).save(good));
    load_photo_file(good);
    ASSERT_TRUE(static_cast<bool>(w.image_input));

    QImage mono(16, 8, QImage::Format_Mono);
    mono.fill(1);
    const QString path = file_path("mono.png");
    ASSERT_TRUE(mono.save(path));
    box_seen seen;
    {
        olv_test::modal_dialog_driver driver(note_and_ok(seen));
        load_photo_file(path);
        ASSERT_TRUE(driver.acted());
    }
    EXPECT_EQ(seen.title, "Error: Couldn't open mono");
    EXPECT_EQ(seen.text, QFileInfo(path).absoluteFilePath() +
                             " is a 1-bit image; photos must have at least 8 bits per channel.");
    EXPECT_FALSE(seen.retry);
    // The previous photo stays.
    EXPECT_EQ(w.photo_file.path, good);
    EXPECT_EQ(w.image_input.width(), 30);
}

} // namespace
