// The help pages: the key-name rewrite, and open_help writing the localised
// page into a private temporary folder and handing its file URL to the
// desktop services (captured here instead of starting a browser).
#include "olv/app/language.h"

#include "../../support/message_recorder.h"
#include "../../support/url_catcher.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// A file that cannot be read gives an empty text, so the comparisons below fail instead of needing
// a check of their own.
QString read_utf8(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The result lets each caller stop its test with ASSERT_TRUE. QFile::write returns -1 on failure,
// so writing an empty text, which gives 0, counts as success.
bool write_utf8(const QString& path, const QString& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

TEST(key_names, rewrite_for_each_keyboard)
{
    struct row {
        const char* page;
        const char* mac;
        const char* pc;
    };
    // Plain names and the escaped ones with an X are handled differently: on a Mac "Ctrl" becomes
    // "Cmd" but "CtXrl" becomes "Ctrl", while on a PC "Ctrl" stays and "CtXrl" becomes "Super".
    // The last row shows that the match is case-sensitive.
    const row rows[] = {
        {"Ctrl+S", "Cmd+S", "Ctrl+S"},
        {"Strg+S", "Cmd+S", "Strg+S"},
        {"CtXrl+Tab", "Ctrl+Tab", "Super+Tab"},
        {"StXrg+Tab", "Ctrl+Tab", "Super+Tab"},
        // Each escaped form becomes the Control key's name only after the
        // PC names were rewritten, so it is not turned into Cmd again.
        {"Ctrl, Strg, CtXrl, StXrg", "Cmd, Cmd, Ctrl, Ctrl", "Ctrl, Strg, Super, Super"},
        {"ctrl STRG \u00fcber Strg", "ctrl STRG \u00fcber Cmd", "ctrl STRG \u00fcber Strg"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.page);
        EXPECT_EQ(olv::rewrite_key_names(QString::fromUtf8(r.page), olv::key_platform::mac), QString::fromUtf8(r.mac));
        EXPECT_EQ(olv::rewrite_key_names(QString::fromUtf8(r.page), olv::key_platform::pc), QString::fromUtf8(r.pc));
    }
    // The pages expected from open_help below carry the PC names, so those tests depend on this
    // platform as well.
    EXPECT_EQ(olv::current_key_platform(), olv::key_platform::pc);
}

// Every test of this binary shares one temporary folder (TMPDIR) and the
// settings' "lang"; the pages are written by the test into its own folder.
class open_help : public ::testing::Test
{
protected:
    // On Unix, QDir::tempPath() reads TMPDIR, so the variable must be set before a test asks for
    // the temporary folder. SetUp checks that it took effect.
    static void SetUpTestSuite()
    {
        tmp = new QTemporaryDir;
        ASSERT_TRUE(tmp->isValid());
        setenv("TMPDIR", tmp->path().toLocal8Bit().constData(), 1);
    }
    // Deleting the object also removes the folder from disk, with the help folders and planted
    // files the tests left in it.
    static void TearDownTestSuite()
    {
        delete tmp;
        tmp = nullptr;
    }
    void SetUp() override
    {
        // Stops a test from planting links or writing pages in the real temporary folder if TMPDIR
        // was not picked up.
        ASSERT_EQ(QDir::tempPath(), QDir::cleanPath(tmp->path()));
        saved_name = QCoreApplication::applicationName();
        // The file names expected below start with this name in lower case and without its space.
        QCoreApplication::setApplicationName(QStringLiteral("Sarvelle AI"));
        // From here on, QDesktopServices::openUrl passes file URLs to the catcher's open slot, and
        // no browser starts.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        ASSERT_TRUE(pages.isValid());
        // The place marker %1 stands for the language code: "de" leads to index_de.html.
        path_template = pages.path() + QStringLiteral("/index_%1.html");
        ASSERT_TRUE(write_utf8(pages.filePath(QStringLiteral("index_en.html")),
                               QStringLiteral("<p>Ctrl+S saves, CtXrl+Tab \u00e9</p>")));
        ASSERT_TRUE(write_utf8(pages.filePath(QStringLiteral("index_de.html")),
                               QStringLiteral("<p>Strg+S speichert, StXrg+Tab \u00fc\u00df</p>")));
    }
    void TearDown() override
    {
        // The catcher is a member and is destroyed with the fixture after this, so Qt must no
        // longer hold it as the receiver of file URLs.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCoreApplication::setApplicationName(saved_name);
        QSettings().remove(QStringLiteral("lang"));
    }
    // Stores the language setting, so it has to be called before the open_help call that should
    // follow it.
    static void lang(const QString& value) { QSettings().setValue(QStringLiteral("lang"), value); }

    // Static because SetUpTestSuite runs before there is any fixture object, and one folder serves
    // the whole suite.
    static QTemporaryDir* tmp;
    // gtest builds a new fixture for each test, so a page rewritten by one test is back to its
    // original text in the next.
    QTemporaryDir pages;
    QString path_template;
    QString saved_name;
    olv_test::url_catcher catcher;
};

QTemporaryDir* open_help::tmp = nullptr;

TEST_F(open_help, writes_the_page_into_a_private_folder_and_opens_its_file_url)
{
    // Planted by another local user at the name a shared folder would use.
    const QString planted_target = tmp->filePath(QStringLiteral("victim.txt"));
    ASSERT_TRUE(write_utf8(planted_target, QStringLiteral("keep me")));
    const QString planted_link = QDir::tempPath() + QStringLiteral("/sarvelleai_help_de.html");
    // If the page were written to this name, the write would follow the link and overwrite the
    // target file.
    ASSERT_TRUE(QFile::link(planted_target, planted_link));

    lang(QStringLiteral("de"));
    olv::open_help(path_template);

    const QString folder = olv::help_folder();
    // Stops here because an empty folder would turn the paths below into names in the root
    // directory.
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(QFileInfo(folder).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    struct stat folder_stat {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &folder_stat), 0);
    // The mask drops the file type and keeps the permission bits. 0700 leaves reading, writing and
    // entering to the owner alone.
    EXPECT_EQ(folder_stat.st_mode & 0777, 0700u);

    const QString copy = folder + QStringLiteral("/sarvelleai_help_de.html");
    // Shows the rewrite and the encoding together: Strg+S stays, StXrg+Tab becomes Super+Tab, and
    // the umlaut and the sharp s survive the way from page to copy.
    EXPECT_EQ(read_utf8(copy), QStringLiteral("<p>Strg+S speichert, Super+Tab \u00fc\u00df</p>"));
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(copy));
    EXPECT_EQ(catcher.urls[0].toString(), QStringLiteral("file://") + copy);

    // The link is still a link and its target still has the old text, so it was neither replaced
    // nor written through.
    EXPECT_TRUE(QFileInfo(planted_link).isSymLink());
    EXPECT_EQ(read_utf8(planted_target), QStringLiteral("keep me"));
}

TEST_F(open_help, a_second_call_rewrites_the_same_file_and_a_removed_folder_is_made_again)
{
    lang(QStringLiteral("de"));
    olv::open_help(path_template);
    const QString copy = olv::help_folder() + QStringLiteral("/sarvelleai_help_de.html");
    // Changes the source page between the calls; a copy kept from the first call would still hold
    // the old text.
    ASSERT_TRUE(write_utf8(pages.filePath(QStringLiteral("index_de.html")), QStringLiteral("zweite Fassung")));
    olv::open_help(path_template);
    EXPECT_EQ(read_utf8(copy), QStringLiteral("zweite Fassung"));
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls[0], catcher.urls[1]);

    // Takes the folder away behind the back of the code that handed it out. The next call has to
    // notice this, and the path is asked for again below because the new folder may have another
    // name.
    ASSERT_TRUE(QDir(olv::help_folder()).removeRecursively());
    olv::open_help(path_template);
    const QString again = olv::help_folder() + QStringLiteral("/sarvelleai_help_de.html");
    EXPECT_EQ(read_utf8(again), QStringLiteral("zweite Fassung"));
    ASSERT_EQ(catcher.urls.size(), 3);
    EXPECT_EQ(catcher.urls[2], QUrl::fromLocalFile(again));
}

