/*
 * Collects what the program writes to its output streams and shows it in a window, one tab per
 * source, where it can be filtered, saved and cleared. Stream text and add_data both end in a
 * source's backlog, guarded by capture_mutex. The view is only a copy, which show_slice brings up
 * to date in bounded steps, driven by a timer, a tab change or a new filter. The filter field
 * doubles as a command line. init creates the log first and installs the stream buffers
 * afterwards; the destructor takes both down.
 */
#include "olv/app/application_log.h"

#include "olv/core/debug_output.h"
#include "olv/core/qstring_ostream.h"
#include "olv/widgets/message_box.h"

#include <QCheckBox>
#include <QEvent>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLineEdit>
#include <QNetworkAddressEntry>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <climits>
#include <iostream>

namespace olv {

namespace {

// The instance; set by init, cleared by the instance's destructor.
std::mutex& instance_mutex()
{
    // Built on first use, so that it exists however early init or instance is called.
    static std::mutex mutex;
    return mutex;
}

application_log*& instance_pointer()
{
    static application_log* log = nullptr;
    return log;
}

// Run by the application object at the start of its destruction, while
// widgets can still be deleted: the instance goes with its window. (As a
// child of the application object it would go only after the application
// has shut down, when its window can no longer be deleted.)
void delete_instance_at_application_end()
{
    // instance() has released its lock before the destructor takes the same mutex. When the log is
    // already gone this deletes a null pointer, which does nothing.
    delete application_log::instance();
}

// The streams are captured at most once per process, by whichever log
// installs first.
std::atomic<bool>& streams_captured()
{
    // Stays true once set, even after the log that captured the streams is gone.
    static std::atomic<bool> captured{false};
    return captured;
}

const QString separator = QString(80, QLatin1Char('-'));

// One log line as one block of the view: the characters that would begin
// another block (a carriage return, a paragraph separator, the frame marks)
// become spaces, so that the view's blocks stay one per line.
QString as_one_block(const std::string& line)
{
    QString text = QString::fromUtf8(line.data(), static_cast<int>(line.size()));
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1) {
            c = QLatin1Char(' ');
        }
    }
    return text;
}

void scroll_to_end(QPlainTextEdit& edit)
{
    QScrollBar* bar = edit.verticalScrollBar();
    bar->setValue(bar->maximum());
}

} // namespace

// Builds the window and the timer but leaves the streams alone; that is the work of install. It
// runs while init holds instance_mutex, so nothing called from here may call instance().
application_log::application_log(QObject* parent) : QObject(parent)
{
    refresh_timer = new QTimer(this);
    refresh_timer->setInterval(100);
    refresh_timer->start();

    // Has no parent that would delete it, so the destructor has to.
    window = new QWidget(nullptr);
    window->resize(800, 300);
    window->setWindowTitle(tr("Application Log"));
    // Otherwise an open log window would keep the program running after its last other window has
    // closed.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QGridLayout(window);

    filter_edit = new QLineEdit(window);
    filter_edit->setPlaceholderText(QStringLiteral("Filter..."));
    filter_edit->setClearButtonEnabled(true);
    button_save = new QPushButton(QIcon::fromTheme(QStringLiteral("document-save")), tr("Save to disk"), window);
    button_clear = new QPushButton(QIcon::fromTheme(QStringLiteral("edit-delete")), tr("Clear log"), window);
    button_network_report = new QPushButton(tr("Network report"), window);
    check_debug = new QCheckBox(tr("Show debug lines"), window);
    check_debug->setChecked(false);
    tabs = new QTabWidget(window);
    tabs->setTabBarAutoHide(true);

    layout->addWidget(filter_edit, 0, 0);
    layout->addWidget(check_debug, 0, 1);
    layout->addWidget(button_save, 0, 2);
    layout->addWidget(button_clear, 0, 3);
    layout->addWidget(button_network_report, 0, 4);
    layout->addWidget(tabs, 1, 0, 1, 5);

    connect(refresh_timer, &QTimer::timeout, this, &application_log::refresh);
    connect(filter_edit, &QLineEdit::textChanged, this, &application_log::restart_views);
    // Starts the clock that the destructor reads to tell whether the clear button may still be
    // fading.
    connect(filter_edit, &QLineEdit::textChanged, this, [this] { filter_changed.start(); });
    connect(check_debug, &QCheckBox::toggled, this, &application_log::restart_views);
    connect(filter_edit, &QLineEdit::returnPressed, this, &application_log::run_console_line);
    connect(button_save, &QPushButton::clicked, this, &application_log::save_to_disk);
    connect(button_clear, &QPushButton::clicked, this, &application_log::clear_log);
    connect(button_network_report, &QPushButton::clicked, this, &application_log::show_network_report);
    connect(tabs, &QTabWidget::currentChanged, this, &application_log::show_source);

    window->installEventFilter(this);

    // Comes last because it needs the tabs and the connections above: the first tab becomes
    // current at once, and show_source then looks its source up.
    get_source(QCoreApplication::applicationName());
}

