/*
 * Runs the sign-in dialog: the constructor builds the fixed frame, and the step list decides which
 * page fills it. login() fills the list, load_step() builds the page of the first step, and
 * set_page() swaps it in. That page's done signal reaches next_step(), which drops the step and
 * then loads the next one or closes the dialog. push_step() works beside this path: it covers
 * current_page with a temporary page and leaves the list as it is. Both ways swap widgets through
 * replace_in_layout(), which also puts the shared overlay back on top.
 */
#include "account/account_dialog.h"

#include "account/error_page.h"
#include "account/login_page.h"
#include "account/myolv_api.h"
#include "account/wait_overlay.h"

#include "olv/app/application_log.h"
#include "olv/app/language.h"
#include "olv/widgets/button_dark.h"
#include "olv/widgets/input_dialog.h"
#include "olv/widgets/label.h"
#include "olv/widgets/message_box.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMetaEnum>
#include <QPixmap>
#include <QResizeEvent>
#include <QStringList>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(myolv_dialog_log, "myolv.dialog")

namespace myolv {

namespace {

// valueToKey() returns null for a number that is not in the enum, so such a step is named by its
// digits: Login gives "Login", an unlisted 7 gives "7".
QByteArray step_name(StepType type)
{
    const char* name = QMetaEnum::fromType<account_dialog::StepType>().valueToKey(type);
    return name != nullptr ? QByteArray(name) : QByteArray::number(static_cast<int>(type));
}

// The holder is looked up on each call. Without one the prefix is empty and the account keys are
// used bare, so a holder created later makes the dialog read and write different keys.
QString prefix()
{
    const QPointer<myolv_account> holder = myolv_account::instance();
    return holder.isNull() ? QString() : holder->key_prefix;
}

} // namespace

account_dialog::account_dialog(QWidget* parent)
    : QDialog(parent),
      application_settings(this),
      account_settings(QCoreApplication::organizationName(), QString(), this),
      saved_enable_padding(olv::button_dark::enable_padding)
{
    // This flag is shared by the buttons of the whole program. Its old value was taken in the
    // initializer list, before this line, and the destructor puts it back.
    olv::button_dark::enable_padding = true;

    setMinimumSize(800, 600);
    // A Qt style sheet writes the "::" of a namespace as "--", so the selector becomes
    // "myolv--account_dialog". The background applies to the dialog alone, the text colour to
    // every widget in it.
    setStyleSheet(QString::fromLatin1(metaObject()->className()).replace(QLatin1String("::"), QLatin1String("--")) +
                  QStringLiteral(" { background-color: rgb(47, 47, 47); } * { color: rgb(198,213,210); }"));

    // The overlay belongs to no layout, so its size is set by hand here and again in
    // resizeEvent().
    overlay = new wait_overlay(5000, this);
    overlay->setGeometry(rect());
    overlay->hide();

    auto* main_layout = new QVBoxLayout(this);
    main_layout->setContentsMargins(0, 0, 0, 0);

    auto* top_bar = new QWidget(this);
    top_bar->setObjectName(QStringLiteral("top_bar"));
    top_bar->setStyleSheet(QStringLiteral("#top_bar { background-color: black; }"));
    top_bar->setAttribute(Qt::WA_StyledBackground);
    auto* bar_layout = new QHBoxLayout(top_bar);
    bar_layout->setContentsMargins(0, 25, 25, 25);

    logo_label = new QLabel(top_bar);
    logo_label->setPixmap(QPixmap(QStringLiteral(":/myolv/images/myolv.png")));
    bar_layout->addWidget(logo_label);
    bar_layout->addSpacing(25);

    product_logo_label = new QLabel(top_bar);
    const QPointer<myolv_account> holder = myolv_account::instance();
    // A missing or unreadable logo leaves the label empty, but the label still takes the stretch
    // that pushes the account box to the right. A 200 x 100 picture is shown as 100 x 50.
    if (!holder.isNull() && !holder->product_logo.isEmpty()) {
        const QImage logo(holder->product_logo);
        if (!logo.isNull()) {
            product_logo_label->setPixmap(QPixmap::fromImage(logo.scaledToHeight(50, Qt::SmoothTransformation)));
        }
    }
    bar_layout->addWidget(product_logo_label, 1, Qt::AlignLeft);

    auto* account_box = new QVBoxLayout();
    logged_in_label = new QLabel(tr("Logged in as:"), top_bar);
    email_label = new QLabel(top_bar);
    // The address comes from the settings or the service, so any markup in it is shown as plain
    // characters.
    email_label->setTextFormat(Qt::PlainText);
    account_box->addWidget(logged_in_label);
    account_box->addWidget(email_label);
    auto* links = new QHBoxLayout();
    auto* language_link = new olv::clickable_label(tr("Change language"), true, top_bar);
    language_link->setObjectName(QStringLiteral("change_language"));
    auto* logout_link = new olv::clickable_label(tr("Logout"), true, top_bar);
    logout_link->setObjectName(QStringLiteral("logout"));
    links->addWidget(language_link);
    links->addWidget(new QLabel(QStringLiteral("|"), top_bar));
    links->addWidget(logout_link);
    links->addStretch();
    account_box->addLayout(links);
    account_box->addStretch();
    bar_layout->addLayout(account_box);
    main_layout->addWidget(top_bar);

    content_layout = new QHBoxLayout();
    content_layout->setContentsMargins(25, 25, 25, 25);
    // Stands in until the first step is loaded, so that current_page is not null and the first
    // set_page() has a widget to replace.
    current_page = new error_page(QStringLiteral("<PLACEHOLDER>"), QStringLiteral("<INITIALIZE ME>"), StepOptions(),
                                  this);
    content_layout->addWidget(current_page);
    main_layout->addLayout(content_layout, 1);

    connect(language_link, &olv::clickable_label::clicked, this, &account_dialog::change_language);
    connect(logout_link, &olv::clickable_label::clicked, this, &account_dialog::ask_logout);

    // Shows the address kept from the last run. It needs both labels, so it must stay after their
    // creation.
    logged_in_as(account_settings.value(account_key("myolv_email")).toString());

    if (olv::application_log* log = olv::application_log::instance()) {
        log->install_shortcuts(this);
    }
    // The widgets made after the overlay are stacked above it, so it has to be raised once they
    // exist.
    overlay->raise();
}

account_dialog::~account_dialog()
{
    olv::button_dark::enable_padding = saved_enable_padding;
}

QString account_dialog::account_key(const char* name) const
{
    return prefix() + QLatin1String(name);
}

myolv_api* account_dialog::client()
{
    const QPointer<myolv_account> holder = myolv_account::instance();
    if (!holder.isNull() && holder->api != nullptr) {
        return holder->api;
    }
    return myolv_api::instance().data();
}

void account_dialog::ask_logout()
{
    const QMessageBox::StandardButton answer = olv::message_box::question(
        this, tr("Logout & Quit?"),
        tr("Do you really want to logout your MyOlv account and quit %1?").arg(QGuiApplication::applicationDisplayName()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer == QMessageBox::Yes) {
        // Signing out comes before quitting, so the token and the keys are cleared while the
        // application is still running. Any other answer changes nothing.
        logout();
        QCoreApplication::quit();
    }
}

void account_dialog::login()
{
    // Assigning the list drops steps that were still waiting, so once this page is done
    // next_step() finds the list empty and closes the dialog.
    steps = {DialogStep{Login, StepOptions()}};
    load_step();
}

void account_dialog::logout()
{
    if (myolv_api* api = client()) {
        api->set_auth_token(QString());
    }
    const QPointer<myolv_account> holder = myolv_account::instance();
    if (!holder.isNull()) {
        holder->remove_stored_token();
    }
    // Only a token left behind by an earlier version could be found here.
    account_settings.remove(account_key("myolv_token"));
    // logged_out() below writes this key and the next one again, the address as empty text and the
    // hint as login_hint_none.
    account_settings.remove(account_key("myolv_email"));
    account_settings.remove(account_key("login_hint"));
    logged_out(myolv_account::login_hint_none);
}

// Changes only the display and the stored keys; clearing the token is up to the caller. The hint
// is stored as a number, which the next login_page reads when it is built.
void account_dialog::logged_out(myolv_account::login_hint hint)
{
    logged_in_as(QString());
    account_settings.setValue(account_key("login_hint"), static_cast<int>(hint));
}

void account_dialog::logged_in_as(QString email)
{
    email_label->setText(email);
    logged_in_label->setVisible(!email.isEmpty());
    email_label->setVisible(!email.isEmpty());
    const QString key = account_key("myolv_email");
    // A missing key also reads as empty text, so contains() is needed to tell the two apart. An
    // unchanged address is not written again.
    if (!account_settings.contains(key) || account_settings.value(key).toString() != email) {
        account_settings.setValue(key, email);
    }
}

void account_dialog::wait(QString message) const
{
    overlay->show(message);
}

// Counterpart of wait(). login_page calls it when a request has its final answer or could not be
// started; a token check that can be retried keeps the overlay up.
void account_dialog::done_waiting() const
{
    overlay->stop_timer();
    overlay->hide();
}

void account_dialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    overlay->setGeometry(0, 0, event->size().width(), event->size().height());
}

void account_dialog::load_step()
{
    if (steps.empty()) {
        return;
    }
    // Taken as a copy, so the step stays valid even if the list changes while its page is being
    // built.
    const DialogStep step = steps.front();
    QWidget* new_page = load_step(step);
    // Connected here and not in load_step(step), because the done signal of a pushed page must not
    // advance the list. The connection is made after the page is constructed, so a page must not
    // emit done from its constructor.
    connect(static_cast<page*>(new_page), &page::done, this, &account_dialog::next_step);
    set_page(new_page);
}

// Builds and connects a page but does not place it, so that listed and pushed steps can share it.
// A step without a page of its own gets an error page, so the result is not null.
QWidget* account_dialog::load_step(const DialogStep& step)
{
    qCDebug(myolv_dialog_log, "Loading step %s.", step_name(step.type).constData());
    page* new_page = nullptr;
    switch (step.type) {
    case Login:
        new_page = new login_page(step.options, this);
        break;
    case NoStep:
    default:
        new_page = new error_page(QStringLiteral("<NO PAGE>"),
                                  QStringLiteral("No page is made for the step %1.")
                                      .arg(QString::fromLatin1(step_name(step.type))),
                                  step.options, this);
        break;
    }
    connect(new_page, &page::back_to, this, &account_dialog::back_step);
    connect(new_page, &page::finish_sequence, this, &account_dialog::finish_sequence);
    connect(new_page, qOverload<const DialogStep&, const PushedStepDoneFunc&>(&page::push_step), this,
            &account_dialog::push_step);
    return new_page;
}

// Only the result of the last step decides how the dialog closes. With two steps, done(false) from
// the first still loads the second; if that one reports true, the dialog accepts.
void account_dialog::next_step(bool success)
{
    if (!steps.empty()) {
        steps.erase(steps.begin());
    }
    if (!steps.empty()) {
        load_step();
    } else if (success) {
        accept();
    } else {
        reject();
    }
}

// Puts the step in front of the current one instead of replacing it: a list of A, B becomes X, A,
// B. When X is done, A gets a newly built page, so what was typed in its old page is gone.
void account_dialog::back_step(StepType type)
{
    steps.insert(steps.begin(), DialogStep{type, StepOptions()});
    load_step();
}

void account_dialog::finish_sequence()
{
    // Keeps the current step only: A, B, C becomes A, and the next done closes the dialog. The
    // size check also keeps begin() + 1 from running past the end of an empty list.
    if (steps.size() > 1) {
        steps.erase(steps.begin() + 1, steps.end());
    }
}

void account_dialog::push_step(const DialogStep& step, const PushedStepDoneFunc& done_func)
{
    const QByteArray name = step_name(step.type);
    if (pushed_page != nullptr) {
        qCCritical(myolv_dialog_log, "Trying to push step %s but there already is a pushed page.", name.constData());
        // One page is pushed at a time: the pushed page stays and the new
        // step is not shown.
        return;
    }
    qCDebug(myolv_dialog_log, "Pushing step %s.", name.constData());
    QWidget* new_page = load_step(step);
    new_page->setAttribute(Qt::WA_QuitOnClose, false);
    // done_func is captured by value because the page finishes long after push_step() has
    // returned. The page's success flag is ignored.
    connect(static_cast<page*>(new_page), &page::done, this, [this, new_page, name, done_func](bool) {
        // The page lives on until its deferred deletion, so a second done from it is dropped here.
        if (pushed_page != new_page) {
            return;
        }
        qCDebug(myolv_dialog_log, "Pushed step %s is done. Going back to original page.", name.constData());
        replace_in_layout(new_page, current_page);
        new_page->hide();
        // Deletion is deferred because this code runs inside a signal of that very page.
        new_page->deleteLater();
        current_page->show();
        // Cleared before done_func runs, so that the callback can itself push another page.
        pushed_page = nullptr;
        if (done_func) {
            done_func();
        }
    });
    push_page(new_page);
}

void account_dialog::replace_in_layout(QWidget* old_page, QWidget* page)
{
    if (old_page != nullptr && content_layout->indexOf(old_page) >= 0) {
        // replaceWidget() hands the old layout item to the caller, who must delete it. The old
        // widget itself survives, which push_page() relies on.
        delete content_layout->replaceWidget(old_page, page);
    } else {
        // Reached when the old page is not in the layout, for example current_page while a pushed
        // page covers it.
        content_layout->addWidget(page);
    }
    page->show();
    overlay->raise();
}

void account_dialog::set_page(QWidget* page)
{
    QWidget* old_page = current_page;
    set_page(page, old_page);
    current_page = page;
}

void account_dialog::set_page(QWidget* page, QWidget* old_page)
{
    replace_in_layout(old_page, page);
    // The old page is often the sender of the signal that led here, so it is deleted later. The
    // comparison keeps a page that replaces itself alive.
    if (old_page != nullptr && old_page != page) {
        old_page->hide();
        old_page->deleteLater();
    }
}

// current_page is hidden but not deleted, so it keeps its state and can be put back when the
// pushed page is done.
void account_dialog::push_page(QWidget* page)
{
    pushed_page = page;
    replace_in_layout(current_page, page);
    if (current_page != nullptr) {
        current_page->hide();
    }
}

void account_dialog::change_language()
{
    const QString previous = olv::get_language_suffix(QStringLiteral("lang"));
    // The two lists run in parallel: the position of a name is the position of its suffix.
    QStringList names;
    QStringList suffixes;
    int preselected = 0;
    for (const QLocale& locale : olv::supported_languages) {
        const QString suffix = olv::get_lang_value_for_locale(locale);
        if (suffix == previous) {
            // The size before the append is the index this language is about to get: for the third
            // language it is 2. Without a match the first entry is preselected.
            preselected = names.size();
        }
        suffixes.append(suffix);
        names.append(locale.nativeLanguageName());
    }
    bool ok = false;
    const QString chosen = olv::input_dialog::get_item(this, tr("Change language"), tr("Language:"), names,
                                                       preselected, false, &ok);
    if (!ok) {
        return;
    }
    // The input dialog returns the text and not the position. The native names must therefore
    // differ, as indexOf() finds only the first match.
    const int index = names.indexOf(chosen);
    if (index < 0) {
        return;
    }
    application_settings.setValue(QStringLiteral("lang"), suffixes.at(index));
    // Writes the choice out before the user is asked about a restart.
    application_settings.sync();
    olv::ask_for_application_restart_if_language_changed(this, previous);
}

} // namespace myolv
