#include "olv/app/language.h"

#include "olv/widgets/message_box.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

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
    // Spelled out (not through a helper) so that lupdate files the texts under
    // the context they are looked up in.
    const QMessageBox::StandardButton answer = message_box::question(
        parent, QCoreApplication::translate("olv::language", "Application language changed"),
        QCoreApplication::translate("olv::language",
                                    "The application language has been changed.\nThe application needs to be "
                                    "restarted to use the new language."),
        QCoreApplication::translate("olv::language", "Continue working"),
        QCoreApplication::translate("olv::language", "Quit now"), QMessageBox::Yes);
    if (answer != QMessageBox::No) {
        return false;
    }
    QCoreApplication::quit();
    return true;
}

key_platform current_key_platform()
{
#ifdef Q_OS_MACOS
    return key_platform::mac;
#else
    return key_platform::pc;
#endif
}

QString rewrite_key_names(QString page, key_platform platform)
{
    if (platform == key_platform::mac) {
        page.replace(QStringLiteral("Ctrl"), QStringLiteral("Cmd"));
        page.replace(QStringLiteral("Strg"), QStringLiteral("Cmd"));
        page.replace(QStringLiteral("StXrg"), QStringLiteral("Ctrl"));
        page.replace(QStringLiteral("CtXrl"), QStringLiteral("Ctrl"));
    } else {
        page.replace(QStringLiteral("CtXrl"), QStringLiteral("Super"));
        page.replace(QStringLiteral("StXrg"), QStringLiteral("Super"));
    }
    return page;
}

namespace {

// The folder of the help copies: a fixed name in the shared temporary folder
// could be a link or a file planted by another local user, so the copies go
// into a folder of our own (owner-only rights), kept until the process ends.
std::unique_ptr<QTemporaryDir>& help_directory()
{
    static std::unique_ptr<QTemporaryDir> directory;
    return directory;
}

// The private folder, made when there is none yet or it no longer exists;
// null when it cannot be made.
const QTemporaryDir* ensure_help_directory()
{
    std::unique_ptr<QTemporaryDir>& directory = help_directory();
    if (!directory || !directory->isValid() || !QFileInfo(directory->path()).isDir()) {
        directory = std::make_unique<QTemporaryDir>();
        if (!directory->isValid()) {
            return nullptr;
        }
    }
    return directory.get();
}

// The help dialog of the last fallback; a later one replaces its page.
QPointer<QDialog>& help_dialog_pointer()
{
    static QPointer<QDialog> dialog;
    return dialog;
}

} // namespace

QDialog* show_help_page(const QString& html, const QString& base_folder)
{
    QPointer<QDialog>& dialog = help_dialog_pointer();
    if (dialog.isNull()) {
        dialog = new QDialog(nullptr);
        dialog->setObjectName(QStringLiteral("help_page_dialog"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // A window beside the program's own (it has no parent): the program
        // ends when its last main window closes, whether the help shows or
        // not.
        dialog->setAttribute(Qt::WA_QuitOnClose, false);
        dialog->setWindowTitle(QCoreApplication::translate("olv::open_help", "Help"));
        dialog->resize(760, 640);
        auto* layout = new QVBoxLayout(dialog);
        auto* browser = new QTextBrowser(dialog);
        browser->setOpenExternalLinks(true);
        layout->addWidget(browser);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
        layout->addWidget(buttons);
    }
    auto* browser = dialog->findChild<QTextBrowser*>();
    browser->setSearchPaths({base_folder});
    browser->setHtml(html);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

QString help_folder()
{
    const std::unique_ptr<QTemporaryDir>& directory = help_directory();
    return directory && directory->isValid() ? directory->path() : QString();
}

QDialog* open_help(const QString& path_template)
{
    QString suffix = get_language_suffix(QStringLiteral("lang"));
    QString path = QString(path_template).arg(suffix);
    if (!QFileInfo::exists(path)) {
        suffix = QStringLiteral("en");
        path = QString(path_template).arg(suffix);
    }
    QFile page(path);
    if (!page.open(QIODevice::ReadOnly)) {
        qWarning() << "Could not open help file for language" << suffix << "with template" << path_template
                   << "resulting in" << path;
        return nullptr;
    }
    const QString text = rewrite_key_names(QString::fromUtf8(page.readAll()), current_key_platform());

    const QString base_folder = QFileInfo(path).absolutePath();
    const QTemporaryDir* directory = ensure_help_directory();
    if (directory == nullptr) {
        return show_help_page(text, base_folder);
    }
    const QString name = QStringLiteral("%1_help_%2.html")
                             .arg(QCoreApplication::applicationName().toLower().remove(QLatin1Char(' ')), suffix);
    const QString copy_path = directory->filePath(name);
    // A suffix that names another folder ("../x") would leave the private
    // folder: such a copy is not written.
    bool written = false;
    if (QFileInfo(QDir::cleanPath(copy_path)).absolutePath() == QDir::cleanPath(directory->path())) {
        QFile copy(copy_path);
        if (copy.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            const QByteArray bytes = text.toUtf8();
            written = copy.write(bytes) == bytes.size() && copy.flush();
        }
    }
    // Without a browser the desktop cannot open the page (openUrl says so):
    // the same page is then shown by a dialog of our own.
    if (written && QDesktopServices::openUrl(QUrl::fromLocalFile(copy_path))) {
        return nullptr;
    }
    qWarning().noquote() << "The desktop could not open the help page" << copy_path << "- showing it in a window";
    return show_help_page(text, base_folder);
}

} // namespace olv