TEST_F(open_help, languages_without_a_page_fall_back_to_english)
{
    // The fixture has pages for English and German only. The last value looks like a path, and it
    // too must end at the English page.
    for (const QString& value : {QStringLiteral("fr"), QStringLiteral("kr"), QStringLiteral("xx"),
                                 QStringLiteral("../../x")}) {
        SCOPED_TRACE(value.toStdString());
        // The catcher lives for the whole test, so without this the count of one would fail from
        // the second language on.
        catcher.urls.clear();
        lang(value);
        olv::open_help(path_template);
        const QString copy = olv::help_folder() + QStringLiteral("/sarvelleai_help_en.html");
        EXPECT_EQ(read_utf8(copy), QStringLiteral("<p>Ctrl+S saves, Super+Tab \u00e9</p>"));
        ASSERT_EQ(catcher.urls.size(), 1);
        EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(copy));
    }
}

TEST_F(open_help, a_missing_page_is_only_logged)
{
    lang(QStringLiteral("de"));
    const QString missing = pages.path() + QStringLiteral("/nothing_%1.html");
    // Must exist before the call, since it is there to catch the message logged during it.
    olv_test::message_recorder recorder;
    olv::open_help(missing);
    EXPECT_TRUE(catcher.urls.isEmpty());
    // The message names "en" although German was set, because the English fallback was tried last.
    // The template itself contains %1; filling both places with one arg() call keeps that text,
    // while two chained calls would replace it.
    const QString expected = QStringLiteral("Could not open help file for language \"en\" with template \"%1\" "
                                            "resulting in \"%2\"")
                                 .arg(missing, pages.path() + QStringLiteral("/nothing_en.html"));
    EXPECT_TRUE(recorder.all().contains(expected)) << recorder.all().join('\n').toStdString();
}

