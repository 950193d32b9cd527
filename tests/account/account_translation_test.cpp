// The account dialog in German: the compiled-in catalogue
// ":/translations/myolv_de.qm" translates the dialog's texts once its
// translator is installed, as start-up installs it for "lang" = "de".
#include "support/dialog_fixture.h"

#include "olv/widgets/label.h"

#include <QLabel>
#include <QTranslator>

namespace {

using account_test::DialogFixture;

// Loads a catalogue from the compiled-in resources into one translator owned by the fixture, then
// checks the texts of a dialog, or that nothing loads for other suffixes. The translator leaves
// the application before the base tear-down runs; removing one that was never installed merely
// returns false, so both tests can share this step.
class AccountTranslation : public DialogFixture {
protected:
    void TearDown() override
    {
        QCoreApplication::removeTranslator(&translator);
        DialogFixture::TearDown();
    }
    QTranslator translator;
};

TEST_F(AccountTranslation, GermanCatalogueTranslatesTheDialog)
{
    ASSERT_TRUE(translator.load(QStringLiteral(":/translations/myolv_de")));
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    make_holder();
    // Built only after the translator is installed, so texts looked up during construction already
    // come from the catalogue.
    myolv::account_dialog dialog;
    EXPECT_EQ(dialog.logged_in_label->text(), QStringLiteral("Angemeldet als:"));
    // The links are found by object name, which stays the same in each language.
    auto* language_link = dialog.findChild<QLabel*>(QStringLiteral("change_language"));
    ASSERT_NE(language_link, nullptr);
    EXPECT_EQ(language_link->text(), QStringLiteral("Sprache \u00e4ndern"));
    auto* logout_link = dialog.findChild<QLabel*>(QStringLiteral("logout"));
    ASSERT_NE(logout_link, nullptr);
    EXPECT_EQ(logout_link->text(), QStringLiteral("Abmelden"));
}

TEST_F(AccountTranslation, OnlyGermanIsCompiledIn)
{
    for (const char* suffix : {"en", "fr", "kr", "xx"}) {
        SCOPED_TRACE(suffix);
        EXPECT_FALSE(translator.load(QStringLiteral(":/translations/myolv_%1").arg(QString::fromLatin1(suffix))));
    }
}

} // namespace
