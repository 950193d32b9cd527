#pragma once

// The application log: the process-wide record of everything the program
// writes to standard output and standard error, and of its debug output
// (olv::debug_out). The capture copies every chunk of the streams into a
// bounded backlog per source (the last log_backlog::default_limit bytes, with
// a line that tells how much was dropped) while passing it on to the streams'
// own output; debug output reaches the terminal only when SARVELLE_VERBOSE is
// 1. A window shows the kept text in one tab per source, appended in bounded
// slices from the event loop, filters it, hides debug lines unless "Show
// debug lines" is checked, saves everything kept with a report of the
// network interfaces to a file on the Desktop and runs console commands
// typed into its filter field.
//
// The process has at most one log instance (init creates it; instance() is
// null until then), and the streams are captured at most once per process.
// Windows that want the log's keyboard shortcuts (Ctrl+Shift+L and
// Ctrl+Shift+R open the log window) call install_shortcuts for themselves.
//
// Threads: any thread may write to std::cout, std::cerr and debug_out;
// everything else (the window, the refresh, the console, saving) runs on the
// GUI thread. The backlogs are guarded by capture_mutex.

#include "olv/app/log_backlog.h"

#include <QElapsedTimer>
#include <QMap>
#include <QNetworkInterface>
#include <QObject>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QWidget;

namespace olv {

// Sits in front of a standard stream as its buffer: whatever the stream is
// given is collected in a chunk area and, in chunks of up to 1,023 characters
// or at every flush, handed to a sink (the log's backlog) and passed on to
// the pass-through buffer (by default the stream's previous buffer; none
// when null), which is flushed.
//
// The buffer keeps no put area, so every write of the stream reaches
// xsputn, overflow or sync, which work under `lock` (shared by the buffers of
// one log and by whoever reads the captured text): writers on several
// threads lose nothing, and a chunk's text never interleaves with another's.
// A call's characters enter the chunk area in one piece.
//
// The pass-through buffer gets every chunk whole; the sink gets it without
// NUL characters. A pass-through buffer that fails (a closed or full
// descriptor) does not fail this one: every character counts as taken, so
// the stream never turns bad and the sink keeps receiving text.
//
// The destructor passes on what is still pending, then gives the stream its
// previous buffer back and clears the stream's state.
template <class CharT>
class copy_streambuf : public std::basic_streambuf<CharT>
{
public:
    using traits_type = typename std::basic_streambuf<CharT>::traits_type;
    using int_type = typename traits_type::int_type;

    // 1,022 characters of chunk area, one for the character that overflows
    // it and one for a terminating NUL.
    static constexpr std::size_t buffer_size = 1024;
    static constexpr std::size_t chunk_area = buffer_size - 2;

    // Called under the lock with each NUL-free part of a chunk.
    using sink_type = std::function<void(const CharT*, std::size_t)>;

    // Becomes `stream`'s buffer, remembering its current one as the buffer
    // to give back and to pass chunks on to, and clears the stream's state.
    copy_streambuf(std::basic_ostream<CharT>& stream, sink_type sink, std::mutex& lock)
        : copy_streambuf(stream, std::move(sink), lock, stream.rdbuf())
    {
    }

    // The same with chunks passed on to `pass_through` (nowhere when null).
    copy_streambuf(std::basic_ostream<CharT>& stream, sink_type sink, std::mutex& lock,
                   std::basic_streambuf<CharT>* pass_through)
        : stream_(stream), previous_(stream.rdbuf()), pass_through_(pass_through), sink_(std::move(sink)), lock_(lock)
    {
        stream_.rdbuf(this);
        stream_.clear();
    }

    ~copy_streambuf() override
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            pass_on();
        }
        stream_.rdbuf(previous_);
        stream_.clear();
    }

    copy_streambuf(const copy_streambuf&) = delete;
    copy_streambuf& operator=(const copy_streambuf&) = delete;

    // The buffer the stream had before this one.
    std::basic_streambuf<CharT>* previous() const { return previous_; }

