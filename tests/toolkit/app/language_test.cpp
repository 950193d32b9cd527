// The language suffix: a stored value wins, else the system language when it
// is known and supported, else English.
#include "olv/app/language.h"

#include <QSettings>
#include <gtest/gtest.h>

namespace {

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
        olv::system_language = [language] { return language; };
    }

    QList<QLocale> saved_languages;
    std::function<QLocale::Language()> saved_system;
};

TEST_F(language_suffix, table_and_supported_languages)
{
    EXPECT_EQ(olv::get_lang_value_for_locale(QLocale(QLocale::English)), "en");
    EXPECT_EQ(olv::get_lang_value_for_locale(QLocale(QLocale::French, QLocale::Canada)), "fr");
    EXPECT_EQ(olv::get_lang_value_for_locale(QLocale(QLocale::German, QLocale::Austria)), "de");
    EXPECT_EQ(olv::get_lang_value_for_locale(QLocale(QLocale::Korean)), "kr");
    EXPECT_EQ(olv::get_lang_value_for_locale(QLocale(QLocale::Japanese)), "");
    ASSERT_EQ(olv::supported_languages.size(), 2);
    EXPECT_EQ(olv::supported_languages[0].language(), QLocale::German);
    EXPECT_EQ(olv::supported_languages[1].language(), QLocale::English);
}

TEST_F(language_suffix, stored_value_is_used_as_it_is)
{
    system_is(QLocale::German);
    for (const QString& stored : {QStringLiteral("fr"), QStringLiteral("kr"), QStringLiteral("../x y/\u00e9")}) {
        QSettings().setValue(QStringLiteral("lang"), stored);
        EXPECT_EQ(olv::get_language_suffix(QStringLiteral("lang")), stored);
    }
    // Another key is read, not "lang".
    QSettings().setValue(QStringLiteral("other_lang"), QStringLiteral("de"));
    system_is(QLocale::English);
    EXPECT_EQ(olv::get_language_suffix(QStringLiteral("other_lang")), "de");
    QSettings().remove(QStringLiteral("other_lang"));
}

TEST_F(language_suffix, without_stored_value_the_system_language_when_supported)
{
    struct row
    {
        QLocale::Language system;
        const char* expected;
    };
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
    olv::supported_languages.append(QLocale(QLocale::French, QLocale::AnyCountry));
    EXPECT_EQ(olv::get_language_suffix(QStringLiteral("lang")), "fr");
}

TEST_F(language_suffix, default_source_is_the_system_locale)
{
    ASSERT_TRUE(static_cast<bool>(olv::system_language));
    EXPECT_EQ(olv::system_language(), QLocale::system().language());
}

} // namespace
