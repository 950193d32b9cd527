// Brush paths the window cannot write as it means to: a FIFO and a link to
// /dev/zero are left alone (the window never waits on them and nothing grows),
// a link that leads to no file stays the link it is, a truncated brush file
// is kept aside as "<name>.damaged" and a new one is written, and a folder
// that takes no file keeps the old one. A box in an
// interactive session tells each problem once per photo; in remote mode a log
// line and an "ActionDone" notice to the peer tell a damaged file once and
// every save that wrote nothing each time; markings that could not be saved
// stay unsaved.

#include "support/workflow_fixture.h"
#include "workflow/sv_brush_file.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/file_system_user.h"
#include "workflow/support/saved_files.h"

#include "../../support/exiftool_test_support.h"
#include "../../support/fifo_guard.h"
#include "../../support/file_size_cap.h"
#include "../../support/ipc_peer.h"
#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include "olv/core/global_storage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using sarvelle_test::make_mask;
using sarvelle_test::scoped_file_system_user;

bool is_fifo(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// Opens the FIFO's writing end again and again when the guarded call has not
// returned within a generous bound, so that a call stuck in open() ends and
// the test fails instead of hanging.
class fifo_watchdog
{
public:
    explicit fifo_watchdog(const olv_test::fifo_guard& fifo)
        : thread_([this, &fifo] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (wake_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) {
                return;
            }
            released_ = true;
            while (!done_) {
                lock.unlock();
                fifo.release();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                lock.lock();
            }
        })
    {
    }
    // True when the call had to be released.
    bool finish()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
        return released_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::atomic<bool> released_{false};
    std::thread thread_;
};

// What the brush path is.
enum class brush_kind
{
    fifo,
    link_to_zero,
    link_to_nowhere,
    truncated,
    truncated_with_earlier_damaged,
    unwritable_folder,
};

struct brush_case
{
    const char* name;
    brush_kind kind;
    // The notice (and the kind of box) the user gets.
    const char* notice;
};

const brush_case brush_cases[] = {
    {"fifo", brush_kind::fifo, "BrushNotSaved"},
    {"link_to_dev_zero", brush_kind::link_to_zero, "BrushNotSaved"},
    {"link_to_nowhere", brush_kind::link_to_nowhere, "BrushNotSaved"},
    {"truncated", brush_kind::truncated, "BrushDamaged"},
    {"truncated_with_an_earlier_damaged_file", brush_kind::truncated_with_earlier_damaged, "BrushDamaged"},
    {"unwritable_folder", brush_kind::unwritable_folder, "BrushNotSaved"},
};

