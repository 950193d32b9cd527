// The real program started on a private X server under address-space limits
// (ulimit -v), with a plain photo and with the heaviest ordinary start: a
// photo whose brush file holds an AI mask and names a colour table (on, a
// white background, the photo turned by 20 degrees), and a background
// picture in the settings store. The limits run from well below to well
// above the need the start computes, on two processors as a container's
// cpuset gives them. Below the need the start ends with status 1 and the one
// line that names the limit and the need; at the need and above, the window
// shows, paints and closes with status 0; none ends by a signal. What the
// start uses up to its first paint stays within that need on one, two and
// eight processors, and the close asked for with Ctrl+Q at the lowest limit
// that starts, even with the limit then lowered to what the window holds,
// needs nothing that limit refuses.

#include "support/program_on_display.h"
#include "support/window_fixture.h"
#include "workflow/sv_brush_file.h"

#include "../../support/sanitizer_build.h"
#include "../../support/test_image_files.h"
#include "../../support/test_paths.h"
#include "../../support/xvfb_server.h"

#include "olv/metadata/exiftool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const QSize photo_size(64, 48);

// The files of the heaviest ordinary start in home: the settings store
// (config/Olvanto/Sarvelle AI.conf) with its background picture of 512 x
// 384, the photo and its brush file, and the colour table it names. The
// photo's path, empty when a file could not be written.
QString write_heaviest_start(const QString& home)
{
    const QDir dir(home);
    if (!dir.mkpath(QStringLiteral("config")) || !dir.mkpath(QStringLiteral("photos"))) {
        return QString();
    }
    const QString background = dir.filePath(QStringLiteral("background.png"));
    const QString table = dir.filePath(QStringLiteral("warm.3dl"));
    const QString photo = dir.filePath(QStringLiteral("photos/shot.png"));
    if (!olv_test::write_freeimage(olv_test::noise_image(512, 384), background, FIF_PNG) ||
        !QFile::copy(olv_test::source_path(QStringLiteral("tests/data/lut/desaturate_red_edge5.3dl")), table) ||
        !olv_test::write_freeimage(olv_test::gradient_image(photo_size.width(), photo_size.height()), photo, FIF_PNG)) {
        return QString();
    }
    {
        QSettings store(dir.filePath(QStringLiteral("config/Olvanto/Sarvelle AI.conf")), QSettings::IniFormat);
        store.setValue(QStringLiteral("background_type"), 3);
        store.setValue(QStringLiteral("settings_file_last_background"), background);
        store.sync();
        if (store.status() != QSettings::NoError) {
            return QString();
        }
    }

    // The brush file: the markings (all undecided), the AI mask (a disc)
    // packed beside them, and the settings that name the table.
    const sarvelle_test::mask_image ai = sarvelle_test::make_subject_disc(photo_size.width(), photo_size.height());
    QImage picture(photo_size, QImage::Format_RGB32);
    for (int y = 0; y < photo_size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < photo_size.width(); ++x) {
            row[x] = qRgb(127, ai.data[static_cast<std::size_t>(y) * photo_size.width() + x], 0);
        }
    }
    namespace bf = sv_brush_file;
    bf::settings values;
    values.uint8_values[bf::background_type] = 1;
    values.uint8_values[bf::chromakey_color] = 2;
    values.uint8_values[bf::lut_enabled] = 1;
    values.uint8_values[bf::ai_mask_ready] = 1;
    values.int32_values[bf::crop_right] = photo_size.width();
    values.int32_values[bf::crop_bottom] = photo_size.height();
    values.int32_values[bf::lut_intensity] = 100000;
    values.int32_values[bf::rotation] = 20000;
    values.float_values = {0.0f, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    values.lut_path = table;
    const QString brush = bf::path_for(photo);
    if (!picture.save(brush, "PNG") ||
        !olv::exiftool::write_tags(brush, olv::exif_tag_map{{QStringLiteral("Description"),
                                              QString::fromStdString(bf::hex_text(bf::to_packet(values)))}})) {
        return QString();
    }
    return photo;
}

