// The program's start-up with the real MainWindow on hostile outside input:
// a settings file whose numbers are too large, negative, NaN, text or of the
// wrong type, and FIFOs named as the last photo, background, LUT and theme.
// One application object per process, so this binary runs itself as a child
// that goes through the program's start-up, answers every box (printing it),
// prints what the started window holds and closes it.
//   --settings-probe   prints the window's values once it runs
//   --fifo-probe       also loads the FIFOs again as photo, background and
//                      LUT once the window runs
//   --memory-probe     loads a LUT once the window runs with the address
//                      space limited so that its expansion cannot be made
//   --config-home DIR  the settings folder of the child
#include "shell/startup.h"
#include "window/sv_mainwindow.h"
#include "window/sv_settings_table.h"
#include "window/scene_image.h"
#include "window/olv_graphics_view.h"
#include "workflow/sv_output_targets.h"
#include "../../support/processors.h"

#include "../../support/fifo_guard.h"
#include "../../support/peak_memory.h"
#include "../../support/sanitizer_build.h"
#include "../support/program_child.h"

#include "olv/core/global_storage.h"
#include "olv/widgets/black_white_point_optimizer.h"
#include "olv/widgets/fader.h"
#include "window/olv_dial.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/resource.h>

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class mode { tests, settings_probe, fifo_probe, memory_probe };
mode run_mode = mode::tests;

void print_line(const QString& name, const QString& value)
{
    QString flat = value;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::printf("%s|%s\n", name.toUtf8().constData(), flat.toUtf8().constData());
    std::fflush(stdout);
}

// Answers every modal box of the child (Cancel, else reject) and prints it.
void answer_boxes()
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            print_line(QStringLiteral("box"), box->windowTitle() + QLatin1Char('|') + box->text());
            if (QAbstractButton* cancel = box->button(QMessageBox::Cancel)) {
                cancel->click();
                return;
            }
        } else {
            print_line(QStringLiteral("box"), modal->windowTitle());
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        }
    });
    timer->start();
}

class probe_window : public MainWindow
{
public:
    explicit probe_window(QWidget* parent)
        : MainWindow((answer_boxes(), parent))
    {
        print_line(QStringLiteral("constructed"), QStringLiteral("yes"));
        QTimer::singleShot(0, this, [this] {
            print_values();
            if (run_mode == mode::memory_probe) {
                probe_memory();
            }
            if (run_mode == mode::fifo_probe) {
                const QString fifo = settings.value(QStringLiteral("probe_fifo")).toString();
                load_photo(fifo, true, false, true, false);
                print_line(QStringLiteral("photo load returned"), fifo);
                load_background(fifo, true, true);
                print_line(QStringLiteral("background load returned"), fifo);
                load_lut(fifo + QStringLiteral(".cube"));
                print_line(QStringLiteral("lut load returned"), fifo);
            }
            close();
        });
    }

    // A small LUT whose 64 MiB expansion does not fit under the limit: the
    // load ends in its error box, with no LUT, and the window goes on.
    void probe_memory()
    {
        const QString path = settings.value(QStringLiteral("probe_lut")).toString();
        load_lut(QString()); // no LUT and no expansion
        rlimit old{};
        getrlimit(RLIMIT_AS, &old);
        const rlim_t used = static_cast<rlim_t>(olv_test::status_bytes("VmSize"));
        rlimit tight = old;
        tight.rlim_cur = used + (rlim_t(24) << 20);
        const bool limited = setrlimit(RLIMIT_AS, &tight) == 0;
        load_lut(path);
        setrlimit(RLIMIT_AS, &old);
        print_line(QStringLiteral("limited"), limited ? QStringLiteral("yes") : QStringLiteral("no"));
        print_line(QStringLiteral("lut load returned"), QString::number(lut_full.count));
        print_line(QStringLiteral("lut field"), le_lut->text());
    }

