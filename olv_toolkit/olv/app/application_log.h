#pragma once

// The application log: the process-wide record of everything the program
// writes to standard output and standard error. The capture copies every
// chunk of the two streams into the log while passing it on to the streams'
// own output unchanged; a window shows the captured text in one tab per
// source, filters it, saves it with a report of the network interfaces to a
// file on the Desktop and runs console commands typed into its filter field.
//
// The process has at most one log instance (init creates it; instance() is
// null until then), and the streams are captured at most once per process.
// Windows that want the log's keyboard shortcuts (Ctrl+Shift+L and
// Ctrl+Shift+R open the log window) call install_shortcuts for themselves.
//
// Threads: any thread may write to std::cout and std::cerr; everything else
// (the window, the refresh, the console, saving) runs on the GUI thread.

#include <QMap>
#include <QNetworkInterface>
#include <QObject>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QTabWidget;
class QTextEdit;
class QTimer;
class QWidget;

namespace olv {

// Sits in front of a standard stream as its buffer: whatever the stream is
// given is collected in a chunk area and, in chunks of up to 1,023 characters
// or at every flush, copied to a target stream (the log's capture_text)
// and passed on to the stream's previous buffer, which is flushed.
//
// The buffer keeps no put area, so every write of the stream reaches
// xsputn, overflow or sync, which work under `lock` (shared by the buffers of
// one log and by whoever takes the captured text): writers on several
// threads lose nothing, and a chunk's text never interleaves with another's.
// A call's characters enter the chunk area in one piece.
//
// The previous buffer gets every chunk whole; the copy in the target leaves
// out NUL characters. A previous buffer that fails (a closed or full
// descriptor) does not fail this one: every character counts as taken, so
// the stream never turns bad and the target keeps receiving text.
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

    // Becomes `stream`'s buffer, remembering its current one, and clears the
    // stream's state.
    copy_streambuf(std::basic_ostream<CharT>& stream, std::basic_ostream<CharT>& target, std::mutex& lock)
        : stream_(stream), previous_(stream.rdbuf()), target_(target), lock_(lock)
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

    // Under the lock: the pending characters go to the target without their
    // NULs and whole to the previous buffer, which is then flushed.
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
            if (nul > part) {
                target_.write(part, static_cast<std::streamsize>(nul - part));
            }
            part = nul + 1;
        }
        if (previous_ != nullptr) {
            if (length > 0) {
                previous_->sputn(buffer_, static_cast<std::streamsize>(length));
            }
            previous_->pubsync();
        }
    }

    std::basic_ostream<CharT>& stream_;
    std::basic_streambuf<CharT>* const previous_;
    std::basic_ostream<CharT>& target_;
    std::mutex& lock_;
    CharT buffer_[buffer_size] = {};
    std::size_t pending_ = 0;
};

class application_log : public QObject
{
    Q_OBJECT

public:
    // One tab of the window: everything added under one name since the
    // last clear.
    struct log_source
    {
        QString name;
        QTextEdit* edit = nullptr; // read-only, child of window
        QString text;
        int tab_index = -1;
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
    // back; the window closes and is deleted later.
    ~application_log() override;

    // Creates the instance with `parent` (main passes the application
    // object) and installs its capture; nothing when the instance exists.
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

    // Appends `data` to the source named `name` (created when missing).
    Q_INVOKABLE void add_data(QString name, QString data);

    // A console command under the lower-cased `name`; a name registered
    // before keeps its first handler.
    void register_command(QString name, std::function<void(QString)> handler, int flags);

    // The source of that name, created with its tab when missing.
    log_source& get_source(const QString& name);

    // `text` through the filter field: with an empty filter the whole text,
    // otherwise every non-empty line that contains the filter (compared
    // without regard to case) followed by "\n".
    QString filtered_text(const QString& text) const;

    // Runs the filter field's line as a console command (Return in the field).
    void run_console_line();

    // Moves the captured text into the application's source while the
    // window is visible (every 100 ms by refresh_timer).
    void refresh();

    // The log file's name without extension: "<application name> Log
    // <seconds since the epoch>".
    static QString log_file_name();
    // The complete text of a log file.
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
    QTabWidget* tabs = nullptr;

    // Captured text waiting for the next refresh; guarded by capture_mutex.
    std::ostringstream capture_text;
    // Guards the chunk areas of both stream buffers, their pass-through and
    // capture_text.
    std::mutex capture_mutex;
    QTimer* refresh_timer = nullptr;
    bool installed = false;
    std::unique_ptr<copy_streambuf<char>> cout_buffer;
    std::unique_ptr<copy_streambuf<char>> cerr_buffer;

    QMap<QString, log_source> sources;
    std::map<QString, log_command> commands;

public slots:
    // Activates the window when it is visible, shows it otherwise.
    void open_log_window();
    // Writes the log file to the Desktop; its path, or an empty text when
    // the file cannot be opened (a warning box tells the user).
    QString save_log();

private:
    // The current tab's source shown through the filter, scrolled to the end.
    void show_source(int index);
    // The window's three buttons.
    void clear_log();
    void save_to_disk();
    void show_network_report();
    // The console command "help": the listed commands on standard output.
    void list_commands();
};

} // namespace olv
