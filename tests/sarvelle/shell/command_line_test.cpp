// The program's command line, run as a user runs it: the built program as a
// child process on the offscreen platform, with a home and settings folder of
// its own and an ML connection that reaches nothing. Forms that print and end
// are checked by their exit code and first lines; forms that start the window
// are watched until the window's event loop runs (and the files given are
// loaded), then ended.
#include "../../support/unreachable_ml.h"
#include "../../support/test_paths.h"
#include "../../support/ipc_peer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

const char* const usage_first_line = "Usage: sarvelle [--verbose] [PHOTO [MASK]]";

struct program_run
{
    bool ended = false; // by itself, within the bound
    int exit_code = -1;
    QString out;
    QString err;
    // Every expected line of a window form was seen while it ran.
    bool saw_all = false;
};

QString first_line(const QString& text)
{
    return text.section(QLatin1Char('\n'), 0, 0);
}

class command_line : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("config")));
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("runtime")));
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("photos")));
        photo = home.filePath(QStringLiteral("photos/a_photo.png"));
        mask = home.filePath(QStringLiteral("photos/b_mask.png"));
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(qRgb(200, 120, 40));
        ASSERT_TRUE(picture.save(photo));
        QImage grey(64, 48, QImage::Format_Grayscale8);
        grey.fill(255);
        ASSERT_TRUE(grey.save(mask));
    }

    // Runs the program with arguments. With window_lines empty it must end by
    // itself; otherwise it runs until every pattern has matched a line of its
    // output (either stream) or the bound runs out, and is then ended: by
    // then_ask when given (it is called once every line was seen, and the
    // program then has a bound to end by itself), else by a kill.
    program_run run(const QStringList& arguments, const std::vector<QString>& window_lines = {},
        const std::function<void(const QString& output)>& then_ask = {})
    {
        // A settings folder of its own for every run: a run that opened a
        // photo leaves it in its settings.
        const QString config = home.filePath(QStringLiteral("config/%1").arg(++runs));
        QDir().mkpath(config);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("SARVELLE_ML_CONNECTION"),
            QString::fromStdString(olv_test::unreachable_ml_connection()));
        // The window forms are watched through their debug lines.
        environment.insert(QStringLiteral("SARVELLE_VERBOSE"), QStringLiteral("1"));
        for (const QString& key : extra_environment.keys()) {
            environment.insert(key, extra_environment.value(key));
        }
        program.setProcessEnvironment(environment);
        program.start(olv_test::build_path(QStringLiteral("sarvelle/sarvelle")), arguments);
        program_run result;
        if (!program.waitForStarted(30000)) {
            ADD_FAILURE() << program.errorString().toStdString();
            return result;
        }
        QByteArray out;
        QByteArray err;
        const auto read = [&] {
            out += program.readAllStandardOutput();
            err += program.readAllStandardError();
        };
        const auto all_seen = [&] {
            const QString both = QString::fromUtf8(out) + QLatin1Char('\n') + QString::fromUtf8(err);
            for (const QString& pattern : window_lines) {
                if (!QRegularExpression(pattern, QRegularExpression::MultilineOption).match(both).hasMatch()) {
                    return false;
                }
            }
            return true;
        };
        QElapsedTimer waited;
        waited.start();
        if (window_lines.empty()) {
            while (program.state() == QProcess::Running && waited.elapsed() < 60000) {
                program.waitForFinished(1000);
                read();
            }
        } else {
            while (program.state() == QProcess::Running && waited.elapsed() < 90000 && !all_seen()) {
                program.waitForReadyRead(1000);
                read();
            }
            result.saw_all = all_seen();
            if (result.saw_all && then_ask && program.state() == QProcess::Running) {
                then_ask(QString::fromUtf8(out) + QString::fromUtf8(err));
                waited.restart();
                while (program.state() == QProcess::Running && waited.elapsed() < 60000) {
                    program.waitForFinished(1000);
                    read();
                }
            }
        }
        result.ended = program.state() != QProcess::Running;
        if (!result.ended) {
            program.kill();
        }
        program.waitForFinished(30000);
        read();
        result.exit_code = program.exitCode();
        result.out = QString::fromUtf8(out);
        result.err = QString::fromUtf8(err);
        return result;
    }

    QTemporaryDir home;
    // Set for the program on top of what run() sets.
    QProcessEnvironment extra_environment;
    int runs = 0;
    QString photo;
    QString mask;
};

