// Photos and backgrounds of more pixels than the machine opens, and header
// bombs, through the real window: each is refused from its header by the
// image decoder program and told (a box without Retry, or in remote mode a
// log line and the "ImageRefused" notice), the window keeps what it showed,
// and this process's peak resident memory stays low. A photo just under the
// limit opens; what it costs the window per pixel is printed.

#include "support/workflow_fixture.h"
#include "../../support/test_paths.h"
#include "workflow/support/action_done_peer.h"

#include "../../support/large_png.h"
#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"
#include "../../support/peak_memory.h"

#include "olv/core/global_storage.h"
#include "olv/image/image_decode.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using sarvelle_test::workflow_fixture;

constexpr std::int64_t mebibyte = 1048576;
// This window's pixel limit in these tests: 6 megapixels.
constexpr std::uint64_t test_limit = 6000000;

// Every box shown while it lives, answered with Cancel (else Ok) and noted.
class box_answerer
{
public:
    struct box
    {
        QString title;
        QString text;
        bool retry = false;
    };

    box_answerer()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* shown = qobject_cast<QMessageBox*>(olv_test::answerable_modal_widget());
            if (shown == nullptr) {
                return;
            }
            boxes.push_back({shown->windowTitle(), shown->text(), shown->button(QMessageBox::Retry) != nullptr});
            QAbstractButton* answer = shown->button(QMessageBox::Cancel);
            if (answer == nullptr) {
                answer = shown->button(QMessageBox::Ok);
            }
            if (answer != nullptr) {
                answer->click();
            } else {
                shown->reject();
            }
        });
        timer_.start(5);
    }

    std::vector<box> boxes;

private:
    QTimer timer_;
};

class photo_pixel_bound : public workflow_fixture
{
protected:
    photo_pixel_bound()
    {
        olv::image_freeimage::init();
        olv::set_image_pixel_limit(test_limit);
    }
    ~photo_pixel_bound() override
    {
        olv::set_image_pixel_limit(0);
        olv::global_bool::erase("in_remote_mode");
    }

    // A PNG that declares width x height and holds no pixels to speak of.
    QString declaring_png(const QString& name, quint32 width, quint32 height)
    {
        const QString path = file_path(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(olv_test::png_declaring(width, height));
        return path;
    }

    // A noisy RGB photo of width x height.
    QString noisy_photo(const QString& name, int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        std::uint32_t seed = 7;
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                row[x] = 0xFF000000u | (seed >> 8);
            }
        }
        const QString path = file_path(name);
        EXPECT_TRUE(image.save(path, "PNG", 100));
        return path;
    }

    static QString refusal_text(const QString& path, int width, int height, int megapixels)
    {
        return QStringLiteral("%1 is %2 x %3 (%4 megapixels); this machine opens photos up to 6 megapixels.")
            .arg(QFileInfo(path).absoluteFilePath())
            .arg(width)
            .arg(height)
            .arg(megapixels);
    }
};

