#pragma once

// The control values the main window keeps in its settings store, as one
// table: a row per key with the type of its stored value, its default, the
// control (or member) it belongs to, how a stored value is put back and how
// the current one is written. The rows stand in the order in which the
// window restores them at start; save_settings writes them in an order of
// its own (sv_setting_save_order). A key whose control the window does not
// have is skipped both ways.

#include <QString>
#include <QVariant>

#include <cstdint>
#include <vector>

class MainWindow;
class QSettings;

// The type a stored value is converted to. A number (integer, wide or real)
// that does not read as one (a text, a NaN, a list) or lies outside its
// row's range gives the row's default, with one warning line.
enum class sv_setting_type
{
    boolean,
    // An int.
    integer,
    // A 64-bit number (colours as 32-bit unsigned words, sizes in MiB).
    wide,
    real,
    text,
    point,
};

// The values a number setting may take, both ends included: what its
// control accepts. A row without numbers has none (minimum above maximum).
struct sv_setting_range
{
    double minimum = 1.0;
    double maximum = 0.0;

    bool limits() const { return minimum <= maximum; }
};

// When a key is read back at start.
enum class sv_setting_group
{
    // With the other control values, first and in table order.
    controls,
    // The shadow values, after the brush smoothness text.
    shadow,
    // The levels editor's values, with its notifiers suspended.
    levels,
    // Only when the last files are reopened, each by its own step.
    reopen,
    // The options of the settings dialog, read where they are used.
    options,
    // By the view restore after start-up.
    view,
    // Written, never read back.
    none,
};

struct sv_setting_row
{
    const char* key;
    sv_setting_type type;
    QVariant fallback;
    sv_setting_range range;
    sv_setting_group group;
    // Whether the window has the control or member the key belongs to.
    bool (*present)(const MainWindow&);
    // Puts a stored value (already converted to the row's type) back; null
    // where a step of its own restores the key (reopen and view keys) or
    // nothing does. Only called when present is true.
    void (*restore)(MainWindow&, const QVariant&);
    // The value to write; null for a key save_settings does not write. An
    // invalid result writes nothing (an empty path). Only called when
    // present is true.
    QVariant (*save)(const MainWindow&);
};

// Every row, in restore order: the control values (with "dial_lut" right
// after "dial_rotation"), the shadow values, the levels, the reopen keys,
// the keys only written ("chromakey_color", "view_zoom", "view_center"),
// then the number options of the settings dialog.
const std::vector<sv_setting_row>& sv_setting_rows();

// The row of key; null when the table has none.
const sv_setting_row* sv_setting_row_for(const QString& key);

// The keys save_settings writes, in the order it writes them.
const std::vector<const char*>& sv_setting_save_order();

// The stored value of the row's key, or its default when the store has none,
// converted to the row's type. A number that does not read as one (a text, a
// list, a real that is not finite) or lies outside the row's range gives the
// default and one warning line naming the key, the value and the range (once
// per key and stored text in a process: a key read at every wheel turn does
// not flood the log).
QVariant sv_setting_read(const QSettings& settings, const sv_setting_row& row);

// sv_setting_read for the table's row of key; an invalid value for a key the
// table does not hold.
QVariant sv_setting_value(const QSettings& settings, const char* key);

// The range of key's row (none for a key the table does not hold); the
// settings dialog's fields take theirs from here.
sv_setting_range sv_setting_range_of(const char* key);

// The worker-thread count the stored options ask for: the custom count when
// it is switched on and holds one (1..100), else the machine's thread count
// (at least 1).
int sv_stored_core_count(const QSettings& settings);

// Restores the rows of one group in table order, skipping the keys whose
// control is absent.
void sv_restore_setting_group(MainWindow& window, sv_setting_group group);

// Writes every key of the save order whose control is present, as
// QSettings::setValue (in memory; QSettings writes the file later).
void sv_save_setting_rows(MainWindow& window);

// The decoded-image cache budget in bytes for a stored number of MiB: the
// product in 64 bits, 0 for a negative number and held below the 64-bit
// limit for a huge one.
std::int64_t sv_image_buffer_budget(std::int64_t mebibytes);

// The grey level of the main view's background for the stored
// "background_color" (1000 times the level): the quotient, held in 0..255.
int sv_background_grey(int position);

// The main view's style sheet for a grey level.
QString sv_background_style_sheet(int grey);