application_log::~application_log()
{
    {
        std::lock_guard<std::mutex> lock(instance_mutex());
        // A log other than the stored one must leave the pointer alone.
        if (instance_pointer() == this) {
            instance_pointer() = nullptr;
        }
    }
    // At the end of main the log goes with the application object's
    // children, after the application itself has shut down: the window is
    // then left to the process's end.
    const bool application_alive = QCoreApplication::instance() != nullptr;
    if (installed) {
        // Whatever is still pending reaches the streams' own output.
        debug_buffer.reset();
        // The buffers go in the reverse of the order in which install built them. The debug buffer
        // may have been given the output that cout had before, so it goes ahead of cout's own.
        cerr_buffer.reset();
        cout_buffer.reset();
        if (application_alive) {
            // Closing a visible window hides it, and eventFilter then empties the views; the
            // sources must still exist for that.
            window->close();
        }
        refresh_timer->stop();
    }
    if (application_alive) {
        // Outside every event loop (after the application's loop has ended)
        // a later deletion would never come: the window goes at once. The
        // fade of the filter field's clear button, started by a change of
        // its text, would be lost with it (Qt stops it only on a later
        // turn of an event loop): a change that recent is waited for.
        if (QThread::currentThread()->loopLevel() == 0) {
            // The part of the fade still to come. Zero or less means that it is over; 0 also
            // stands for a field that was never changed, whose clock is not valid.
            const qint64 fading = filter_changed.isValid() ? clear_button_fade_ms - filter_changed.elapsed() : 0;
            if (fading > 0) {
                // The loop below would otherwise run refresh on a log that is half taken down.
                refresh_timer->stop();
                QEventLoop fade;
                QTimer::singleShot(static_cast<int>(fading), &fade, &QEventLoop::quit);
                // The single shot ends this loop once the remaining time is over. User input is
                // held back, so that no click or key reaches the window meanwhile.
                fade.exec(QEventLoop::ExcludeUserInputEvents);
            }
            delete window;
            window = nullptr;
        } else {
            // An event loop is running and may be inside a handler of this very window, so the
            // deletion waits until control is back in the loop.
            window->deleteLater();
        }
    }
    commands.clear();
    sources.clear();
}

// A call while a log exists changes nothing, and its parent is ignored. The lock spans both the
// check and the creation, so two callers cannot each create a log.
void application_log::init(QObject* parent)
{
    application_log* created = nullptr;
    {
        std::lock_guard<std::mutex> lock(instance_mutex());
        if (instance_pointer() != nullptr) {
            return;
        }
        created = new application_log(parent);
        instance_pointer() = created;
    }
    qAddPostRoutine(delete_instance_at_application_end);
    created->install();
}

application_log* application_log::instance()
{
    // The lock covers the read only; the returned pointer owns nothing and keeps no log alive.
    std::lock_guard<std::mutex> lock(instance_mutex());
    return instance_pointer();
}

