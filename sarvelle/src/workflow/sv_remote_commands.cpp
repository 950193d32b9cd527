/*
 * Turns the remote peer's command names and argument maps into enums and plain request structs,
 * without acting on them. Names of commands, actions and queries go through one shared table
 * lookup that falls back to unknown. A reader with a required key tests for it first and returns
 * the request with its defaults when it is missing, so a handler has to look at the has_ flag
 * before it uses the other fields.
 */
#include "workflow/sv_remote_commands.h"

#include <QLatin1String>

#include <utility>

namespace sv_remote {

namespace {

const QString key_name = QStringLiteral("Name");
const QString key_value = QStringLiteral("Value");

// Taking the table as a reference to an array lets the compiler deduce N, so a new row needs no
// count to be changed. The first row that matches wins; an empty text gives otherwise, as no table
// here holds an empty spelling.
template <typename Enum, std::size_t N>
Enum look_up(const std::pair<const char*, Enum> (&table)[N], const QString& text, Enum otherwise)
{
    for (const auto& [spelling, value] : table) {
        if (text == QLatin1String(spelling)) {
            return value;
        }
    }
    return otherwise;
}

} // namespace

command command_of(const QString& name)
{
    static const std::pair<const char*, command> table[] = {
        {"DoAction", command::do_action},
        {"SetPath", command::set_path},
        {"LoadFiles", command::load_files},
        {"LoadBrush", command::load_brush},
        {"SaveBrush", command::save_brush},
        {"Query", command::query},
        {"SaveBeforeFolderChange", command::save_before_folder_change},
    };
    return look_up(table, name, command::unknown);
}

action action_of(const QString& name)
{
    static const std::pair<const char*, action> table[] = {
        {"ExportAllInFolder", action::export_all_in_folder},
        {"ActivateWindow", action::activate_window},
        {"EnableAutoAIMode", action::enable_auto_ai_mode},
        {"DisableAutoAIMode", action::disable_auto_ai_mode},
        {"EnableAutoMode", action::enable_auto_mode},
        {"DisableAutoMode", action::disable_auto_mode},
        {"RefreshNewcomer", action::refresh_newcomer},
        {"Quit", action::quit},
        {"IgnoreOrientation", action::ignore_orientation},
    };
    return look_up(table, name, action::unknown);
}

do_action_request read_do_action(const QVariantMap& arguments)
{
    do_action_request request;
    request.has_name = arguments.contains(key_name);
    if (!request.has_name) {
        return request;
    }
    request.name = arguments.value(key_name).toString();
    // A name that is not in the table leaves has_name true and what at unknown, so the handler can
    // tell it from a missing key.
    request.what = action_of(request.name);
    request.enabled = arguments.value(QStringLiteral("Enabled"), false).toBool();
    return request;
}

bool asks_quit(const QVariantMap& do_action_arguments)
{
    // Arguments without "Name" keep what at unknown and so never count as quitting.
    return read_do_action(do_action_arguments).what == action::quit;
}

set_path_request read_set_path(const QVariantMap& arguments)
{
    set_path_request request;
    // Only the presence of the keys counts here: an empty "Value" still gives has_keys true, with
    // an empty path.
    request.has_keys = arguments.contains(key_name) && arguments.contains(key_value);
    if (!request.has_keys) {
        return request;
    }
    request.name = arguments.value(key_name).toString();
    request.path = arguments.value(key_value).toString();
    // An empty value names no folder: with a "/" it would read as the root.
    if (!request.path.isEmpty() && !request.path.endsWith(QLatin1Char('/'))) {
        // "/a/b" becomes "/a/b/", while "/a/b/" stays as it is.
        request.path += QLatin1Char('/');
    }
    request.export_location = request.name == QLatin1String("ExportLocation");
    return request;
}

load_files_request read_load_files(const QVariantMap& arguments)
{
    load_files_request request;
    const QString key = QStringLiteral("Photo");
    request.has_photo = arguments.contains(key);
    if (request.has_photo) {
        request.photo = arguments.value(key).toString();
    }
    return request;
}

load_brush_request read_load_brush(const QVariantMap& arguments)
{
    load_brush_request request;
    const QString key = QStringLiteral("Filename");
    request.has_filename = arguments.contains(key);
    if (request.has_filename) {
        request.filename = arguments.value(key).toString();
        // Read only together with a file name: "ForceKeepBrush" sent alone leaves force_keep
        // false.
        request.force_keep = arguments.value(QStringLiteral("ForceKeepBrush"), false).toBool();
    }
    return request;
}

save_brush_request read_save_brush(const QVariantMap& arguments)
{
    // There is no flag for a missing key: it reads the same as an empty name.
    return save_brush_request{arguments.value(QStringLiteral("FileName"), QString()).toString()};
}

query_request read_query(const QVariantMap& arguments)
{
    static const std::pair<const char*, query_value> table[] = {
        {"AutoModeAIActive", query_value::auto_mode_ai_active},
        {"AutoModeActive", query_value::auto_mode_active},
        {"Version", query_value::version},
        {"IsBusy", query_value::is_busy},
        {"NeedsSaveBeforeFolderSwitch", query_value::needs_save_before_folder_switch},
    };
    query_request request;
    request.value = arguments.value(key_value, QString()).toString();
    // A missing "Value" is looked up as the empty text and ends as unknown too.
    request.what = look_up(table, request.value, query_value::unknown);
    return request;
}

} // namespace sv_remote
