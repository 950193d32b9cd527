#include "olv/app/language.h"

#include "olv/widgets/message_box.h"

#include <QCoreApplication>
#include <QSettings>

namespace olv {

const QMap<QLocale::Language, QString> language_suffix_table{
    {QLocale::English, QStringLiteral("en")},
    {QLocale::French, QStringLiteral("fr")},
    {QLocale::German, QStringLiteral("de")},
    {QLocale::Korean, QStringLiteral("kr")},
};

QList<QLocale> supported_languages{
    QLocale(QLocale::German, QLocale::AnyCountry),
    QLocale(QLocale::English, QLocale::AnyCountry),
};

std::function<QLocale::Language()> system_language = [] { return QLocale::system().language(); };

QString get_lang_value_for_locale(const QLocale& locale)
{
    return language_suffix_table.value(locale.language());
}

QString get_language_suffix(const QString& key)
{
    const QString stored = QSettings().value(key).toString();
    if (!stored.isEmpty()) {
        return stored;
    }
    const QLocale::Language language = system_language ? system_language() : QLocale::system().language();
    if (language_suffix_table.contains(language) &&
        supported_languages.contains(QLocale(language, QLocale::AnyCountry))) {
        return language_suffix_table.value(language);
    }
    return language_suffix_table.value(QLocale::English);
}

bool ask_for_application_restart_if_language_changed(QWidget* parent, const QString& previous)
{
    if (get_language_suffix(QStringLiteral("lang")) == previous) {
        return false;
    }
    const auto tr = [](const char* text) { return QCoreApplication::translate("olv::language", text); };
    const QMessageBox::StandardButton answer = message_box::question(
        parent, tr("Application language changed"),
        tr("The application language has been changed.\nThe application needs to be restarted to use the new "
           "language."),
        tr("Continue working"), tr("Quit now"), QMessageBox::Yes);
    if (answer != QMessageBox::No) {
        return false;
    }
    QCoreApplication::quit();
    return true;
}

} // namespace olv
