// The language suffix: a stored value wins, else the system language when it
// is known and supported, else English.
#include "olv/app/language.h"

#include "../../support/modal_dialog.h"

#include <QEventLoop>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The language code works on global state: the list of supported languages, the function that
// reports the system language and the "lang" setting. The fixture saves the first two and restores
// them, and clears the setting before and after, so a test may change them freely.
class language_suffix : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved_languages = olv::supported_languages;
        saved_system = olv::system_language;
        QSettings().remove(QStringLiteral("lang"));
    }
    void TearDown() override
    {
        olv::supported_languages = saved_languages;
        olv::system_language = saved_system;
        QSettings().remove(QStringLiteral("lang"));
    }

    static void system_is(QLocale::Language language)
    {
        // The language is captured by value because the function is called long after system_is()
        // has returned.
        olv::system_language = [language] { return language; };
    }

    QList<QLocale> saved_languages;
    std::function<QLocale::Language()> saved_system;
};

TEST_F(language_suffix, table_and_supported_languages)
{
    // Only the language counts, not the country: Canadian French gives fr and Austrian German
    // gives de. A language without an entry gives an empty text.
    EXPECT_EQ(olv::get_lang_value_for_locale(QLocale(QLocale::English)), "en");
    EXPECT_EQ(olv::get_lang_value_for_locale(QLocale(QLocale::French, QLocale::Canada)), "fr");
    EXPECT_EQ(olv::get_lang_value_for_locale(QLocale(QLocale::German, QLocale::Austria)), "de");
    EXPECT_EQ(olv::get_lang_value_for_locale(QLocale(QLocale::Korean)), "kr");
    EXPECT_EQ(olv::get_lang_value_for_locale(QLocale(QLocale::Japanese)), "");
    // Asserts the size first because the next two lines index the list.
    ASSERT_EQ(olv::supported_languages.size(), 2);
    EXPECT_EQ(olv::supported_languages[0].language(), QLocale::German);
    EXPECT_EQ(olv::supported_languages[1].language(), QLocale::English);
}

TEST_F(language_suffix, stored_value_is_used_as_it_is)
{
    system_is(QLocale::German);
    // The last value is no language code at all and still comes back unchanged, so callers cannot
    // take the result for one of the known codes.
    for (const QString& stored : {QStringLiteral("fr"), QStringLiteral("kr"), QStringLiteral("../x y/\u00e9")}) {
        QSettings().setValue(QStringLiteral("lang"), stored);
        EXPECT_EQ(olv::get_language_suffix(QStringLiteral("lang")), stored);
    }
    // Another key is read, not "lang".
    QSettings().setValue(QStringLiteral("other_lang"), QStringLiteral("de"));
    // With an English system, "de" can come only from the other key.
    system_is(QLocale::English);
    EXPECT_EQ(olv::get_language_suffix(QStringLiteral("other_lang")), "de");
    // TearDown clears only "lang", so this key has to be removed here.
    QSettings().remove(QStringLiteral("other_lang"));
}

TEST_F(language_suffix, without_stored_value_the_system_language_when_supported)
{
    struct row
    {
        QLocale::Language system;
        const char* expected;
    };
    // Korean and French have a code but are not in the supported list, and Japanese has no code;
    // both cases end at English.
    const row rows[] = {
        {QLocale::German, "de"},   {QLocale::English, "en"}, {QLocale::Korean, "en"}, // known, not supported
        {QLocale::French, "en"},                                                         // not supported yet
        {QLocale::Japanese, "en"},                                                       // unknown
    };
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.system));
        system_is(r.system);
        EXPECT_EQ(olv::get_language_suffix(QStringLiteral("lang")), r.expected);
    }
    QSettings().setValue(QStringLiteral("lang"), QString());
    system_is(QLocale::German);
    EXPECT_EQ(olv::get_language_suffix(QStringLiteral("lang")), "de"); // an empty stored text counts as none
}

TEST_F(language_suffix, french_system_once_french_is_supported)
{
    system_is(QLocale::French);
    EXPECT_EQ(olv::get_language_suffix(QStringLiteral("lang")), "en");
    // The suffix changes within one test, so the list has to be read on each call and not
    // remembered from the first.
    olv::supported_languages.append(QLocale(QLocale::French, QLocale::AnyCountry));
    EXPECT_EQ(olv::get_language_suffix(QStringLiteral("lang")), "fr");
}

TEST_F(language_suffix, default_source_is_the_system_locale)
{
    // Calling an empty std::function throws, so this is checked before the call below.
    ASSERT_TRUE(static_cast<bool>(olv::system_language));
    EXPECT_EQ(olv::system_language(), QLocale::system().language());
}

// The restart question after a language change.
TEST_F(language_suffix, unchanged_language_asks_nothing)
{
    QSettings().setValue(QStringLiteral("lang"), QStringLiteral("fr"));
    // No driver is set up here: the stored value equals the one passed in, so no dialog may
    // appear. One that did would wait for an answer.
    EXPECT_FALSE(olv::ask_for_application_restart_if_language_changed(nullptr, QStringLiteral("fr")));
}

TEST_F(language_suffix, changed_language_and_continue_working_goes_on)
{
    QSettings().setValue(QStringLiteral("lang"), QStringLiteral("fr"));
    QString title;
    QString text;
    // The driver must exist before the call, which blocks in the modal dialog until a button is
    // pressed. Title and text are read before the click, because the click closes the box.
    olv_test::modal_dialog_driver driver([&](QWidget& box) {
        title = box.windowTitle();
        if (auto* message = qobject_cast<QMessageBox*>(&box)) {
            text = message->text();
        }
        olv_test::click_button_text(QStringLiteral("Continue working"))(box);
    });
    // The second argument is the language from before the change, "de", while the setting already
    // holds the new one, "fr".
    EXPECT_FALSE(olv::ask_for_application_restart_if_language_changed(nullptr, QStringLiteral("de")));
    EXPECT_EQ(title, QStringLiteral("Application language changed"));
    EXPECT_EQ(text, QStringLiteral("The application language has been changed.\nThe application needs to be "
                                   "restarted to use the new language."));
}

// quit() stays in force for the rest of the process: a test of its own.
TEST_F(language_suffix, changed_language_and_quit_now_quits)
{
    QSettings().setValue(QStringLiteral("lang"), QStringLiteral("fr"));
    QEventLoop loop;
    bool answered = false;
    bool quit_chosen = false;
    bool timed_out = false;
    // Asked from a timer so that the question comes up inside the running loop; a quit() issued
    // before exec() would have no effect on it.
    QTimer::singleShot(0, &loop, [&] {
        olv_test::modal_dialog_driver driver(olv_test::click_button_text(QStringLiteral("Quit now")));
        quit_chosen = olv::ask_for_application_restart_if_language_changed(nullptr, QStringLiteral("en"));
        answered = true;
    });
    // Ends the loop with code 2 after 15 seconds, so a quit that never comes fails the test
    // instead of hanging it.
    QTimer::singleShot(15000, &loop, [&] {
        timed_out = true;
        loop.exit(2);
    });
    // quit() ends the running loops with code 0, which tells it apart from the 2 of the timeout.
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_FALSE(timed_out);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(quit_chosen);
}

} // namespace
