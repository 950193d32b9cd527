// The main view's zoom after the program's own start-up: a photo from the
// command line and the reopened last photo are fitted, a stored zoom comes
// back only for the photo it was stored with and only between that photo's
// fit and the highest zoom, and a start without a photo shows 100 %. This
// binary runs itself as a child that goes through the program's start-up
// with the real MainWindow (one application object per process); the
// window's construction is slowed down, as on a busy machine, so that the
// start-up's timers are due while the photo is still being opened.
//   --start-view-probe  the child mode
//   --config-home DIR   the settings folder of the child
// Every other argument is the child's command line.
#include "shell/startup.h"
#include "window/sv_mainwindow.h"

#include "../support/program_child.h"
#include "../support/view_fit_zoom.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

// The real main window; once start-up has given the view its zoom and
// everything has settled, it prints the zoom, the fit of the photo shown and
// the view's centre, and closes itself (which stores the settings).
class start_view_probe_window : public MainWindow
{
public:
    explicit start_view_probe_window(QWidget* parent)
        : MainWindow(parent)
    {
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, poll] {
            if (!startup_view_restored || transition_under_way() || !after_transition.empty() || view_fit_queued) {
                settled_turns = 0;
                return;
            }
            if (++settled_turns < 5) {
                return;
            }
            poll->stop();
            const QSize photo(image_input_rotated.width(), image_input_rotated.height());
            // The centre as the settings store it.
            const QPointF centre =
                graphics_view->mapToScene(QPoint(graphics_view->width() / 2, graphics_view->height() / 2));
            std::printf("zoom=%.9g fit=%.9g photo=%dx%d centre=%.1f,%.1f\n", graphics_view->transform().m11(),
                photo.isEmpty() ? 0.0 : sarvelle_test::fit_zoom_of(*graphics_view, photo), photo.width(), photo.height(), centre.x(),
                centre.y());
            std::fflush(stdout);
            close();
        });
        poll->start(20);
    }

private:
    int settled_turns = 0;
};

struct probe_result
{
    int exit_code = -1;
    std::optional<double> zoom;
    double fit = 0.0;
    QSize photo;
    QPointF centre;
    QString out;
    // The settings the child left behind.
    QVariant stored_zoom;
};

// Runs the child with the stored keys and the command line given.
probe_result run_child(const QVariantMap& stored, const QStringList& command_line)
{
    QTemporaryDir config;
    const QString settings_file = config.path() + QStringLiteral("/Olvanto/Sarvelle AI.conf");
    {
        QSettings settings(settings_file, QSettings::IniFormat);
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            settings.setValue(it.key(), it.value());
        }
        settings.sync();
    }

    const sarvelle_test::program_child_result child = sarvelle_test::run_program_child(
        QStringList{QStringLiteral("--start-view-probe"), QStringLiteral("--config-home"), config.path()}
            + command_line,
        sarvelle_test::program_child_environment(), 120000);
    probe_result result;
    result.exit_code = child.exit_code;
    result.out = child.out + child.err;
    const QRegularExpressionMatch line =
        QRegularExpression(QStringLiteral("zoom=(\\S+) fit=(\\S+) photo=(\\d+)x(\\d+) centre=(\\S+),(\\S+)"))
            .match(result.out);
    if (line.hasMatch()) {
        result.zoom = line.captured(1).toDouble();
        result.fit = line.captured(2).toDouble();
        result.photo = QSize(line.captured(3).toInt(), line.captured(4).toInt());
        result.centre = QPointF(line.captured(5).toDouble(), line.captured(6).toDouble());
    }
    result.stored_zoom = QSettings(settings_file, QSettings::IniFormat).value(QStringLiteral("view_zoom"));
    return result;
}