// The first count processors this test may run on, as taskset -c lists
// them; empty when it has fewer.
QString first_processors(int count)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return QString();
    }
    QStringList listed;
    for (int cpu = 0; cpu < CPU_SETSIZE && listed.size() < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            listed.append(QString::number(cpu));
        }
    }
    return listed.size() == count ? listed.join(QLatin1Char(',')) : QString();
}

// The line that tells a limit below the window's need, with the limit and
// the need it names.
const QRegularExpression limit_line(
    QStringLiteral("^sarvelle: the address-space limit of this session \\(ulimit -v\\) is (\\d+) MiB, less than "
                   "the (\\d+) MiB the window needs to start\\. Raise the limit and start it again\\.$"),
    QRegularExpression::MultilineOption);

// The verbose log's line once the window has painted, with the peak.
const QRegularExpression painted_line(
    QStringLiteral("The window is painted; the start's address space peaked at (\\d+) MiB\\."));

// One start of the program under a limit of mebibytes on the given
// processors, with a home of its own holding the heaviest start's files.
struct limited_start
{
    limited_start(const QByteArray& display, int limit, const QString& processors)
        : mebibytes(limit)
    {
        const QString photo = write_heaviest_start(home.path());
        EXPECT_FALSE(photo.isEmpty());
        program = std::make_unique<sarvelle_test::program_on_display>(
            display, home.path(), QStringList{photo}, QProcessEnvironment(), qint64(limit) << 20, processors);
    }

    int mebibytes;
    QTemporaryDir home;
    std::unique_ptr<sarvelle_test::program_on_display> program;
};

// How a start ended.
enum class outcome
{
    // The window showed with the photo and painted.
    shown,
    // Status 1 and the one line.
    told,
    failed,
};

// Waits for the start's window with its photo, painted, or for its end
// with the one line; the window's id goes to window, the need the line
// names to need.
outcome shown_or_told(limited_start& s, QString& window, int& need)
{
    sarvelle_test::program_on_display& program = *s.program;
    window = program.main_window(180000);
    if (window.isEmpty()) {
        EXPECT_TRUE(program.ended(60000)) << "the program ended by a signal or did not end\n"
                                          << program.output().toStdString();
        EXPECT_EQ(program.exit_code(), 1) << program.output().toStdString();
        const QRegularExpressionMatch line = limit_line.match(program.output());
        EXPECT_TRUE(line.hasMatch()) << program.output().toStdString();
        if (!line.hasMatch() || program.exit_code() != 1) {
            return outcome::failed;
        }
        EXPECT_EQ(line.captured(1).toInt(), s.mebibytes) << line.captured(0).toStdString();
        need = line.captured(2).toInt();
        return outcome::told;
    }
    EXPECT_FALSE(program.output().contains(QStringLiteral("The window starts without it.")))
        << program.output().toStdString();
    const bool painted = program.wait_for([&] { return painted_line.match(program.output()).hasMatch(); }, 60000);
    EXPECT_TRUE(painted) << program.output().toStdString();
    return painted ? outcome::shown : outcome::failed;
}

// A shown window gets the window manager's close message, as its close
// button sends it; true when the program then ended with status 0.
bool closes(limited_start& s, const QByteArray& display, const QString& window)
{
    sarvelle_test::program_on_display& program = *s.program;
    EXPECT_TRUE(sarvelle_test::send_close_message(display, window));
    const bool ended = program.ended(60000);
    EXPECT_TRUE(ended) << "the program ended by a signal or did not end\n" << program.output().toStdString();
    EXPECT_EQ(program.exit_code(), 0) << program.output().toStdString();
    return ended && program.exit_code() == 0;
}

class start_under_address_space_limit : public testing::Test
{
protected:
    void SetUp() override
    {
        if (olv_test::sanitizer_build()) {
            GTEST_SKIP() << "the sanitizers reserve more address space than any of these limits leaves";
        }
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            << "xdotool is needed (scripts/debian-packages.txt)";
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("taskset")).isEmpty());
        ASSERT_EQ(server.start("1280x1024x24"), std::string());
        two = first_processors(2);
    }

    // The need the start names on processors, taken from a start under
    // 250 MiB, below any need; 0 when it named none.
    int need_on(const QString& processors)
    {
        limited_start low(server.display(), 250, processors);
        QString window;
        int need = 0;
        EXPECT_EQ(shown_or_told(low, window, need), outcome::told);
        return need;
    }

    olv_test::xvfb_server server;
    QString two;
};