class brush_file_problems : public sarvelle_test::workflow_fixture,
                            public ::testing::WithParamInterface<std::tuple<brush_case, bool>>
{
protected:
    void SetUp() override
    {
        olv::image_freeimage::init();
        olv_test::reset_worker();
        env_.unset("OLV_EXIFTOOL");
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("photos")));
        photos_ = file_path(QStringLiteral("photos"));
        brush_ = file_path(QStringLiteral("photos/p.brush"));

        MainWindow& w = *window;
        load_photo(40, 30);
        set_markings(127);
        w.le_photo->setText(file_path(QStringLiteral("photos/p.png")));
    }
    void TearDown() override
    {
        ::chmod(QFile::encodeName(photos_).constData(), 0755);
        olv::global_bool::erase("in_remote_mode");
        olv_test::reset_worker();
    }

    // A whole brush file of 40 x 30 with a settings packet in its tag.
    void write_whole_brush(const QString& path)
    {
        QImage markings(40, 30, QImage::Format_Grayscale8);
        for (int y = 0; y < markings.height(); ++y) {
            for (int x = 0; x < markings.width(); ++x) {
                markings.scanLine(y)[x] = static_cast<uchar>((x * 7 + y * 13) & 0xFF);
            }
        }
        ASSERT_TRUE(olv_test::write_qimage(markings, path, "PNG"));
        ASSERT_TRUE(olv_test::run_exiftool(
            {QStringLiteral("-Description=0142AB656E64"), QStringLiteral("-overwrite_original"), path}));
    }

    // Cuts the file to its first half.
    void truncate_to_half(const QString& path)
    {
        const QByteArray bytes = olv_test::read_all(path);
        ASSERT_GT(bytes.size(), 100);
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), bytes.size() / 2), 0);
    }

    // Two saves of the photo: one with new markings, one with only a new
    // setting. Runs each under the watchdog of the FIFO when there is one.
    void save_twice(const olv_test::fifo_guard* fifo, bool& released)
    {
        MainWindow& w = *window;
        released = false;
        const auto save = [&] {
            std::unique_ptr<fifo_watchdog> watchdog;
            if (fifo != nullptr) {
                watchdog = std::make_unique<fifo_watchdog>(*fifo);
            }
            w.save_brush(false, QString(), true);
            if (watchdog && watchdog->finish()) {
                released = true;
            }
        };
        w.image_mask_brush = make_mask(40, 30, [](int x, int) { return static_cast<unsigned char>(x < 20 ? 0 : 255); });
        w.brush_markings_changed = true;
        save();
        if (!w.brush_markings_changed) {
            // Saved: the second leave only has a new setting.
            w.fader_mask_blur->set_value(300.0f, false);
        }
        save();
    }

    olv_test::scoped_env env_;
    QString photos_;
    QString brush_;
};