    void print_values()
    {
        print_line(QStringLiteral("core count"), QString::number(olv::global_int::get("custom_core_count", -1)));
        const QImage& tile = graphics_view->background_tile;
        print_line(QStringLiteral("grid tile"), QStringLiteral("%1x%2").arg(tile.width()).arg(tile.height()));
        if (!tile.isNull()) {
            print_line(QStringLiteral("grid colours"), QString::number(tile.pixel(0, 0), 16) + QLatin1Char(' ') +
                                                           QString::number(tile.pixel(tile.width() / 2, 0), 16));
        }
        print_line(QStringLiteral("wheel speed"), sv_setting_value(settings, "settings_mouse_wheel_speed").toString());
        print_line(QStringLiteral("buffer budget"), QString::number(image_buffer_budget));
        const sv_output_formats formats = sv_output_formats::from(settings);
        print_line(QStringLiteral("png compression"), QString::number(formats.png_compression));
        print_line(QStringLiteral("jpeg quality"), QString::number(formats.jpeg_quality));
        print_line(QStringLiteral("photo scale"), QString::number(static_cast<double>(scene_image_main->photo_scale)));
        print_line(QStringLiteral("photo offset"), QStringLiteral("%1,%2")
                                                       .arg(scene_image_main->photo_offset.x())
                                                       .arg(scene_image_main->photo_offset.y()));
        print_line(QStringLiteral("brush smoothness"),
            QString::number(static_cast<double>(fader_brush_smoothness->current_value())));
        print_line(QStringLiteral("stain remover"),
            QString::number(static_cast<double>(fader_stain_remover->current_value())));
        print_line(QStringLiteral("background type"), QString::number(graphics_view->background_type));
        print_line(QStringLiteral("background colour"), QString::number(dial_background_color->value()));
        print_line(QStringLiteral("rotation"), QString::number(dial_rotation->value()));
        print_line(QStringLiteral("shadow strength"),
            QString::number(static_cast<double>(fader_shadow_strength->current_value())));
        print_line(QStringLiteral("shadow blur"), QString::number(static_cast<double>(fader_shadow_blur->current_value())));
        print_line(QStringLiteral("midrange"),
            QString::number(static_cast<double>(black_white_point_optimizer->value_midrange)));
    }
};

struct child_result
{
    int exit_code = -1;
    QString out;
};

// Runs the child with a settings file holding values (and, in the FIFO
// mode, FIFOs in the settings folder).
child_result run_child(const char* mode_argument, const std::map<QString, QVariant>& values, const QString& config)
{
    {
        QSettings stored(config + QStringLiteral("/Olvanto/Sarvelle AI.conf"), QSettings::IniFormat);
        for (const auto& [key, value] : values) {
            stored.setValue(key, value);
        }
        stored.sync();
    }
    QProcess child;
    child.setProcessEnvironment(sarvelle_test::program_child_environment());
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(mode_argument), QStringLiteral("--config-home"), config});
    child_result result;
    // A generous bound: the start of a shared, busy machine; a hang ends here.
    if (!child.waitForFinished(180000)) {
        child.kill();
        child.waitForFinished(10000);
        result.out = QString::fromUtf8(child.readAll()) + QStringLiteral("\n(the child did not end)");
        return result;
    }
    result.exit_code = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
    result.out = QString::fromUtf8(child.readAll());
    return result;
}

// Every number key of the start-up, stored with one hostile kind of value
// at a time: the window starts, shows each key's default and writes one
// warning line per key.
TEST(outside_input_start, hostile_settings_give_defaults)
{
    const char* const keys[] = {"settings_custom_core_count", "settings_grid_size", "settings_grid_color_1",
        "settings_grid_color_2", "settings_mouse_wheel_speed", "settings_images_buffer",
        "settings_format_png_compression", "settings_format_jpeg_quality", "settings_file_last_scale",
        "settings_file_last_offset_x", "settings_file_last_offset_y", "brush_smoothness", "stain_remover",
        "background_type", "background_color", "dial_rotation", "shadow_strength", "shadow_blur",
        "value_midrange"};
    struct kind
    {
        const char* name;
        QVariant value;
    };
    const kind kinds[] = {
        {"too large", QStringLiteral("99999999999")},
        {"negative", QStringLiteral("-99999999999")},
        {"NaN", QStringLiteral("nan")},
        {"text", QStringLiteral("lots")},
        {"wrong type", QStringList{QStringLiteral("3"), QStringLiteral("4")}},
    };
    const std::vector<std::pair<const char*, QString>> expected = {
        {"core count", QString::number(olv_test::allowed_processors())},
        {"grid tile", QStringLiteral("40x40")},
        {"grid colours", QStringLiteral("ff808080 ffffffff")},
        {"wheel speed", QStringLiteral("100")},
        {"buffer budget", QStringLiteral("0")},
        {"png compression", QStringLiteral("1")},
        {"jpeg quality", QStringLiteral("100")},
        {"photo scale", QStringLiteral("1")},
        {"photo offset", QStringLiteral("0,0")},
        {"brush smoothness", QStringLiteral("750")},
        {"stain remover", QStringLiteral("0")},
        {"background type", QStringLiteral("0")},
        {"background colour", QStringLiteral("0")},
        {"rotation", QStringLiteral("0")},
        {"shadow strength", QStringLiteral("88")},
        {"shadow blur", QStringLiteral("150")},
        {"midrange", QStringLiteral("0.5")},
    };
    for (const kind& k : kinds) {
        SCOPED_TRACE(k.name);
        QTemporaryDir config;
        std::map<QString, QVariant> values{{QStringLiteral("settings_custom_core_count_enabled"), true}};
        for (const char* key : keys) {
            values[QString::fromLatin1(key)] = k.value;
        }
        const child_result child = run_child("--settings-probe", values, config.path());
        EXPECT_EQ(child.exit_code, 0) << child.out.toStdString();
        for (const auto& [name, value] : expected) {
            const QString line = QString::fromLatin1(name) + QLatin1Char('|') + value + QLatin1Char('\n');
            EXPECT_TRUE(child.out.contains(line)) << line.toStdString() << " in " << child.out.toStdString();
        }
        for (const char* key : keys) {
            const QString warning = QStringLiteral("The setting \"%1\" holds").arg(QString::fromLatin1(key));
            EXPECT_EQ(child.out.count(warning), 1) << key;
        }
        EXPECT_FALSE(child.out.contains(QStringLiteral("box|"))) << child.out.toStdString();
    }
}