void application_log::install()
{
    // exchange sets the flag and gives its old value in one step, so of two logs that install at
    // the same moment only one goes on.
    if (installed || streams_captured().exchange(true)) {
        return;
    }
    installed = true;
    // Called under capture_mutex, which also guards the backlog.
    const std::shared_ptr<log_backlog> own = get_source(QCoreApplication::applicationName()).backlog;
    // Makes a sink with the debug mark fixed in it. The sink holds a share of the backlog, not the
    // log or its source, so appending needs no lookup and touches no widget, whichever thread
    // writes.
    auto sink = [own](bool debug) {
        return [own, debug](const char* text, std::size_t size) { own->append(text, size, debug); };
    };
    // cout comes first, because the debug buffer below asks it for previous(). All three buffers
    // get the same mutex, since they append to the same backlog.
    cout_buffer = std::make_unique<copy_streambuf<char>>(std::cout, sink(false), capture_mutex);
    cerr_buffer = std::make_unique<copy_streambuf<char>>(std::cerr, sink(false), capture_mutex);
    // A verbose terminal gets debug text through the output that cout had before the capture.
    // Going through cout itself would put the text into the backlog a second time, without its
    // debug mark.
    debug_buffer = std::make_unique<copy_streambuf<char>>(debug_out(), sink(true), capture_mutex,
                                                          verbose_terminal() ? cout_buffer->previous() : nullptr);
    // Flag 0 makes list_commands name the command.
    register_command(QStringLiteral("help"), [this](const QString&) { list_commands(); }, 0);
}

// The shortcuts belong to the widget, go with it and work while its window is active. Call this
// once per window: Qt treats the same keys set twice as ambiguous and then does not emit
// activated.
void application_log::install_shortcuts(QWidget* widget)
{
    if (widget == nullptr) {
        return;
    }
    for (const char* keys : {"Ctrl+Shift+L", "Ctrl+Shift+R"}) {
        auto* shortcut = new QShortcut(QKeySequence(QLatin1String(keys)), widget);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &application_log::open_log_window);
    }
}

void application_log::open_log_window()
{
    if (window->isVisible()) {
        window->activateWindow();
    } else {
        // The Show event that follows makes eventFilter fill the current view.
        window->show();
    }
}

void application_log::refresh()
{
    if (!window->isVisible()) {
        // Nothing to show: back to the slow beat.
        refresh_timer->setInterval(100);
        return;
    }
    const int index = tabs->currentIndex();
    // The tab's text is the key of its source. Only the tab in front is brought up to date;
    // another one is rebuilt by show_source when it is selected.
    auto found = index < 0 ? sources.end() : sources.find(tabs->tabText(index));
    const bool caught_up = found == sources.end() || show_slice(*found);
    // While more is waiting the next slice follows as soon as the event
    // loop has dealt with everything else.
    refresh_timer->setInterval(caught_up ? 100 : 0);
}

void application_log::add_data(QString name, QString data)
{
    // An unknown name gets its source and tab here.
    log_source& source = get_source(name);
    {
        // Released before show_slice below, which takes the same mutex; holding it until then
        // would deadlock.
        std::lock_guard<std::mutex> lock(capture_mutex);
        source.backlog->append(data, false);
    }
    if (window->isVisible() && tabs->currentIndex() == source.tab_index && !show_slice(source)) {
        refresh_timer->setInterval(0);
    }
}

QString application_log::source_text(const QString& name)
{
    // Looked up before the lock is taken, since get_source may build a tab, and threads writing to
    // the streams should not wait for widget work.
    const std::shared_ptr<log_backlog> backlog = get_source(name).backlog;
    std::lock_guard<std::mutex> lock(capture_mutex);
    return backlog->text(true);
}

bool application_log::shows_line(const QString& line, bool debug) const
{
    // Checked before the filter, so a debug line that matches the filter still stays hidden while
    // the box is off.
    if (debug && !check_debug->isChecked()) {
        return false;
    }
    const QString filter = filter_edit->text();
    return filter.isEmpty() || (!line.isEmpty() && line.contains(filter, Qt::CaseInsensitive));
}

// Makes the view forget everything, so that the next show_slice begins again at the oldest line
// kept. An open-bytes value of -1 means that the last line in the view is finished.
void application_log::restart_view(log_source& source)
{
    source.edit->clear();
    source.view_next = 0;
    source.view_open_bytes = -1;
    source.view_lines.clear();
}