protected:
    int_type overflow(int_type c) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            pass_on();
            return int_type(0);
        }
        const CharT ch = traits_type::to_char_type(c);
        append(&ch, 1);
        return c;
    }

    std::streamsize xsputn(const CharT* text, std::streamsize count) override
    {
        if (count <= 0) {
            return 0;
        }
        std::lock_guard<std::mutex> guard(lock_);
        append(text, static_cast<std::size_t>(count));
        return count;
    }

    int sync() override
    {
        std::lock_guard<std::mutex> guard(lock_);
        pass_on();
        return 0;
    }

private:
    // Under the lock. A character that arrives while the chunk area is full
    // ends the chunk, which is passed on with it (1,023 characters).
    void append(const CharT* text, std::size_t count)
    {
        while (count > 0) {
            if (pending_ == chunk_area) {
                buffer_[pending_++] = *text++;
                --count;
                pass_on();
                continue;
            }
            const std::size_t part = std::min(count, chunk_area - pending_);
            traits_type::copy(buffer_ + pending_, text, part);
            pending_ += part;
            text += part;
            count -= part;
        }
    }

    // Under the lock: the pending characters go to the sink without their
    // NULs and whole to the pass-through buffer, which is then flushed.
    void pass_on()
    {
        const std::size_t length = pending_;
        pending_ = 0;
        buffer_[length] = CharT();
        const CharT* part = buffer_;
        const CharT* const end = buffer_ + length;
        while (part < end) {
            const CharT* nul = traits_type::find(part, static_cast<std::size_t>(end - part), CharT());
            if (nul == nullptr) {
                nul = end;
            }
            if (nul > part && sink_) {
                sink_(part, static_cast<std::size_t>(nul - part));
            }
            part = nul + 1;
        }
        if (pass_through_ != nullptr) {
            if (length > 0) {
                pass_through_->sputn(buffer_, static_cast<std::streamsize>(length));
            }
            pass_through_->pubsync();
        }
    }

    std::basic_ostream<CharT>& stream_;
    std::basic_streambuf<CharT>* const previous_;
    std::basic_streambuf<CharT>* const pass_through_;
    const sink_type sink_;
    std::mutex& lock_;
    CharT buffer_[buffer_size] = {};
    std::size_t pending_ = 0;
};

class application_log : public QObject
{
    Q_OBJECT

public:
    // Lines looked at and bytes put into the window per slice: each slice
    // stays well below 20 ms of the GUI thread.
    static constexpr int slice_lines = 500;
    static constexpr std::size_t slice_bytes = 16 * 1024;

    // One tab of the window: what was added under one name since the last
    // clear, as far as the backlog keeps it, and how much of it the tab's
    // view shows.
    struct log_source
    {
        QString name;
        QPlainTextEdit* edit = nullptr; // read-only, child of window
        int tab_index = -1;
        // Shared with the capture; guarded by capture_mutex.
        std::shared_ptr<log_backlog> backlog;

        // The view (GUI thread): the number of the next backlog line to look
        // at; the bytes shown of the open line before it (-1: none); the
        // number of the line each block of the view shows, the dropped note
        // counting as the line before the first kept one.
        std::uint64_t view_next = 0;
        long long view_open_bytes = -1;
        std::deque<std::uint64_t> view_lines;
    };

    // A console command; flags 0 lists it in "help", any other value hides it.
    struct log_command
    {
        std::function<void(QString)> handler;
        int flags = 0;
    };

    // One network interface as the network report lists it.
    struct interface_record
    {
        struct address
        {
            QString ip;
            int prefix_length = -1;
        };
        QString name;
        QString human_readable_name;
        QString hardware_address;
        QNetworkInterface::InterfaceFlags flags;
        std::vector<address> addresses;
    };

    // A log with its (hidden) window and the application's own source as
    // the first tab. It captures nothing until install().
    explicit application_log(QObject* parent = nullptr);
    // When this log captured the streams, they get their previous buffers
    // back; the window closes and is deleted (later when an event loop
    // runs). Destroyed after the application object, the log leaves its
    // window to the process's end.
    ~application_log() override;

    // Creates the instance with `parent` (main passes the application
    // object) and installs its capture; nothing when the instance exists.
    // The instance and its window are deleted when the application object's
    // destruction begins (a post routine), however the program ends.
    static void init(QObject* parent);
    // The log; null until init.
    static application_log* instance();

    // Puts the capture in front of std::cout and std::cerr and registers
    // the console command "help"; nothing when this log or any other has
    // captured the streams before.
    void install();

