#pragma once

// User-interface languages: the table of known languages with the short
// suffix that names their translation catalogues and help pages, the list of
// languages the program offers, and how the suffix in use is chosen.

#include <QList>
#include <QLocale>
#include <QMap>
#include <QString>
#include <functional>

class QDialog;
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

// The keyboards whose key names the help pages are rewritten for.
enum class key_platform { mac, pc };

// The keyboard this build runs on: mac on macOS, pc elsewhere.
key_platform current_key_platform();

// Rewrites the key names of a help page for the keyboard. The pages write
// modifiers as on a PC ("Ctrl" in English, "Strg" in German) and "CtXrl" /
// "StXrg" where the key that Qt calls Meta is meant. On a Mac, in this order
// and case-sensitively, "Ctrl" and "Strg" become "Cmd" and the escaped forms
// "Ctrl" (the Control key). On a PC the PC names stay (Qt's Control modifier
// is the Ctrl key there) and the escaped forms become "Super", the key Qt
// maps Meta to.
QString rewrite_key_names(QString page, key_platform platform);

// Opens the localised help page in the default web browser. path_template
// holds %1 for the language suffix (get_language_suffix("lang")); without a
// page for that suffix the English one is used, and a page that cannot be
// read is only logged. The page, its key names rewritten, is written as
// UTF-8 to "<application name lower-cased without blanks>_help_<suffix>.html"
// in a temporary folder that only the user can read (made at the first call,
// made again when it has gone, removed when the process ends), replacing the
// copy of an earlier call, and that file is opened. When the desktop cannot
// open it (no browser registered, no copy written) the page is shown by
// show_help_page instead and that dialog is returned; null otherwise.
QDialog* open_help(const QString& path_template);

// Shows `html` in the help dialog (a QTextBrowser, images and links looked up
// in base_folder), made when there is none, else brought to the front with
// the new page; it deletes itself when closed.
QDialog* show_help_page(const QString& html, const QString& base_folder);

// The private folder open_help writes into; empty before the first call.
QString help_folder();

} // namespace olv
