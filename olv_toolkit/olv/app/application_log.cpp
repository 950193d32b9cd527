#include "olv/app/application_log.h"

#include "olv/core/qstring_ostream.h"
#include "olv/widgets/message_box.h"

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
    static std::mutex mutex;
    return mutex;
}

application_log*& instance_pointer()
{
    static application_log* log = nullptr;
    return log;
}

// The streams are captured at most once per process, by whichever log
// installs first.
std::atomic<bool>& streams_captured()
{
    static std::atomic<bool> captured{false};
    return captured;
}

const QString separator = QString(80, QLatin1Char('-'));

// Adds `text` to the end of `edit` as a new paragraph, as plain text (log
// lines are never read as markup).
void append_paragraph(QTextEdit& edit, const QString& text)
{
    QTextCursor cursor(edit.document());
    cursor.movePosition(QTextCursor::End);
    if (!edit.document()->isEmpty()) {
        cursor.insertBlock();
    }
    cursor.insertText(text);
}

void scroll_to_end(QTextEdit& edit)
{
    QScrollBar* bar = edit.verticalScrollBar();
    bar->setValue(bar->maximum());
}

} // namespace

application_log::application_log(QObject* parent) : QObject(parent)
{
    refresh_timer = new QTimer(this);
    refresh_timer->setInterval(100);
    refresh_timer->start();

    window = new QWidget(nullptr);
    window->resize(800, 300);
    window->setWindowTitle(tr("Application Log"));
    window->setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QGridLayout(window);

    filter_edit = new QLineEdit(window);
    filter_edit->setPlaceholderText(QStringLiteral("Filter..."));
    filter_edit->setClearButtonEnabled(true);
    button_save = new QPushButton(QIcon::fromTheme(QStringLiteral("document-save")), tr("Save to disk"), window);
    button_clear = new QPushButton(QIcon::fromTheme(QStringLiteral("edit-delete")), tr("Clear log"), window);
    button_network_report = new QPushButton(tr("Network report"), window);
    tabs = new QTabWidget(window);
    tabs->setTabBarAutoHide(true);

    layout->addWidget(filter_edit, 0, 0);
    layout->addWidget(button_save, 0, 2);
    layout->addWidget(button_clear, 0, 3);
    layout->addWidget(button_network_report, 0, 4);
    layout->addWidget(tabs, 1, 0, 1, 5);

    connect(refresh_timer, &QTimer::timeout, this, &application_log::refresh);
    connect(filter_edit, &QLineEdit::textChanged, this, [this] { show_source(tabs->currentIndex()); });
    connect(filter_edit, &QLineEdit::returnPressed, this, &application_log::run_console_line);
    connect(button_save, &QPushButton::clicked, this, &application_log::save_to_disk);
    connect(button_clear, &QPushButton::clicked, this, &application_log::clear_log);
    connect(button_network_report, &QPushButton::clicked, this, &application_log::show_network_report);
    connect(tabs, &QTabWidget::currentChanged, this, &application_log::show_source);

    get_source(QCoreApplication::applicationName());
}

application_log::~application_log()
{
    {
        std::lock_guard<std::mutex> lock(instance_mutex());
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
        cerr_buffer.reset();
        cout_buffer.reset();
        if (application_alive) {
            window->close();
        }
        refresh_timer->stop();
    }
    if (application_alive) {
        window->deleteLater();
    }
    commands.clear();
    sources.clear();
}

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
    created->install();
}

application_log* application_log::instance()
{
    std::lock_guard<std::mutex> lock(instance_mutex());
    return instance_pointer();
}

void application_log::install()
{
    if (installed || streams_captured().exchange(true)) {
        return;
    }
    installed = true;
    cout_buffer = std::make_unique<copy_streambuf<char>>(std::cout, capture_text, capture_mutex);
    cerr_buffer = std::make_unique<copy_streambuf<char>>(std::cerr, capture_text, capture_mutex);
    register_command(QStringLiteral("help"), [this](const QString&) { list_commands(); }, 0);
}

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
        window->show();
    }
}

void application_log::refresh()
{
    if (!window->isVisible()) {
        return;
    }
    std::ostringstream taken;
    {
        std::lock_guard<std::mutex> lock(capture_mutex);
        taken.swap(capture_text);
    }
    const std::string text = taken.str();
    if (!text.empty()) {
        add_data(QCoreApplication::applicationName(),
                 QString::fromUtf8(text.data(), static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX))));
    }
}

void application_log::add_data(QString name, QString data)
{
    log_source& source = get_source(name);
    source.text += data;
    if (!filter_edit->text().isEmpty()) {
        source.edit->setPlainText(filtered_text(source.text));
    } else {
        append_paragraph(*source.edit, data);
    }
    if (!source.edit->hasFocus()) {
        scroll_to_end(*source.edit);
    }
}

application_log::log_source& application_log::get_source(const QString& name)
{
    auto found = sources.find(name);
    if (found != sources.end()) {
        return found.value();
    }
    log_source source;
    source.name = name;
    source.edit = new QTextEdit(window);
    source.edit->setReadOnly(true);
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
    found->edit->setPlainText(filtered_text(found->text));
    scroll_to_end(*found->edit);
}

void application_log::register_command(QString name, std::function<void(QString)> handler, int flags)
{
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
    for (const auto& entry : commands) {
        if (matched.startsWith(entry.first) && (best == nullptr || entry.first.size() > best->size())) {
            best = &entry.first;
            command = &entry.second;
        }
    }
    if (command == nullptr) {
        return;
    }
    // Copied: the handler may register further commands.
    const std::function<void(QString)> handler = command->handler;
    const QString argument = line.mid(best->size());
    if (handler) {
        handler(argument);
    }
    filter_edit->clear();
}

void application_log::list_commands()
{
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
    if (answer != message_box::Yes) {
        return;
    }
    for (log_source& source : sources) {
        source.text.clear();
        source.edit->clear();
    }
}

QString application_log::log_file_name()
{
    return QCoreApplication::applicationName() + QStringLiteral(" Log ") +
           QString::number(QDateTime::currentSecsSinceEpoch());
}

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
    text += get_source(application).text;
    for (const log_source& source : sources) {
        if (source.name == application) {
            continue;
        }
        text += QStringLiteral("\n\n") + separator + QStringLiteral("\nApplication: ") + source.name +
                QLatin1Char('\n') + source.text;
    }
    return text;
}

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
    QStringList set;
    for (const auto& entry : names) {
        if (flags.testFlag(entry.flag)) {
            set << QLatin1String(entry.name);
        }
    }
    return set.join(QLatin1Char('|'));
}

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