// Brings one view up to date by at most one slice and returns true when nothing more can be shown
// for now. It first copies what it needs under capture_mutex, then builds the added text from the
// copy, and last changes the document and trims its top. Threads that write to the streams thus
// never wait for the widget.
bool application_log::show_slice(log_source& source)
{
    // Taken under the lock: a bounded copy of the lines to look at.
    std::vector<log_backlog::line> lines;
    log_backlog::line open_line;
    bool open_line_kept = false;
    QString note;
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    {
        std::lock_guard<std::mutex> lock(capture_mutex);
        const log_backlog& backlog = *source.backlog;
        first = backlog.first_number();
        end = backlog.end_number();
        if (source.view_next < first) {
            // Dropped before they were shown.
            if (source.view_next == 0 && source.view_lines.empty()) {
                note = backlog.dropped_note();
            }
            // An open line shown last went with them (ended below).
            source.view_next = first;
            open_line_kept = false;
        } else if (source.view_open_bytes >= 0) {
            open_line_kept = source.view_next > first;
            if (open_line_kept) {
                open_line = backlog.at(source.view_next - 1);
            }
        }
        std::size_t bytes = 0;
        // Both limits are checked before a line is taken, and lines are taken whole: a single line
        // longer than slice_bytes still goes in and ends the slice.
        for (std::uint64_t number = source.view_next;
             number < end && lines.size() < static_cast<std::size_t>(slice_lines) && bytes < slice_bytes; ++number) {
            lines.push_back(backlog.at(number));
            bytes += lines.back().text.size();
        }
    }

    QString added;
    if (!note.isEmpty()) {
        // Leaves the view with the first kept line.
        added += note + QLatin1Char('\n');
        source.view_lines.push_back(first);
    }
    // The open line shown last: what it gained since, and its line feed.
    if (source.view_open_bytes >= 0) {
        if (!open_line_kept) {
            // Dropped meanwhile: its part ends as a line of the view, which
            // the trimming below then takes away.
            added += QLatin1Char('\n');
            source.view_open_bytes = -1;
        } else {
            // Counted in bytes of the stored text, not in characters of the view. If "abc" was
            // shown and the line is now "abcdef", shown is 3 and only "def" is added.
            const std::size_t shown = static_cast<std::size_t>(source.view_open_bytes);
            if (open_line.text.size() > shown) {
                added += as_one_block(open_line.text.substr(shown));
            }
            if (open_line.open) {
                source.view_open_bytes = static_cast<long long>(open_line.text.size());
            } else {
                added += QLatin1Char('\n');
                source.view_open_bytes = -1;
            }
        }
    }
    std::uint64_t number = source.view_next;
    bool waiting_open = false;
    for (const log_backlog::line& line : lines) {
        const QString text = as_one_block(line.text);
        // Each line is judged when it is first added; an open line already in the view was
        // continued above without asking the filter again.
        if (!shows_line(text, line.debug)) {
            if (line.open) {
                // It may still grow into a line that passes: looked at again.
                waiting_open = true;
                break;
            }
            // A hidden line counts as looked at but gets no entry in view_lines, which lists only
            // what the view holds.
            ++number;
            continue;
        }
        added += text;
        source.view_lines.push_back(number);
        ++number;
        if (line.open) {
            // No line feed is added yet, so the next call can continue in the same block. The loop
            // must stop here, or a following line would be glued to this one.
            source.view_open_bytes = static_cast<long long>(line.text.size());
            break;
        }
        added += QLatin1Char('\n');
    }
    source.view_next = number;

    QTextDocument* document = source.edit->document();
    if (!added.isEmpty()) {
        // A cursor of its own leaves the user's cursor and selection in the edit alone.
        QTextCursor cursor(document);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(added);
    }
    // The lines the backlog has dropped leave the view too (the view never
    // holds more than the backlog).
    int gone = 0;
    // view_lines is in rising order, so the dropped lines are all at its front. If it holds 4, 6
    // and 7 (5 was filtered out) and first is now 7, two entries go.
    while (!source.view_lines.empty() && source.view_lines.front() < first) {
        source.view_lines.pop_front();
        ++gone;
    }
    if (gone > 0) {
        // The document's own trimming, which also frees the removed text.
        document->setMaximumBlockCount(std::max(1, document->blockCount() - gone));
        document->setMaximumBlockCount(0);
    }
    // A reader who has clicked into the text keeps the current position; otherwise the view
    // follows the newest line.
    if (!added.isEmpty() && !source.edit->hasFocus()) {
        scroll_to_end(*source.edit);
    }
    // A hidden open line leaves view_next below end. Without waiting_open this would count as
    // unfinished work, and refresh would run at interval 0 over the same line until it grew.
    return source.view_next >= end || waiting_open;
}