TEST_P(brush_file_problems, the_path_is_handled_and_told)
{
    const brush_case& c = std::get<0>(GetParam());
    const bool remote = std::get<1>(GetParam());
    MainWindow& w = *window;
    const olv_test::file_size_cap cap(64 << 20);

    std::unique_ptr<olv_test::fifo_guard> fifo;
    QByteArray old_bytes;
    switch (c.kind) {
    case brush_kind::fifo:
        fifo = std::make_unique<olv_test::fifo_guard>(brush_);
        ASSERT_TRUE(fifo->made());
        break;
    case brush_kind::link_to_zero:
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), brush_));
        break;
    case brush_kind::link_to_nowhere:
        ASSERT_TRUE(QFile::link(file_path(QStringLiteral("gone/p.brush")), brush_));
        break;
    case brush_kind::truncated_with_earlier_damaged:
        ASSERT_TRUE(sarvelle_test::write_bytes(brush_ + QStringLiteral(".damaged"), "earlier"));
        [[fallthrough]];
    case brush_kind::truncated:
        write_whole_brush(brush_);
        truncate_to_half(brush_);
        old_bytes = olv_test::read_all(brush_);
        break;
    case brush_kind::unwritable_folder:
        write_whole_brush(brush_);
        old_bytes = olv_test::read_all(brush_);
        ASSERT_EQ(::chmod(QFile::encodeName(photos_).constData(), 0555), 0);
        break;
    }
    const QStringList before = sarvelle_test::entries(photos_);

    sarvelle_test::action_done_peer peer;
    if (remote) {
        olv::global_bool::set("in_remote_mode", true);
        ASSERT_TRUE(peer.connect(w.ipc_server));
    }
    const olv_test::message_recorder log;
    olv_test::box_recorder boxes;
    bool released = false;
    {
        const scoped_file_system_user ordinary_user(c.kind == brush_kind::unwritable_folder);
        save_twice(fifo.get(), released);
        // A later save of the same photo: no second box from the writer
        // itself (a leave of the photo tells its own failure every time),
        // but the peer hears of every save that wrote nothing.
        w.brush_markings_changed = true;
        w.fader_mask_blur->set_value(500.0f, false);
        save_twice(fifo.get(), released);
    }
    EXPECT_FALSE(released) << "the save waited on the FIFO";

    switch (c.kind) {
    case brush_kind::fifo:
        EXPECT_TRUE(is_fifo(brush_));
        EXPECT_EQ(sarvelle_test::entries(photos_), before);
        EXPECT_TRUE(w.brush_markings_changed);
        break;
    case brush_kind::link_to_zero:
        EXPECT_EQ(QFileInfo(brush_).symLinkTarget(), QStringLiteral("/dev/zero"));
        EXPECT_EQ(sarvelle_test::entries(photos_), before);
        // Nothing was staged beside the device either.
        EXPECT_TRUE(QDir(QStringLiteral("/dev"))
                        .entryList({QStringLiteral(".zero.tmp-*")}, QDir::AllEntries | QDir::Hidden | QDir::System)
                        .isEmpty());
        EXPECT_TRUE(w.brush_markings_changed);
        break;
    case brush_kind::link_to_nowhere:
        EXPECT_EQ(QFileInfo(brush_).symLinkTarget(), file_path(QStringLiteral("gone/p.brush")));
        EXPECT_EQ(sarvelle_test::entries(photos_), before);
        EXPECT_TRUE(w.brush_markings_changed);
        break;
    case brush_kind::unwritable_folder:
        EXPECT_EQ(olv_test::read_all(brush_), old_bytes);
        EXPECT_EQ(sarvelle_test::entries(photos_), before);
        EXPECT_TRUE(w.brush_markings_changed);
        break;
    case brush_kind::truncated:
    case brush_kind::truncated_with_earlier_damaged: {
        const bool earlier = c.kind == brush_kind::truncated_with_earlier_damaged;
        const QString aside = brush_ + (earlier ? QStringLiteral(".2.damaged") : QStringLiteral(".damaged"));
        EXPECT_EQ(olv_test::read_all(aside), old_bytes);
        if (earlier) {
            EXPECT_EQ(olv_test::read_all(brush_ + QStringLiteral(".damaged")), QByteArray("earlier"));
        }
        QStringList expected{QStringLiteral("p.brush"), QFileInfo(aside).fileName()};
        if (earlier) {
            expected << QStringLiteral("p.brush.damaged");
        }
        expected.sort();
        EXPECT_EQ(sarvelle_test::entries(photos_), expected);
        // The new file is whole, holds the markings and the last settings.
        EXPECT_TRUE(sv_brush_file::whole_png(brush_));
        const QImage fresh(brush_);
        ASSERT_FALSE(fresh.isNull());
        EXPECT_EQ(fresh.size(), QSize(40, 30));
        EXPECT_EQ(qRed(fresh.pixel(5, 5)), 0);
        EXPECT_EQ(qRed(fresh.pixel(35, 5)), 255);
        EXPECT_TRUE(sv_brush_file::holds_settings_packet(brush_));
        EXPECT_FALSE(w.brush_markings_changed);
        break;
    }
    }

    if (remote) {
        EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join('\n').toStdString();
        // Four saves that wrote nothing; a damaged file kept aside once.
        const std::size_t told = QLatin1String(c.notice) == QLatin1String("BrushNotSaved") ? 4u : 1u;
        // The client runs one received notice per zero-time timer.
        ASSERT_TRUE(olv_test::process_events_until([&] { return peer.notices.size() >= told; }, 10000))
            << peer.notices.size() << " notices";
        ASSERT_TRUE(peer.settle());
        QCoreApplication::processEvents();
        ASSERT_EQ(peer.notices.size(), told);
        for (const QVariantMap& notice : peer.notices) {
            EXPECT_EQ(notice.value("Name").toString(), QString::fromLatin1(c.notice));
            EXPECT_EQ(notice.value("Path").toString(), file_path(QStringLiteral("photos/p.png")));
            EXPECT_EQ(notice.value("BrushPath").toString(), brush_);
            EXPECT_TRUE(notice.value("Message").toString().contains(QFileInfo(brush_).absoluteFilePath()));
        }
        EXPECT_EQ(log.count(QStringLiteral("Warning: the brush file of p.png: ")), static_cast<int>(told))
            << log.all().join('\n').toStdString();
    } else {
        ASSERT_EQ(boxes.titles.size(), 1) << boxes.titles.join('\n').toStdString();
        EXPECT_EQ(boxes.titles.front(), QStringLiteral("Warning: the brush file of p.png"));
        EXPECT_TRUE(boxes.texts.front().contains(QFileInfo(brush_).absoluteFilePath()));
        if (QLatin1String(c.notice) == QLatin1String("BrushDamaged")) {
            EXPECT_TRUE(boxes.texts.front().contains(QStringLiteral("was damaged")));
        } else {
            EXPECT_TRUE(boxes.texts.front().contains(QStringLiteral("unsaved")));
        }
    }
}

