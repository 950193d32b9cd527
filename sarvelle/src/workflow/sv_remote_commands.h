#pragma once

// The arguments of the remote peer's commands as the window's handlers read
// them: each reader takes the command's argument map and returns what the
// handler acts on, without acting. Values are read with QVariantMap's lookup
// with a default and QVariant's conversions, so a missing key reads as the
// default and a value of another type converts by Qt's rules (to an empty
// text or false when it does not convert).

#include <QString>
#include <QVariantMap>

namespace sv_remote {

// The commands the window registers, by their names (case-sensitive).
enum class command
{
    do_action,                 // "DoAction"
    set_path,                  // "SetPath"
    load_files,                // "LoadFiles"
    load_brush,                // "LoadBrush"
    save_brush,                // "SaveBrush"
    query,                     // "Query"
    save_before_folder_change, // "SaveBeforeFolderChange"
    unknown
};
command command_of(const QString& name);

// ---- DoAction: "Name" (text), for "IgnoreOrientation" also "Enabled"
// (bool, default false).
enum class action
{
    export_all_in_folder, // "ExportAllInFolder"
    activate_window,      // "ActivateWindow"
    enable_auto_ai_mode,  // "EnableAutoAIMode"
    disable_auto_ai_mode, // "DisableAutoAIMode"
    enable_auto_mode,     // "EnableAutoMode"
    disable_auto_mode,    // "DisableAutoMode"
    refresh_newcomer,     // "RefreshNewcomer"
    quit,                 // "Quit"
    ignore_orientation,   // "IgnoreOrientation"
    unknown
};
action action_of(const QString& name);

struct do_action_request
{
    // False: the key "Name" is missing and nothing happens.
    bool has_name = false;
    QString name;
    action what = action::unknown;
    bool enabled = false;
};
do_action_request read_do_action(const QVariantMap& arguments);
// The arguments of a DoAction that quits the application.
bool asks_quit(const QVariantMap& do_action_arguments);

// ---- SetPath: "Name" and "Value" (texts).
struct set_path_request
{
    // False: one of the two keys is missing and nothing happens.
    bool has_keys = false;
    QString name;
    // The "Value" text with "/" appended when it does not end in one; empty
    // for an empty value.
    QString path;
    // The name is "ExportLocation", the only path name there is.
    bool export_location = false;
};
set_path_request read_set_path(const QVariantMap& arguments);

// ---- LoadFiles: "Photo" (text).
struct load_files_request
{
    bool has_photo = false;
    QString photo;
};
load_files_request read_load_files(const QVariantMap& arguments);

// ---- LoadBrush: "Filename" (text), "ForceKeepBrush" (bool, default false).
struct load_brush_request
{
    bool has_filename = false;
    // Stored as the peer's brush file also when empty.
    QString filename;
    bool force_keep = false;
};
load_brush_request read_load_brush(const QVariantMap& arguments);

// ---- SaveBrush: "FileName" (text, default empty: the photo's own brush
// file). LoadBrush's spelling "Filename" is not this key.
struct save_brush_request
{
    QString filename;
};
save_brush_request read_save_brush(const QVariantMap& arguments);

// ---- Query: "Value" (text, default empty).
enum class query_value
{
    auto_mode_ai_active,             // "AutoModeAIActive"
    auto_mode_active,                // "AutoModeActive"
    version,                         // "Version"
    is_busy,                         // "IsBusy"
    needs_save_before_folder_switch, // "NeedsSaveBeforeFolderSwitch"
    unknown
};
struct query_request
{
    QString value;
    query_value what = query_value::unknown;
};
query_request read_query(const QVariantMap& arguments);

} // namespace sv_remote
