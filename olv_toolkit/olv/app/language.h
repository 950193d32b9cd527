#pragma once

// User-interface languages: the table of known languages with the short
// suffix that names their translation catalogues and help pages, the list of
// languages the program offers, and how the suffix in use is chosen.

#include <QList>
#include <QLocale>
#include <QMap>
#include <QString>
#include <functional>

class QWidget;

namespace olv {

// English "en", French "fr", German "de", Korean "kr".
extern const QMap<QLocale::Language, QString> language_suffix_table;

// German and English (any country), in this order; main appends French.
extern QList<QLocale> supported_languages;

// The system's language as get_language_suffix sees it. Defaults to
// QLocale::system().language(); tests put a language of their choice here.
extern std::function<QLocale::Language()> system_language;

// The table's suffix for the locale's language, or "" when it has none.
QString get_lang_value_for_locale(const QLocale& locale);

// The suffix to use now: the text stored under key in the application's
// settings when it is not empty (used as it is, whatever it holds); else the
// system language's suffix when that language is known and supported; else
// "en".
QString get_language_suffix(const QString& key);

// After the user changed the language setting: when the suffix now in force
// (get_language_suffix("lang")) differs from `previous`, asks whether to go on
// in the old language until the next start or to quit now, and quits the
// application on "Quit now". Returns true when the user chose to quit; false,
// showing nothing, when the suffix is unchanged.
bool ask_for_application_restart_if_language_changed(QWidget* parent, const QString& previous);

} // namespace olv