// The table: each photo and background is refused with its text in a box
// without Retry (header bombs with the "Couldn't open" box of a damaged
// file, without Retry too), the window
// keeps the photo and background it had, and the peak rise of this
// process's resident memory stays below 200 MB.
TEST_F(photo_pixel_bound, oversized_photos_and_backgrounds_are_refused_from_their_header)
{
    MainWindow& w = *window;
    const QString good = noisy_photo(QStringLiteral("good.png"), 60, 40);
    const QString good_background = noisy_photo(QStringLiteral("good_background.png"), 80, 50);
    load_photo_file(good);
    w.load_background(good_background, true, true);
    ASSERT_TRUE(static_cast<bool>(w.image_input));
    ASSERT_TRUE(static_cast<bool>(w.image_background_original));

    const QString huge = file_path(QStringLiteral("huge.png"));
    ASSERT_TRUE(olv_test::write_black_png(huge, 40000, 40000)); // 1.6 MB on the drive
    QFile bomb_263(file_path(QStringLiteral("bomb263.pgm")));
    ASSERT_TRUE(bomb_263.open(QIODevice::WriteOnly));
    QByteArray bytes = "P5\n32767 32767\n255\n";
    bomb_263.write(bytes + QByteArray(263 - bytes.size(), '\x7F'));
    bomb_263.close();
    const QString bomb_75 = file_path(QStringLiteral("bomb75.pgm"));
    ASSERT_TRUE(QFile::copy(olv_test::source_path(QStringLiteral("tests/data/images/pgm_header_bomb.pgm")), bomb_75));

    struct row
    {
        const char* name;
        QString path;
        bool background;
        QString text; // the whole box text; empty: the "Couldn't open" box of a damaged file
        std::uint64_t limit = test_limit;
    };
    const QString large = declaring_png(QStringLiteral("large.png"), 20000, 20000);
    const QString over = declaring_png(QStringLiteral("over.png"), 3001, 2000);
    const std::vector<row> rows = {
        {"photo of 40000 x 40000", huge, false, refusal_text(huge, 40000, 40000, 1600)},
        {"photo of 20000 x 20000", large, false, refusal_text(large, 20000, 20000, 400)},
        {"photo one column over the limit", over, false, refusal_text(over, 3001, 2000, 7)},
        {"background of 40000 x 40000", huge, true, refusal_text(huge, 40000, 40000, 1600)},
        {"background of 20000 x 20000", large, true, refusal_text(large, 20000, 20000, 400)},
        {"PGM of 75 bytes declaring 3565 x 53565", bomb_75, false, refusal_text(bomb_75, 3565, 53565, 191)},
        {"PGM of 263 bytes declaring 32767 x 32767", bomb_263.fileName(), false,
            refusal_text(bomb_263.fileName(), 32767, 32767, 1074)},
        // Under a limit that lets their size pass, their pixels cannot fit in
        // their files.
        {"PGM of 75 bytes, limit 2000 megapixels", bomb_75, false, QString(), 2000000000},
        {"PGM of 263 bytes, limit 2000 megapixels", bomb_263.fileName(), false, QString(), 2000000000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        olv::set_image_pixel_limit(r.limit);
        box_answerer answers;
        const olv_test::peak_memory peak;
        if (r.background) {
            w.load_background(r.path, true, true);
        } else {
            load_photo_file(r.path);
        }
        const std::int64_t rise = peak.rise();
        ASSERT_EQ(answers.boxes.size(), 1u);
        const box_answerer::box& box = answers.boxes.front();
        EXPECT_EQ(box.title, "Error: Couldn't open " + QFileInfo(r.path).baseName());
        if (r.text.isEmpty()) {
            // The decoder refused the file: reading it again cannot help.
            EXPECT_TRUE(box.text.contains(QStringLiteral("It is damaged"))) << box.text.toStdString();
        } else {
            EXPECT_EQ(box.text, r.text);
        }
        EXPECT_FALSE(box.retry);
        EXPECT_EQ(w.photo_file.path, good);
        EXPECT_EQ(w.image_input.width(), 60);
        EXPECT_EQ(w.image_background_original.width(), 80);
        olv::set_image_pixel_limit(test_limit);
        if (peak.ok()) {
            std::printf("%s: peak rise %lld MiB\n", r.name, static_cast<long long>(rise / mebibyte));
            EXPECT_LT(rise, 200 * mebibyte) << "rise " << rise / mebibyte << " MiB";
        } else {
            ADD_FAILURE() << "the process's peak memory cannot be reset here";
        }
        // The next row's load of the same background is not skipped.
        w.le_background->setText(good_background);
    }
}

// A photo just under the limit opens; its peak memory per pixel is what one
// photo costs the window (printed; the limit's figure is derived from it).
TEST_F(photo_pixel_bound, a_photo_at_the_limit_opens)
{
    MainWindow& w = *window;
    const QString path = noisy_photo(QStringLiteral("at_limit.png"), 3000, 2000);
    box_answerer answers;
    const olv_test::peak_memory peak;
    load_photo_file(path);
    const std::int64_t rise = peak.rise();
    EXPECT_TRUE(answers.boxes.empty());
    ASSERT_TRUE(static_cast<bool>(w.image_input));
    EXPECT_EQ(w.image_input.width(), 3000);
    EXPECT_EQ(w.image_input.height(), 2000);
    if (peak.ok()) {
        std::printf("a 6-megapixel photo: peak rise %lld MiB, %.1f bytes per pixel\n",
            static_cast<long long>(rise / mebibyte), static_cast<double>(rise) / 6e6);
        EXPECT_LT(static_cast<std::uint64_t>(rise), test_limit * olv::image_window_bytes_per_pixel);
        EXPECT_GT(rise, 0);
    }
}

// In remote mode no box waits: a warning line and the "ImageRefused" notice
// with the path and the text.
TEST_F(photo_pixel_bound, in_remote_mode_the_refusal_is_a_notice)
{
    olv::global_bool::set("in_remote_mode", true);
    MainWindow& w = *window;
    sarvelle_test::action_done_peer peer;
    ASSERT_TRUE(peer.connect(w.ipc_server));
    const QString large = declaring_png(QStringLiteral("large.png"), 20000, 20000);
    box_answerer answers;
    const olv_test::message_recorder log;
    load_photo_file(large);
    EXPECT_TRUE(answers.boxes.empty());
    const QString text = refusal_text(large, 20000, 20000, 400);
    EXPECT_EQ(log.count("Error: Couldn't open large: " + text), 1) << log.all().join('\n').toStdString();
    const QVariantMap notice = peer.wait_for(QStringLiteral("ImageRefused"));
    ASSERT_FALSE(notice.isEmpty());
    EXPECT_EQ(notice.value("Path").toString(), large);
    EXPECT_EQ(notice.value("Message").toString(), text);
}

} // namespace