class start_view : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        photos = new QTemporaryDir;
        ASSERT_TRUE(photos->isValid());
        for (const auto& [name, size] : {std::pair<const char*, QSize>{"large.png", large_size},
                 std::pair<const char*, QSize>{"small.png", small_size}}) {
            QImage image(size, QImage::Format_RGB32);
            image.fill(QColor(90, 140, 200));
            ASSERT_TRUE(image.save(photos->filePath(QString::fromLatin1(name)), "PNG"));
        }
    }
    static void TearDownTestSuite()
    {
        delete photos;
        photos = nullptr;
    }

    static QString large() { return photos->filePath(QStringLiteral("large.png")); }
    static QString small() { return photos->filePath(QStringLiteral("small.png")); }

    static inline QTemporaryDir* photos = nullptr;
    static inline const QSize large_size{3000, 2000};
    static inline const QSize small_size{300, 200};
};

TEST_F(start_view, the_first_photo_is_fitted_and_a_stored_zoom_returns_only_for_its_own_photo_within_range)
{
    struct row
    {
        const char* name;
        QVariantMap stored;
        QStringList command_line;
        QSize photo;
        // The zoom expected: the fit of the photo when not set.
        std::optional<double> zoom;
        std::optional<QPointF> centre;
    };
    const std::vector<row> rows = {
        {"command-line photo, no settings", {}, {large()}, large_size, std::nullopt, std::nullopt},
        {"reopened last photo", {{"settings_file_last_photo", large()}, {"view_zoom", 1.0f}}, {}, large_size,
            std::nullopt, std::nullopt},
        {"stored 10000 % is not restored", {{"settings_file_last_photo", large()}, {"view_zoom", 100.0f}}, {},
            large_size, std::nullopt, std::nullopt},
        {"stored zoom below the fit is not restored", {{"settings_file_last_photo", large()}, {"view_zoom", 0.01f}},
            {}, large_size, std::nullopt, std::nullopt},
        {"stored zoom of the reopened photo is restored",
            {{"settings_file_last_photo", large()}, {"view_zoom", 0.75f}, {"view_center", QPointF(1000.0, 700.0)}},
            {}, large_size, 0.75, QPointF(1000.0, 700.0)},
        {"stored zoom of another photo is not restored",
            {{"settings_file_last_photo", large()}, {"view_zoom", 0.75f}, {"view_center", QPointF(1000.0, 700.0)}},
            {small()}, small_size, std::nullopt, std::nullopt},
        {"no photo", {}, {}, QSize(0, 0), 1.0, std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const probe_result child = run_child(r.stored, r.command_line);
        ASSERT_EQ(child.exit_code, 0) << child.out.toStdString();
        ASSERT_TRUE(child.zoom.has_value()) << child.out.toStdString();
        ASSERT_EQ(child.photo, r.photo);
        const double expected = r.zoom ? *r.zoom : child.fit;
        EXPECT_NEAR(*child.zoom, expected, 1e-6) << "fit " << child.fit;
        EXPECT_LT(*child.zoom, 10.0) << "never the fit of an empty item";
        if (r.centre) {
            // Within half a scroll bar on the screen: the bars the zoom
            // needs may still appear after the view was centred.
            const double slack = 10.0 / *child.zoom;
            EXPECT_NEAR(child.centre.x(), r.centre->x(), slack);
            EXPECT_NEAR(child.centre.y(), r.centre->y(), slack);
        }
        // What is stored is the zoom shown with the photo; without a photo
        // nothing is stored.
        if (r.photo.isEmpty()) {
            EXPECT_FALSE(child.stored_zoom.isValid()) << child.stored_zoom.toString().toStdString();
        } else {
            EXPECT_NEAR(child.stored_zoom.toDouble(), *child.zoom, 1e-6);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    return sarvelle_test::program_child_main<start_view_probe_window>(argc, argv, {"--start-view-probe"}, [](int) {
        // Construction as slow as on a busy machine: the start-up's timers
        // are due before the window has opened its photo.
        MainWindow::construction_hook = [](MainWindow&) { QThread::msleep(400); };
    });
}