void application_log::restart_views()
{
    for (log_source& source : sources) {
        restart_view(source);
    }
    // Only the current view is filled again; the others stay empty until their tab is selected.
    show_source(tabs->currentIndex());
}

// Only watches: the base class answers false, so the window still handles its events as usual.
bool application_log::eventFilter(QObject* watched, QEvent* event)
{
    // Closing and opening, not minimising (a spontaneous event of the
    // window system, after which the window still counts as visible).
    if (watched == window && !event->spontaneous()) {
        if (event->type() == QEvent::Hide) {
            // A hidden window keeps no copy of the text.
            for (log_source& source : sources) {
                restart_view(source);
            }
        } else if (event->type() == QEvent::Show) {
            show_source(tabs->currentIndex());
        }
    }
    return QObject::eventFilter(watched, event);
}

// Finds a source or creates it together with its tab, so asking for a new name adds an empty tab.
// The tab's text must stay equal to the key, because refresh and show_source find the source
// through it.
application_log::log_source& application_log::get_source(const QString& name)
{
    auto found = sources.find(name);
    if (found != sources.end()) {
        return found.value();
    }
    log_source source;
    source.name = name;
    source.edit = new QPlainTextEdit(window);
    source.edit->setReadOnly(true);
    // An undo history would hold on to text that the view has already trimmed away.
    source.edit->setUndoRedoEnabled(false);
    source.backlog = std::make_shared<log_backlog>();
    // Stored before the tab exists: adding the first tab makes it current,
    // which looks the source up.
    log_source& stored = sources.insert(name, source).value();
    stored.tab_index = tabs->addTab(stored.edit, name);
    return stored;
}

QString application_log::filtered_text(const QString& text) const
{
    const QString filter = filter_edit->text();
    if (filter.isEmpty()) {
        return text;
    }
    // Empty lines vanish once a filter is set. With the filter "err", the text "Error a", an empty
    // line and "ok" gives just "Error a" and a line feed.
    QString result;
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (line.contains(filter, Qt::CaseInsensitive)) {
            result += line;
            result += QLatin1Char('\n');
        }
    }
    return result;
}

void application_log::show_source(int index)
{
    if (index < 0) {
        return;
    }
    auto found = sources.find(tabs->tabText(index));
    if (found == sources.end()) {
        return;
    }
    // Done for a hidden window as well; the view then stays empty until the window is shown.
    restart_view(*found);
    if (window->isVisible() && !show_slice(*found)) {
        // More lines are waiting, so refresh goes on as soon as the event loop is free instead of
        // at the next 100 ms beat.
        refresh_timer->setInterval(0);
    }
}

void application_log::register_command(QString name, std::function<void(QString)> handler, int flags)
{
    // Stored in lower case because run_console_line compares in lower case. emplace replaces
    // nothing: the first handler registered under a name stays.
    commands.emplace(name.toLower(), log_command{std::move(handler), flags});
}

