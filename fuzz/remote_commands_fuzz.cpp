// The remote peer's commands as the window receives them: the payload of a
// command record (the command name and its arguments) decoded and checked
// as the channel does it, then each handler's reading of its arguments and
// the text checks of the paths it would write to. The target stops where a
// handler would act: no file is read or written.
//
// Input: the payload bytes of one command record.
#include "workflow/sv_remote_commands.h"
#include "workflow/sv_remote_paths.h"

#include "olv/ipc/ipc_wire.h"

#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void check_do_action(const QVariantMap& arguments)
{
    const sv_remote::do_action_request request = sv_remote::read_do_action(arguments);
    require(request.has_name == arguments.contains(QStringLiteral("Name")));
    require(sv_remote::asks_quit(arguments) == (request.what == sv_remote::action::quit));
    if (!request.has_name) {
        require(request.what == sv_remote::action::unknown);
        return;
    }
    require(request.name == arguments.value(QStringLiteral("Name")).toString());
    // A known action only for its exact, case-sensitive name.
    require(request.what == sv_remote::action_of(request.name));
    if (request.what != sv_remote::action::unknown) {
        require(!request.name.isEmpty());
    }
}

void check_set_path(const QVariantMap& arguments)
{
    const sv_remote::set_path_request request = sv_remote::read_set_path(arguments);
    require(request.has_keys ==
            (arguments.contains(QStringLiteral("Name")) && arguments.contains(QStringLiteral("Value"))));
    if (!request.has_keys) {
        require(!request.export_location);
        return;
    }
    require(request.path.endsWith(QLatin1Char('/')));
    require(request.export_location == (request.name == QLatin1String("ExportLocation")));
    if (!request.export_location) {
        return;
    }
    const sv_path_verdict verdict = check_export_dir_text(request.path);
    require(verdict.allowed == verdict.reason.isEmpty());
    if (verdict.allowed) {
        const QString folder = sv_export_folder(request.path);
        require(QDir::isAbsolutePath(folder));
        require(folder.endsWith(QLatin1Char('/')));
        require(!folder.contains(QChar(u'\0')));
    }
}

void check_load_files(const QVariantMap& arguments)
{
    const sv_remote::load_files_request request = sv_remote::read_load_files(arguments);
    require(request.has_photo == arguments.contains(QStringLiteral("Photo")));
    require(request.has_photo || request.photo.isEmpty());
}

void check_load_brush(const QVariantMap& arguments)
{
    const sv_remote::load_brush_request request = sv_remote::read_load_brush(arguments);
    require(request.has_filename == arguments.contains(QStringLiteral("Filename")));
    if (!request.has_filename) {
        require(request.filename.isEmpty() && !request.force_keep);
    }
}

void check_save_brush(const QVariantMap& arguments)
{
    const sv_remote::save_brush_request request = sv_remote::read_save_brush(arguments);
    // Only the key "FileName" names a file.
    require(request.filename.isEmpty() || arguments.contains(QStringLiteral("FileName")));
    if (request.filename.isEmpty()) {
        return;
    }
    const sv_path_verdict verdict = check_brush_write_text(request.filename);
    require(verdict.allowed == verdict.reason.isEmpty());
    if (verdict.allowed) {
        require(QDir::isAbsolutePath(request.filename));
        require(!request.filename.endsWith(QLatin1Char('/')));
        require(!request.filename.contains(QChar(u'\0')));
    }
}

void check_query(const QVariantMap& arguments)
{
    const sv_remote::query_request request = sv_remote::read_query(arguments);
    if (!arguments.contains(QStringLiteral("Value"))) {
        require(request.value.isEmpty() && request.what == sv_remote::query_value::unknown);
    }
    if (request.what != sv_remote::query_value::unknown) {
        require(!request.value.isEmpty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray payload(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QDataStream in(payload);
    olv::ipc_wire::pin(in);

    // As the channel reads a command: the name, then the arguments, which
    // must be a map of accepted values; otherwise the command runs without
    // arguments.
    QString name;
    in >> name;
    QVariant value;
    const bool decoded = in.status() == QDataStream::Ok && olv::ipc_wire::read_variant(in, value);
    if (!decoded) {
        require(!value.isValid());
    }
    QVariantMap arguments;
    if (value.userType() == QMetaType::QVariantMap) {
        arguments = value.toMap();
    }

    // Only the exact, case-sensitive names are commands.
    if (sv_remote::command_of(name) != sv_remote::command::unknown) {
        require(!name.isEmpty() && name.at(0).isUpper());
    }
    // Every handler's reading of every argument map, whatever the name.
    check_do_action(arguments);
    check_set_path(arguments);
    check_load_files(arguments);
    check_load_brush(arguments);
    check_save_brush(arguments);
    check_query(arguments);
    return 0;
}