TEST_F(start_under_address_space_limit, the_window_shows_or_the_limit_is_told_and_no_start_ends_by_a_signal)
{
    const QByteArray& display = server.display();
    int shown = 0;
    int told = 0;
    for (int mebibytes = 250; mebibytes <= 700; mebibytes += 50) {
        SCOPED_TRACE("ulimit -v of " + std::to_string(mebibytes) + " MiB");
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("config")));
        const QString photo = home.filePath(QStringLiteral("photo.png"));
        ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(64, 48), photo, FIF_PNG));

        sarvelle_test::program_on_display program(
            display, home.path(), {photo}, QProcessEnvironment(), qint64(mebibytes) << 20);
        const QString window = program.main_window(120000);
        if (window.isEmpty()) {
            ASSERT_TRUE(program.ended(60000)) << "the program ended by a signal or did not end\n"
                                              << program.output().toStdString();
            EXPECT_EQ(program.exit_code(), 1) << program.output().toStdString();
            // One line names the limit as the session set it, and the
            // window's need or the memory that ran out.
            const QRegularExpressionMatch line =
                QRegularExpression(QStringLiteral("^.*the address-space limit of this session \\(ulimit -v\\).*$"),
                    QRegularExpression::MultilineOption)
                    .match(program.output());
            ASSERT_TRUE(line.hasMatch()) << program.output().toStdString();
            EXPECT_TRUE(line.captured(0).contains(QStringLiteral(" %1 MiB").arg(mebibytes)))
                << line.captured(0).toStdString();
            EXPECT_TRUE(line.captured(0).contains(QStringLiteral("MiB the window needs to start")) ||
                        line.captured(0).contains(QStringLiteral("Not enough memory")))
                << line.captured(0).toStdString();
            ++told;
            continue;
        }
        // The photo opened with the window, and the window ends when it is
        // closed as the window manager's close button closes it.
        EXPECT_FALSE(program.output().contains(QStringLiteral("The window starts without it.")))
            << program.output().toStdString();
        ASSERT_TRUE(sarvelle_test::send_close_message(display, window));
        ASSERT_TRUE(program.ended(60000)) << "the program ended by a signal or did not end\n"
                                          << program.output().toStdString();
        EXPECT_EQ(program.exit_code(), 0) << program.output().toStdString();
        ++shown;
    }
    // The lowest limits are below any window's need.
    EXPECT_GT(told, 0);
    std::printf("%d starts showed the window, %d told the limit\n", shown, told);
}