// The forms that print and end.
TEST_F(command_line, answers_help_version_and_unknown_options_with_their_exit_codes)
{
    struct form
    {
        QStringList arguments;
        int exit_code;
        QString out_first;
        QString err_first;
    };
    const QString unknown = QStringLiteral("sarvelle: unknown option \"--bogus\"");
    const std::vector<form> forms = {
        {{QStringLiteral("--help")}, 0, QString::fromLatin1(usage_first_line), QString()},
        {{QStringLiteral("-h")}, 0, QString::fromLatin1(usage_first_line), QString()},
        // Anywhere among the arguments, and before anything is checked.
        {{QStringLiteral("/no/such/photo.jpg"), QStringLiteral("--help")}, 0, QString::fromLatin1(usage_first_line),
            QString()},
        {{QStringLiteral("--verbose"), QStringLiteral("-h")}, 0, QString::fromLatin1(usage_first_line), QString()},
        {{QStringLiteral("--version")}, 0, QStringLiteral("Sarvelle AI 2.6.9 (build "), QString()},
        {{QStringLiteral("--bogus")}, 2, QString(), unknown},
        {{QStringLiteral("/no/such/photo.jpg"), QStringLiteral("--bogus")}, 2, QString(), unknown},
        {{QStringLiteral("--enable-remote"), QStringLiteral("--bogus")}, 2, QString(), unknown},
        {{QStringLiteral("-x")}, 2, QString(), QStringLiteral("sarvelle: unknown option \"-x\"")},
        // Qt takes its own options first: what remains is still checked.
        {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--bogus")}, 2, QString(),
            unknown},
    };
    for (const form& f : forms) {
        SCOPED_TRACE(f.arguments.join(QLatin1Char(' ')).toStdString());
        const program_run result = run(f.arguments);
        ASSERT_TRUE(result.ended) << result.out.toStdString() << result.err.toStdString();
        EXPECT_EQ(result.exit_code, f.exit_code) << result.err.toStdString();
        if (f.exit_code == 0) {
            EXPECT_TRUE(first_line(result.out).startsWith(f.out_first)) << result.out.toStdString();
            EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
        } else {
            EXPECT_EQ(first_line(result.err), f.err_first) << result.err.toStdString();
            // The usage follows on standard error; nothing on standard output
            // but what Qt may have said on the way.
            EXPECT_EQ(result.err.section(QLatin1Char('\n'), 1, 1), QString::fromLatin1(usage_first_line));
            EXPECT_FALSE(result.out.contains(QLatin1String("Usage:"))) << result.out.toStdString();
        }
    }
    // The usage names every form and the environment the program reads.
    const program_run help = run({QStringLiteral("--help")});
    for (const char* name : {"--enable-remote", "--verbose", "--version", "PHOTO MASK", "SARVELLE_VERBOSE",
             "SARVELLE_ML_CONNECTION", "MYOLV_SERVICE_URL", "OLV_IPC_SERVER_NAME"}) {
        EXPECT_TRUE(help.out.contains(QLatin1String(name))) << name;
    }
}

const QString event_loop = QStringLiteral("int main\\(int, char\\*\\*\\): Event loop started\\.$");
const QString photo_loaded = QStringLiteral("void MainWindow::load_photo\\(");