std::string case_name(const testing::TestParamInfo<std::tuple<brush_case, bool>>& info)
{
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_remote" : "_interactive");
}

INSTANTIATE_TEST_SUITE_P(paths, brush_file_problems,
    testing::Combine(testing::ValuesIn(brush_cases), testing::Bool()), case_name);

class damaged_brush_file : public sarvelle_test::workflow_fixture
{
protected:
    damaged_brush_file() { olv::image_freeimage::init(); }
    ~damaged_brush_file() override { olv_test::reset_worker(); }
};

// A photo opened with a brush file that lost its end: left where it is while
// there is nothing new to save; the first leave with a new setting keeps it
// aside and writes a new one that holds the setting.
TEST_F(damaged_brush_file, is_kept_aside_only_when_there_is_something_to_save)
{
    MainWindow& w = *window;
    const QString photo = file_path(QStringLiteral("p.png"));
    const QString brush = file_path(QStringLiteral("p.brush"));
    ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(40, 30), photo));
    load_photo_file(photo);
    ASSERT_EQ(w.photo_file.path, photo);
    w.image_mask_brush = make_mask(40, 30, [](int x, int) { return static_cast<unsigned char>(x < 20 ? 0 : 255); });
    w.brush_markings_changed = true;
    w.save_brush(false, QString(), true);
    ASSERT_TRUE(sv_brush_file::whole_png(brush));

    // The end of the picture and its IEND chunk are cut off.
    const QByteArray whole = olv_test::read_all(brush);
    ASSERT_EQ(::truncate(QFile::encodeName(brush).constData(), whole.size() - 20), 0);
    ASSERT_FALSE(sv_brush_file::whole_png(brush));
    const QByteArray cut = olv_test::read_all(brush);
    w.buffered_images.clear();
    olv_test::box_recorder boxes;
    load_photo_file(photo);
    // Told when the photo opens, once.
    ASSERT_TRUE(olv_test::process_events_until([&] { return !boxes.titles.isEmpty(); }, 10000));
    EXPECT_TRUE(boxes.texts.front().contains(QStringLiteral("could not be read whole"))) << boxes.texts.front().toStdString();
    EXPECT_TRUE(boxes.texts.front().contains(QStringLiteral("p.brush.damaged")));
    w.save_brush(false, QString(), true);
    EXPECT_EQ(olv_test::read_all(brush), cut);
    EXPECT_EQ(sarvelle_test::entries(folder.path()), (QStringList{QStringLiteral("p.brush"), QStringLiteral("p.png")}));
    EXPECT_EQ(boxes.titles.size(), 1);

    // A person's change of the control (its signal marks the controls
    // changed).
    w.fader_mask_blur->set_value(300.0f, false);
    w.controls_changed = true;
    const QString blur_text = QString::number(static_cast<double>(w.fader_mask_blur->current_value()));
    w.save_brush(false, QString(), true);
    EXPECT_EQ(olv_test::read_all(brush + QStringLiteral(".damaged")), cut);
    ASSERT_TRUE(sv_brush_file::whole_png(brush));

    // The new file gives the setting back.
    w.fader_mask_blur->set_value(0.0f, false);
    w.buffered_images.clear();
    load_photo_file(photo);
    EXPECT_EQ(QString::number(static_cast<double>(w.fader_mask_blur->current_value())), blur_text);
    EXPECT_EQ(boxes.titles.size(), 1);
}

} // namespace