// FIFOs as the last photo, background and LUT and in a stored theme: the
// start finishes (each shows its "Couldn't open" box or the LUT's refusal,
// answered here), and loading each again once the window runs returns too.
TEST(outside_input_start, fifos_never_block)
{
    QTemporaryDir config;
    const QString fifo = config.filePath(QStringLiteral("pipe"));
    const olv_test::fifo_guard photo(fifo);
    const olv_test::fifo_guard lut(fifo + QStringLiteral(".cube"));
    ASSERT_TRUE(photo.made());
    ASSERT_TRUE(lut.made());
    const QString themes = QStringLiteral("[{\"background\": \"%1\", \"lut\": \"%1.cube\"}]").arg(fifo);
    const std::map<QString, QVariant> values{{QStringLiteral("settings_file_last_photo"), fifo},
        {QStringLiteral("settings_file_last_background"), fifo}, {QStringLiteral("path_lut"), fifo + ".cube"},
        {QStringLiteral("themes"), themes}, {QStringLiteral("probe_fifo"), fifo}};
    const child_result child = run_child("--fifo-probe", values, config.path());
    EXPECT_EQ(child.exit_code, 0) << child.out.toStdString();
    for (const char* line : {"constructed|yes", "photo load returned|", "background load returned|",
             "lut load returned|"}) {
        EXPECT_TRUE(child.out.contains(QString::fromLatin1(line))) << line << " in " << child.out.toStdString();
    }
    EXPECT_GE(child.out.count(QStringLiteral("Couldn't open")), 2) << child.out.toStdString();
    EXPECT_GE(child.out.count(QStringLiteral("is not a regular file")), 2) << child.out.toStdString();
}

// A LUT whose expansion does not fit in memory: its error box, no LUT, and
// the window keeps running (std::bad_alloc no longer ends the program).
TEST(outside_input_start, a_lut_without_memory_fails_with_a_box)
{
    QTemporaryDir config;
    const QString lut = config.filePath(QStringLiteral("small.cube"));
    {
        QFile out(lut);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    }
    // A sanitizer's allocator ends the program when the limit refuses it
    // memory, unless it is told to give null, as the C library does.
    const QByteArray options = qgetenv("ASAN_OPTIONS");
    if (olv_test::sanitizer_build()) {
        qputenv("ASAN_OPTIONS", options + (options.isEmpty() ? "" : ":") + "allocator_may_return_null=1");
    }
    const child_result child = run_child("--memory-probe", {{QStringLiteral("probe_lut"), lut}}, config.path());
    if (olv_test::sanitizer_build()) {
        qputenv("ASAN_OPTIONS", options);
    }
    EXPECT_EQ(child.exit_code, 0) << child.out.toStdString();
    ASSERT_TRUE(child.out.contains(QStringLiteral("limited|yes"))) << child.out.toStdString();
    EXPECT_TRUE(child.out.contains(QStringLiteral("lut load returned|0\n"))) << child.out.toStdString();
    EXPECT_TRUE(child.out.contains(QStringLiteral("There is not enough memory to use the lookup table")))
        << child.out.toStdString();
    EXPECT_TRUE(child.out.contains(QStringLiteral("lut field|\n"))) << child.out.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    return sarvelle_test::program_child_main<probe_window>(argc, argv,
        {"--settings-probe", "--memory-probe", "--fifo-probe"}, [](int index) {
            constexpr mode modes[] = {mode::settings_probe, mode::memory_probe, mode::fifo_probe};
            run_mode = modes[index];
        });
}