// The forms that start the window.
TEST_F(command_line, starts_the_window_with_the_files_given_and_reports_those_it_cannot_open)
{
    struct form
    {
        QStringList arguments;
        std::vector<QString> expected;
        QString err_first; // the first line on standard error, when one is expected
        std::vector<QString> absent;
    };
    const QString missing = QStringLiteral("/no/such/photo.jpg");
    const std::vector<form> forms = {
        {{}, {event_loop}, QString(), {photo_loaded}},
        {{photo}, {event_loop, photo_loaded}, QString(), {}},
        // --verbose is taken out before the files are read.
        {{QStringLiteral("--verbose"), photo}, {event_loop, photo_loaded}, QString(), {}},
        // Photo and mask, in either order (the path that sorts first is the
        // photo; a separate mask file loads nothing in this version).
        {{mask, photo}, {event_loop, photo_loaded}, QString(), {}},
        {{missing}, {event_loop},
            QStringLiteral("sarvelle: /no/such/photo.jpg: no such file; the window starts without it."),
            {photo_loaded}},
        // With a second file that does not exist, the first is not opened
        // either: both are reported, in their order.
        {{photo, missing}, {event_loop},
            QStringLiteral("sarvelle: ") + photo +
                QStringLiteral(": not opened; the window opens one photo given alone, or a photo and a mask given "
                               "as the first two arguments."),
            {photo_loaded}},
        {{home.filePath(QStringLiteral("photos"))}, {event_loop},
            QStringLiteral("sarvelle: ") + home.filePath(QStringLiteral("photos")) +
                QStringLiteral(": is a folder, not a photo; the window starts without it."),
            {photo_loaded}},
    };
    for (const form& f : forms) {
        SCOPED_TRACE(f.arguments.join(QLatin1Char(' ')).toStdString());
        const program_run result = run(f.arguments, f.expected);
        EXPECT_FALSE(result.ended) << "exit code " << result.exit_code << "\n" << result.err.toStdString();
        EXPECT_TRUE(result.saw_all) << result.out.toStdString() << result.err.toStdString();
        if (!f.err_first.isEmpty()) {
            EXPECT_EQ(first_line(result.err), f.err_first) << result.err.toStdString();
        }
        EXPECT_FALSE(result.err.contains(QLatin1String("sarvelle: ")) && f.err_first.isEmpty())
            << result.err.toStdString();
        EXPECT_FALSE(result.err.contains(QLatin1String("Usage:"))) << result.err.toStdString();
        EXPECT_FALSE(result.err.contains(QLatin1String("Critical: "))) << result.err.toStdString();
        for (const QString& pattern : f.absent) {
            EXPECT_FALSE(QRegularExpression(pattern).match(result.out + result.err).hasMatch()) << pattern.toStdString();
        }
    }
}

// Remote mode says so first (among the program's own lines), then listens
// for the companion program, whose Quit ends it. The channel has a name of
// this test's (OLV_IPC_SERVER_NAME): the product's own may belong to a
// window that runs on this machine. When another program takes its port
// first, the window reports that instead and is ended.
TEST_F(command_line, enable_remote_says_so_first_and_quits_on_the_companion_programs_request)
{
    const QString failed = QStringLiteral("Failed to start IPC server");
    const QString channel = olv_test::free_ipc_server_name();
    ASSERT_FALSE(channel.isEmpty());
    extra_environment.insert(QStringLiteral("OLV_IPC_SERVER_NAME"), channel);
    bool asked = false;
    const program_run result = run({QStringLiteral("--enable-remote")},
        {QStringLiteral("^Enabling IPC remote mode$"),
            QStringLiteral("(") + event_loop + QStringLiteral(")|(") + failed + QStringLiteral(")")},
        [&](const QString& output) {
            if (output.contains(failed)) {
                return;
            }
            asked = true;
            QProcess peer;
            peer.start(olv_test::build_path(QStringLiteral("tools/ipc_peer/ipc_peer")),
                {QStringLiteral("--name"), channel, QStringLiteral("--command"),
                    QStringLiteral("DoAction"), QStringLiteral("--string"), QStringLiteral("Name=Quit")});
            EXPECT_TRUE(peer.waitForFinished(30000));
            EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
        });
    EXPECT_TRUE(result.saw_all) << result.out.toStdString() << result.err.toStdString();
    const QStringList lines = result.out.split(QLatin1Char('\n'));
    // The message handler's lines ("Info: 12:00:00.000 ...") come from the
    // start-up around it.
    const QRegularExpression handler_line(QStringLiteral("^[A-Z][a-z]+: \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
    const auto first_own = std::find_if(lines.begin(), lines.end(), [&](const QString& line) {
        return !line.isEmpty() && !handler_line.match(line).hasMatch();
    });
    ASSERT_NE(first_own, lines.end()) << result.out.toStdString();
    EXPECT_EQ(*first_own, QStringLiteral("Enabling IPC remote mode")) << result.out.toStdString();
    EXPECT_FALSE(result.err.contains(QLatin1String("unknown option"))) << result.err.toStdString();
    if (asked) {
        EXPECT_TRUE(result.ended) << result.out.toStdString();
        EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
    }
}

} // namespace