void application_log::run_console_line()
{
    if (tabs->currentIndex() < 0) {
        return;
    }
    const QString line = filter_edit->text();
    const QString matched = line.toLower();
    const QString* best = nullptr;
    const log_command* command = nullptr;
    // The longest name that begins the line wins, whatever the order of the entries. With "log"
    // and "log level" registered, "Log Level 3" runs the second. A name need not end at a space:
    // "helpme" runs help with "me".
    for (const auto& entry : commands) {
        if (matched.startsWith(entry.first) && (best == nullptr || entry.first.size() > best->size())) {
            best = &entry.first;
            command = &entry.second;
        }
    }
    // Plain filter text ends here and stays in the field.
    if (command == nullptr) {
        return;
    }
    // Copied: the handler may register further commands.
    const std::function<void(QString)> handler = command->handler;
    // Cut from the line as typed, so the argument keeps its case and its leading space, as in "
    // 3".
    const QString argument = line.mid(best->size());
    if (handler) {
        handler(argument);
    }
    // Emits textChanged, so the views are rebuilt without the command text as their filter.
    filter_edit->clear();
}

void application_log::list_commands()
{
    // Goes through std::cout, so in a log that has captured the streams the list appears among its
    // own lines. Commands with other flags are left out but can still be run.
    std::cout << "List of commands:" << std::endl;
    for (const auto& entry : commands) {
        if (entry.second.flags == 0) {
            std::cout << "    " << entry.first << std::endl;
        }
    }
}

void application_log::clear_log()
{
    const auto answer = message_box::question(window, tr("Clear application logs"),
                                              tr("Do you really want to clear the application logs?"),
                                              message_box::StandardButtons(message_box::Yes | message_box::No),
                                              message_box::NoButton);
    // Closing the box without choosing counts as no.
    if (answer != message_box::Yes) {
        return;
    }
    {
        // One lock for all sources, so that no stream text arrives between two of the clears. The
        // views are restarted after it, as they are not shared with the writing threads.
        std::lock_guard<std::mutex> lock(capture_mutex);
        for (log_source& source : sources) {
            source.backlog->clear();
        }
    }
    for (log_source& source : sources) {
        restart_view(source);
    }
}

QString application_log::log_file_name()
{
    // The seconds since the epoch keep the names of successive saves apart, as in "App Log 1000".
    return QCoreApplication::applicationName() + QStringLiteral(" Log ") +
           QString::number(QDateTime::currentSecsSinceEpoch());
}

// Puts together the whole report: a header, the network interfaces, the program's own log and then
// every other source. The filter and the debug box play no part in it.
QString application_log::log_text()
{
    const QString application = QCoreApplication::applicationName();
    QString text;
    text += QStringLiteral("Application: ") + application + QStringLiteral(" (") +
            QCoreApplication::applicationVersion() + QStringLiteral(")\n");
    text += QStringLiteral("Installed at: ") + QCoreApplication::applicationDirPath() + QLatin1Char('\n');
    text += QStringLiteral("Date: ") + QDateTime::currentDateTime().toString(Qt::TextDate) + QLatin1Char('\n');
    text += separator + QLatin1Char('\n');
    text += network_report();
    text += separator + QStringLiteral("\n\n");
    const std::shared_ptr<log_backlog> own = get_source(application).backlog;
    // Taken only now, after the slow network query, and held to the end so that all sources are
    // copied as of the same moment.
    std::lock_guard<std::mutex> lock(capture_mutex);
    text += own->text(true);
    for (const log_source& source : sources) {
        // The program's own log was written above.
        if (source.name == application) {
            continue;
        }
        text += QStringLiteral("\n\n") + separator + QStringLiteral("\nApplication: ") + source.name +
                QLatin1Char('\n') + source.backlog->text(true);
    }
    return text;
}

// Returns the path of the file, or an empty string when it could not be opened, after telling the
// user. The text is complete before the file is opened, and capture_mutex is free again by the
// time a box appears.
QString application_log::save_log()
{
    const QString text = log_text();
    // A fresh account often has no Desktop folder yet; the file goes
    // nowhere else.
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QDir().mkpath(directory);
    const QString path = directory + QLatin1Char('/') + log_file_name() + QStringLiteral(".log");

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
        message_box::warning(window, tr("Failed to save application logs"),
                             tr("Can't save the application logs to\n%1\n\nYou might not have write permission or "
                                "the disk might be full.")
                                 .arg(path),
                             message_box::Ok);
        return QString();
    }
    const QByteArray bytes = text.toUtf8();
    const qint64 written = file.write(bytes);
    // write gives -1 on an error, which is also less than the size; the message shows it as 0
    // bytes.
    if (written < bytes.size()) {
        message_box::warning(window, tr("Failed to save application logs"),
                             tr("Failed to write the complete application logs to\n%1\n\nCould only write %2/%3 "
                                "bytes. The disk might be full.")
                                 .arg(path)
                                 .arg(std::max<qint64>(written, 0))
                                 .arg(bytes.size()),
                             message_box::Ok);
    }
    if (!file.flush()) {
        qDebug("Failed to flush logfile QFile instance.");
    }
    file.close();
    return path;
}