// A desktop that cannot open the page (here: a handler whose slot does not
// exist, so openUrl fails) gets the same page in a dialog of our own; a second
// call reuses that dialog.
TEST_F(open_help, a_desktop_that_cannot_open_the_page_gets_our_own_dialog)
{
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "no_such_slot");
    lang(QStringLiteral("de"));
    olv_test::message_recorder recorder;
    QDialog* dialog = olv::open_help(path_template);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(catcher.urls.isEmpty());
    EXPECT_TRUE(dialog->isVisible());
    auto* browser = dialog->findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
    // toPlainText() leaves out the markup, so the paragraph tags of the page are not expected
    // here.
    EXPECT_EQ(browser->toPlainText(), QStringLiteral("Strg+S speichert, Super+Tab \u00fc\u00df"));
    EXPECT_TRUE(recorder.all().join('\n').contains(QStringLiteral("could not open the help page")));
    // The program ends with its main window; the help does not keep it.
    EXPECT_FALSE(dialog->testAttribute(Qt::WA_QuitOnClose));

    ASSERT_TRUE(write_utf8(pages.filePath(QStringLiteral("index_de.html")), QStringLiteral("<p>zweite</p>")));
    // The same dialog comes back with new content, which is why the browser pointer found earlier
    // can still be used.
    EXPECT_EQ(olv::open_help(path_template), dialog);
    EXPECT_EQ(browser->toPlainText(), QStringLiteral("zweite"));
    dialog->close();
    // No event loop runs in this test, so a deletion posted by closing the dialog would stay
    // pending. Neither dialog nor browser may be used after this line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // A desktop that opens it shows no dialog.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    // Null tells the caller that the desktop took the page; the one caught URL confirms it.
    EXPECT_EQ(olv::open_help(path_template), nullptr);
    EXPECT_EQ(catcher.urls.size(), 1);
}

TEST(help_pages, compiled_in_with_their_headings_and_keys)
{
    struct row {
        const char* path;
        const char* heading;
        // Each row must fill all six places. A missing key would be a null pointer, which becomes
        // an empty string, and every page contains that.
        const char* keys[6];
    };
    const row rows[] = {
        {":/help/index_en.html", "Operational Help / Shortcuts",
         {"Ctrl+Shift+G", "Ctrl+Shift+L", "Ctrl+Alt+0", "F5", "Escape", "Ctrl+Left"}},
        {":/help/index_de.html", "Bedienhilfen / Shortcuts",
         {"Strg+Umschalt+G", "Strg+Umschalt+L", "Strg+Alt+0", "F5", "Esc", "Strg+Links"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        const QString page = read_utf8(QString::fromLatin1(r.path));
        // Ends the test at once, since an empty page would make each search below fail and hide
        // the real cause.
        ASSERT_FALSE(page.isEmpty());
        EXPECT_TRUE(page.contains(QString::fromLatin1(r.heading)));
        EXPECT_TRUE(page.contains(QStringLiteral("#222222")));
        EXPECT_TRUE(page.contains(QStringLiteral("Verdana")));
        for (const char* key : r.keys) {
            EXPECT_TRUE(page.contains(QString::fromLatin1(key))) << key;
        }
        // Only keys that exist: no edge view key.
        EXPECT_FALSE(page.contains(QStringLiteral(">E<")));
    }
}

TEST_F(open_help, the_compiled_in_german_page)
{
    lang(QStringLiteral("de"));
    // The same place marker works in a resource path, so the built-in page takes the same way
    // through language choice, rewrite and copy as the pages on disk.
    olv::open_help(QStringLiteral(":/help/index_%1.html"));
    const QString copy = olv::help_folder() + QStringLiteral("/sarvelleai_help_de.html");
    const QString page = read_utf8(copy);
    EXPECT_TRUE(page.contains(QStringLiteral("Bedienhilfen / Shortcuts")));
    EXPECT_TRUE(page.contains(QStringLiteral("Tastenk\u00fcrzel"))); // decoded and written as UTF-8
    EXPECT_TRUE(page.contains(QStringLiteral("Strg+S")));           // PC key names stay on a PC
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(copy));
}

TEST(translation_catalogues, compiled_in)
{
    for (const char* name : {"de", "toolkit_de", "toolkit_es", "toolkit_fr", "toolkit_it", "myolv_de"}) {
        SCOPED_TRACE(name);
        // Checks only that the file is present in the resources; the catalogue is not loaded.
        EXPECT_TRUE(QFileInfo::exists(QStringLiteral(":/translations/%1.qm").arg(QString::fromLatin1(name))));
    }
}

} // namespace