    // Two window shortcuts on `widget` (children of it): Ctrl+Shift+L and
    // Ctrl+Shift+R, each opening the log window.
    void install_shortcuts(QWidget* widget);

    // Appends `data` to the source named `name` (created when missing) and,
    // when it is the current tab of the visible window, shows a slice of it.
    Q_INVOKABLE void add_data(QString name, QString data);

    // A console command under the lower-cased `name`; a name registered
    // before keeps its first handler.
    void register_command(QString name, std::function<void(QString)> handler, int flags);

    // The source of that name, created with its tab when missing.
    log_source& get_source(const QString& name);
    // The kept text of that source (log_backlog::text, debug lines too).
    QString source_text(const QString& name);

    // `text` through the filter field: with an empty filter the whole text,
    // otherwise every non-empty line that contains the filter (compared
    // without regard to case) followed by "\n".
    QString filtered_text(const QString& text) const;

    // Whether the view shows that line of the backlog: debug lines only with
    // "Show debug lines" checked, and only lines that pass the filter field.
    bool shows_line(const QString& line, bool debug) const;

    // Adds the next slice of the source's backlog to its view (at most
    // slice_lines lines looked at and slice_bytes bytes added) and drops the
    // view's lines that the backlog has dropped; true when the view has
    // caught up with the backlog.
    bool show_slice(log_source& source);
    // Empties the view; the slices fill it again from the backlog's start.
    void restart_view(log_source& source);

    // Runs the filter field's line as a console command (Return in the field).
    void run_console_line();

    // While the window is visible, adds a slice to the current tab (every
    // 100 ms by refresh_timer, at once again while more is waiting).
    void refresh();

    // The log file's name without extension: "<application name> Log
    // <seconds since the epoch>".
    static QString log_file_name();
    // The complete text of a log file: everything kept, debug lines too.
    QString log_text();
    // The report of the host's network interfaces.
    static QString network_report();
    // The report of the given interfaces, in their order.
    static QString network_report(const std::vector<interface_record>& interfaces);
    // The host's interfaces as the report lists them.
    static std::vector<interface_record> host_interfaces();
    // The names of the set flags joined by "|": IsUp, IsRunning,
    // CanBroadcast, IsLoopBack, IsPointToPoint, CanMulticast.
    static QString interface_flags_text(QNetworkInterface::InterfaceFlags flags);

    QWidget* window = nullptr;
    QLineEdit* filter_edit = nullptr;
    QPushButton* button_save = nullptr;
    QPushButton* button_clear = nullptr;
    QPushButton* button_network_report = nullptr;
    // "Show debug lines", off at start.
    QCheckBox* check_debug = nullptr;
    QTabWidget* tabs = nullptr;

    // Guards the chunk areas of the stream buffers, their pass-through and
    // every source's backlog.
    std::mutex capture_mutex;
    QTimer* refresh_timer = nullptr;
    // Since the filter field's text last changed (its clear button fades in
    // or out for up to clear_button_fade_ms after).
    QElapsedTimer filter_changed;
    static constexpr qint64 clear_button_fade_ms = 250;
    bool installed = false;
    std::unique_ptr<copy_streambuf<char>> cout_buffer;
    std::unique_ptr<copy_streambuf<char>> cerr_buffer;
    // In front of olv::debug_out: into the backlog as debug lines, to the
    // terminal only when verbose_terminal() held at install().
    std::unique_ptr<copy_streambuf<char>> debug_buffer;

    QMap<QString, log_source> sources;
    std::map<QString, log_command> commands;

public slots:
    // Activates the window when it is visible, shows it otherwise.
    void open_log_window();
    // Writes the log file to the Desktop; its path, or an empty text when
    // the file cannot be opened (a warning box tells the user).
    QString save_log();

protected:
    // Empties the views when the window hides (a hidden window keeps no copy
    // of the text) and starts filling the current one when it shows.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The current tab's view started again from its backlog's start.
    void show_source(int index);
    // Every view started again, the current one shown in slices.
    void restart_views();
    // The window's three buttons.
    void clear_log();
    void save_to_disk();
    void show_network_report();
    // The console command "help": the listed commands on standard output.
    void list_commands();
};

} // namespace olv