void application_log::save_to_disk()
{
    const QString path = save_log();
    // save_log has already shown its warning.
    if (path.isEmpty()) {
        return;
    }
    message_box::information(window, tr("Application logs saved"),
                             tr("The application logs were saved to\n%1").arg(path), message_box::Ok);
}

QString application_log::interface_flags_text(QNetworkInterface::InterfaceFlags flags)
{
    static const struct
    {
        QNetworkInterface::InterfaceFlag flag;
        const char* name;
    } names[] = {
        {QNetworkInterface::IsUp, "IsUp"},
        {QNetworkInterface::IsRunning, "IsRunning"},
        {QNetworkInterface::CanBroadcast, "CanBroadcast"},
        {QNetworkInterface::IsLoopBack, "IsLoopBack"},
        {QNetworkInterface::IsPointToPoint, "IsPointToPoint"},
        {QNetworkInterface::CanMulticast, "CanMulticast"},
    };
    // Names follow the order of the table, whatever the flags' values: an interface that is up and
    // running gives "IsUp|IsRunning", and one without flags gives an empty string.
    QStringList set;
    for (const auto& entry : names) {
        if (flags.testFlag(entry.flag)) {
            set << QLatin1String(entry.name);
        }
    }
    return set.join(QLatin1Char('|'));
}

// Builds the text from the given records alone, without asking the host. Each interface takes two
// lines plus one for each address, so one with two addresses takes four.
QString application_log::network_report(const std::vector<interface_record>& interfaces)
{
    QString report;
    for (const interface_record& record : interfaces) {
        report += QStringLiteral("Interface: ") + record.name + QStringLiteral(" (") + record.human_readable_name +
                  QStringLiteral(") HW: ") + record.hardware_address + QLatin1Char('\n');
        report += QLatin1Char('\t') + interface_flags_text(record.flags) + QLatin1Char('\n');
        for (const interface_record::address& address : record.addresses) {
            report += QStringLiteral("\tAddress: ") + address.ip + QLatin1Char('/') +
                      QString::number(address.prefix_length) + QLatin1Char('\n');
        }
    }
    return report;
}

// Copies Qt's interface data into plain records, the form that network_report formats.
std::vector<application_log::interface_record> application_log::host_interfaces()
{
    std::vector<interface_record> records;
    for (const QNetworkInterface& host : QNetworkInterface::allInterfaces()) {
        interface_record record;
        record.name = host.name();
        record.human_readable_name = host.humanReadableName();
        record.hardware_address = host.hardwareAddress();
        record.flags = host.flags();
        for (const QNetworkAddressEntry& entry : host.addressEntries()) {
            record.addresses.push_back({entry.ip().toString(), entry.prefixLength()});
        }
        records.push_back(std::move(record));
    }
    return records;
}

QString application_log::network_report()
{
    return network_report(host_interfaces());
}

void application_log::show_network_report()
{
    // Has no parent and is kept by no member: WA_DeleteOnClose makes the window delete itself.
    // show() returns at once, while the modality blocks the other windows until it is closed.
    auto* report = new QTextEdit(nullptr);
    report->setReadOnly(true);
    report->setWindowTitle(tr("Network report"));
    report->setWindowModality(Qt::ApplicationModal);
    report->setAttribute(Qt::WA_DeleteOnClose);
    report->setLineWrapMode(QTextEdit::NoWrap);
    QFont font = report->font();
    font.setFamily(QStringLiteral("monospace"));
    report->setFont(font);
    report->setPlainText(network_report());
    report->setMinimumSize(report->sizeHint());
    report->show();
}

} // namespace olv
