/*
 * Defines the shared property tokens and turns a list of them into changes to a cell. Each entry
 * goes to apply_entry, which compares its id with tables of tokens that map straight to cell
 * fields, then handles offset and newline, and hands the rest to apply_widget_entry. That last
 * step works on the cell's content or background widget, so these have to be in the cell before
 * the list is applied. The id alone picks the branch; the values come from the entry.
 */
#include "olv/widgets/qt_property.h"

#include "olv/widgets/qt_stylesheet.h"

#include <QWidget>

#include <array>
#include <utility>

namespace olv::qt {

namespace property {

// Entries are told apart by id, so two tokens with the same id would be taken for the one tested
// first.
int_property<4> margin;
int_property<1> margin_top;
int_property<1> margin_bottom;
int_property<1> margin_left;
int_property<1> margin_right;
int_property<4> padding;
int_property<1> padding_top;
int_property<1> padding_bottom;
int_property<1> padding_left;
int_property<1> padding_right;
int_property<1> width;
int_property<1> height;
int_property<2> size;
text_property style_sheet;
text_property background_style_sheet;
flag_property background_disable;
int_property<1> row_span;
int_property<1> column_span;
int_property<1> column_width;
int_property<1> row_height;
int_property<1> cell_column_width;
flag_property hide;
flag_property disable;
flag_property newline;
int_property<1> offset_x;
int_property<1> offset_y;
int_property<2> offset;
flag_property widget_size;
flag_property widget_size_as_cell_column_width;

} // namespace property

namespace {

// The values of an entry matched by id. Copies of a token keep its id, so
// the entry itself, not the shared token, holds the values to apply.
template <int N>
const int32_t* ints(const olv::property* entry)
{
    // The cast is unchecked: the caller must have matched the id first and pass the N that token
    // was declared with, such as 4 for margin or 2 for size. The pointer leads into the entry and
    // is valid no longer than it.
    return static_cast<const olv::property_type<int32_t, N>*>(entry)->value;
}

const QString& text(const olv::property* entry)
{
    return static_cast<const olv::property_type<QString, 1>*>(entry)->value[0];
}

// Nothing is put between the old sheet and the text, and no declaration is replaced, so repeated
// calls make the sheet longer.
void append_style_sheet(QWidget* widget, const QString& text)
{
    if (widget != nullptr) {
        widget->setStyleSheet(widget->styleSheet() + text);
    }
}

// Tokens of one value that set one field, and the four-valued ones (top,
// right, bottom, left).
template <class Field>
struct field_token
{
    // The tables hold addresses and read the id at each lookup, so they don't depend on the tokens
    // being constructed first.
    const olv::property* token;
    Field cell::*field;
};

using four_fields = std::array<float cell::*, 4>;

const field_token<float> float_tokens[] = {
    {&property::margin_top, &cell::margin_top},       {&property::margin_bottom, &cell::margin_bottom},
    {&property::margin_left, &cell::margin_left},     {&property::margin_right, &cell::margin_right},
    {&property::padding_top, &cell::padding_top},     {&property::padding_bottom, &cell::padding_bottom},
    {&property::padding_left, &cell::padding_left},   {&property::padding_right, &cell::padding_right},
    {&property::width, &cell::width},                 {&property::height, &cell::height},
};

const field_token<int32_t> int_tokens[] = {
    {&property::row_span, &cell::row_span},
    {&property::column_span, &cell::column_span},
    {&property::column_width, &cell::column_width},
    {&property::row_height, &cell::row_height},
    {&property::cell_column_width, &cell::cell_column_width},
    {&property::offset_x, &cell::offset_x},
    {&property::offset_y, &cell::offset_y},
};

// The field order has to follow the value order of the token: margin(4, 8) stores 4, 8, 8, 8, so
// the top becomes 4 and the other sides 8.
const std::pair<const olv::property*, four_fields> four_tokens[] = {
    {&property::margin, {&cell::margin_top, &cell::margin_right, &cell::margin_bottom, &cell::margin_left}},
    {&property::padding, {&cell::padding_top, &cell::padding_right, &cell::padding_bottom, &cell::padding_left}},
};

// The tokens that act on the cell's widgets.
void apply_widget_entry(cell& target, const olv::property* entry)
{
    namespace p = property;
    QWidget* widget = target.content.data();
    const int id = entry->id;
    if (id == p::size.id) {
        // The cell takes the size even without a widget; only fixing the widget's own size needs
        // one.
        const int32_t* v = ints<2>(entry);
        target.width = static_cast<float>(v[0]);
        target.height = static_cast<float>(v[1]);
        if (widget != nullptr) {
            widget->setFixedSize(v[0], v[1]);
        }
    } else if (id == p::style_sheet.id) {
        if (widget != nullptr) {
            // Parsing old and new text as one lets the new value replace the old: "color:red;"
            // followed by "color:blue;" leaves "color:blue;".
            stylesheet((widget->styleSheet() + text(entry)).toStdString()).apply(widget);
        }
    } else if (id == p::background_style_sheet.id) {
        append_style_sheet(target.background(), text(entry));
    } else if (id == p::background_disable.id) {
        append_style_sheet(target.background(), QStringLiteral("background-color:none;background-image:none;"));
    } else if (id == p::hide.id) {
        if (widget != nullptr) {
            widget->hide();
        }
    } else if (id == p::disable.id) {
        if (widget != nullptr) {
            widget->setEnabled(false);
        }
    } else if (id == p::widget_size.id || id == p::widget_size_as_cell_column_width.id) {
        if (widget != nullptr) {
            // Copies the widget's size as it is now; a later resize doesn't reach the cell through
            // this entry. An earlier size entry in the same list counts, as it has already resized
            // the widget.
            target.width = static_cast<float>(widget->width());
            target.height = static_cast<float>(widget->height());
            if (id == p::widget_size_as_cell_column_width.id) {
                target.cell_column_width = widget->width();
            }
        }
    }
}

void apply_entry(cell& target, const olv::property* entry)
{
    const int id = entry->id;
    for (const auto& [token, field] : float_tokens) {
        if (id == token->id) {
            target.*field = static_cast<float>(ints<1>(entry)[0]);
            return;
        }
    }
    for (const auto& [token, field] : int_tokens) {
        if (id == token->id) {
            target.*field = ints<1>(entry)[0];
            return;
        }
    }
    for (const auto& [token, fields] : four_tokens) {
        if (id == token->id) {
            const int32_t* v = ints<4>(entry);
            for (size_t i = 0; i < fields.size(); ++i) {
                target.*fields[i] = static_cast<float>(v[i]);
            }
            return;
        }
    }
    if (id == property::offset.id) {
        const int32_t* v = ints<2>(entry);
        target.offset_x = v[0];
        target.offset_y = v[1];
    } else if (id == property::newline.id) {
        target.newline = true;
    } else {
        apply_widget_entry(target, entry);
    }
}

} // namespace

void apply_property_list(cell& target, const std::vector<olv::property*>& list)
{
    // List order decides: margin(4) followed by margin_top(10) ends with 10 on top and 4 on the
    // other sides. Null entries are skipped.
    for (const olv::property* entry : list) {
        if (entry != nullptr) {
            apply_entry(target, entry);
        }
    }
}

} // namespace olv::qt