TEST_F(start_under_address_space_limit, below_the_need_the_limit_is_told_and_from_the_need_up_the_heaviest_start_shows)
{
    if (two.isEmpty()) {
        GTEST_SKIP() << "two processors are needed";
    }
    const int need = need_on(two);
    ASSERT_GT(need, 250);
    std::vector<int> limits{250, 400};
    for (int mebibytes = need - 50; mebibytes <= need + 150; mebibytes += 10) {
        limits.push_back(mebibytes);
    }

    // A few starts at a time share the display; each window closes once it
    // has painted.
    constexpr std::size_t at_once = 3;
    int shown = 0;
    int told = 0;
    for (std::size_t first = 0; first < limits.size(); first += at_once) {
        std::vector<std::unique_ptr<limited_start>> starts;
        for (std::size_t i = first; i < limits.size() && i < first + at_once; ++i) {
            starts.push_back(std::make_unique<limited_start>(server.display(), limits[i], two));
        }
        for (const auto& s : starts) {
            SCOPED_TRACE("ulimit -v of " + std::to_string(s->mebibytes) + " MiB, the need " + std::to_string(need) +
                         " MiB");
            QString window;
            int named = 0;
            const outcome ended = shown_or_told(*s, window, named);
            if (s->mebibytes < need) {
                EXPECT_EQ(ended, outcome::told);
                EXPECT_EQ(named, need);
                told += ended == outcome::told ? 1 : 0;
            } else {
                EXPECT_EQ(ended, outcome::shown);
                shown += ended == outcome::shown && closes(*s, server.display(), window) ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(shown, 16);
    std::printf("the need on two processors: %d MiB; %d starts showed the window, %d told the limit\n", need, shown,
        told);
}

TEST_F(start_under_address_space_limit, what_the_heaviest_start_uses_up_to_its_first_paint_stays_within_its_need)
{
    for (const int count : {1, 2, 8}) {
        const QString processors = first_processors(count);
        if (processors.isEmpty()) {
            std::printf("no %d processors to run on\n", count);
            continue;
        }
        SCOPED_TRACE(std::to_string(count) + " processors");
        const int need = need_on(processors);
        ASSERT_GT(need, 250);
        // A limit that leaves room to spare: the start takes its way under
        // a limit, and uses what it uses.
        limited_start roomy(server.display(), 4096, processors);
        QString window;
        int named = 0;
        ASSERT_EQ(shown_or_told(roomy, window, named), outcome::shown);
        const int peak = painted_line.match(roomy.program->output()).captured(1).toInt();
        EXPECT_GT(peak, 0);
        EXPECT_LE(peak, need);
        EXPECT_TRUE(closes(roomy, server.display(), window));
        std::printf("%d processors: the start peaked at %d MiB, its need is %d MiB\n", count, peak, need);
    }
}

// The C library's default thread stack, which every new thread maps, in
// MiB (the program inherits this test's ulimit -s).
int thread_stack_mebibytes()
{
    pthread_attr_t attributes;
    std::size_t stack = 0;
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    }
    return static_cast<int>(stack >> 20);
}

TEST_F(start_under_address_space_limit, ctrl_q_at_the_lowest_limit_that_starts_ends_the_window_without_a_box)
{
    if (two.isEmpty()) {
        GTEST_SKIP() << "two processors are needed";
    }
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("prlimit")).isEmpty());
    const int need = need_on(two);
    ASSERT_GT(need, 250);
    // The second time the limit is lowered, once the window has painted, to
    // what the window holds and 1 MiB less than a thread's stack: room for
    // the rest of the start's work, none for a new thread.
    const int stack = thread_stack_mebibytes();
    for (const int room_left : {0, stack - 1}) {
        if (room_left < 0 || (room_left > 0 && room_left < 6)) {
            std::printf("thread stacks of %d MiB leave no room that a thread cannot take\n", stack);
            continue;
        }
        SCOPED_TRACE(room_left == 0 ? std::string("the limit the window started under")
                                    : "the limit lowered to what the window holds and " + std::to_string(room_left) +
                                          " MiB");
        limited_start lowest(server.display(), need, two);
        QString window;
        int named = 0;
        ASSERT_EQ(shown_or_told(lowest, window, named), outcome::shown);
        sarvelle_test::program_on_display& program = *lowest.program;
        if (room_left > 0) {
            QFile status(QStringLiteral("/proc/%1/status").arg(program.pid()));
            ASSERT_TRUE(status.open(QIODevice::ReadOnly));
            const QRegularExpressionMatch size =
                QRegularExpression(QStringLiteral("VmSize:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
            ASSERT_TRUE(size.hasMatch());
            const qint64 limit = (size.captured(1).toLongLong() << 10) + (qint64(room_left) << 20);
            ASSERT_EQ(QProcess::execute(QStringLiteral("prlimit"),
                          {QStringLiteral("--pid"), QString::number(program.pid()),
                              QStringLiteral("--as=%1:%1").arg(limit)}),
                0);
        }
        ASSERT_TRUE(olv_test::xdotool(server.display(), {"windowfocus", "--sync", window}));
        ASSERT_TRUE(olv_test::xdotool(server.display(), {"key", "--clearmodifiers", "ctrl+q"}));
        EXPECT_TRUE(program.ended(60000)) << "the window did not close, or the program ended by a signal\n"
                                          << program.output().toStdString();
        EXPECT_EQ(program.exit_code(), 0) << program.output().toStdString();
        // No box: neither a stopped action nor a brush file not written.
        EXPECT_FALSE(program.output().contains(QStringLiteral("reached the event dispatch")))
            << program.output().toStdString();
        EXPECT_FALSE(program.output().contains(QStringLiteral("MessageBox"))) << program.output().toStdString();
    }
}

} // namespace
