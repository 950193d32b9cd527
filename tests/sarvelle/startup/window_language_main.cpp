// The program's own main window and account dialog in the language stored
// under "lang": this binary runs itself as a child that goes through the
// program's start-up with the real MainWindow (one application object per
// process), prints texts of the built window, of an account dialog and of
// the toolkit as the installed translators give them, and closes the window.
//   --language-probe   the child mode
//   --config-home DIR  the settings folder of the child
#include "account/account_dialog.h"
#include "shell/startup.h"
#include "window/sv_mainwindow.h"

#include "../support/program_child.h"

#include "olv/widgets/widget_fold.h"
#include "workflow/sv_dialog_saving.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

void print_text(const char* name, const QString& text)
{
    std::printf("%s|%s\n", name, text.toUtf8().constData());
}

// The real main window; once its event loop runs it prints what the user
// would read and closes itself.
class language_probe_window : public MainWindow
{
public:
    explicit language_probe_window(QWidget* parent)
        : MainWindow(parent)
    {
        QTimer::singleShot(0, this, [this] {
            if (fold_theme != nullptr) {
                print_text("theme cell", fold_theme->header_button()->text());
            }
            if (saving_dialog != nullptr) {
                print_text("saving title", saving_dialog->windowTitle());
                print_text("saving cancel", saving_dialog->button_cancel->text());
            }
            {
                myolv::account_dialog dialog;
                print_text("account logged in", dialog.logged_in_label->text());
                if (auto* link = dialog.findChild<QLabel*>(QStringLiteral("change_language"))) {
                    print_text("account language", link->text());
                }
            }
            print_text("toolkit", QCoreApplication::translate("olv::language", "Quit now"));
            std::fflush(stdout);
            close();
        });
    }
};

using child_result = sarvelle_test::program_child_result;

child_result run_child(const QString& stored_lang)
{
    QTemporaryDir config;
    QSettings stored(config.path() + QStringLiteral("/Olvanto/Sarvelle AI.conf"), QSettings::IniFormat);
    stored.setValue(QStringLiteral("lang"), stored_lang);
    stored.sync();

    return sarvelle_test::run_program_child(
        {QStringLiteral("--language-probe"), QStringLiteral("--config-home"), config.path()},
        sarvelle_test::program_child_environment(), 120000);
}

TEST(window_language, texts_of_the_stored_language)
{
    struct row {
        const char* lang;
        std::vector<std::pair<const char*, const char*>> lines;
    };
    const row rows[] = {
        {"de",
         {{"theme cell", "Thema"},
          {"saving title", "Speichern..."},
          {"saving cancel", "Abbrechen"},
          {"account logged in", "Angemeldet als:"},
          {"account language", "Sprache \u00e4ndern"},
          {"toolkit", "Jetzt beenden"}}},
        // The toolkit's French catalogue; the application and the account
        // dialog have none and stay English.
        {"fr",
         {{"theme cell", "Theme"},
          {"saving title", "Saving..."},
          {"saving cancel", "Cancel"},
          {"account logged in", "Logged in as:"},
          {"account language", "Change language"},
          {"toolkit", "Quitter maintenant"}}},
        // Known to the language table but served by no catalogue, and unknown.
        {"kr", {{"theme cell", "Theme"}, {"account logged in", "Logged in as:"}, {"toolkit", "Quit now"}}},
        {"xx", {{"theme cell", "Theme"}, {"account logged in", "Logged in as:"}, {"toolkit", "Quit now"}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.lang);
        const child_result child = run_child(QString::fromLatin1(r.lang));
        EXPECT_EQ(child.exit_code, 0) << child.err.toStdString();
        for (const auto& [name, text] : r.lines) {
            const QString line = QString::fromUtf8(name) + QLatin1Char('|') + QString::fromUtf8(text) + QLatin1Char('\n');
            EXPECT_TRUE(child.out.contains(line)) << line.toStdString() << " in " << child.out.toStdString();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    return sarvelle_test::program_child_main<language_probe_window>(argc, argv, {"--language-probe"});
}
