#pragma once

// Cell property lists: the shared tokens that configure a new cell of the
// grid layout. A caller gives a token its value with the call operator and
// forms a list of references to tokens; the values are read when the list is
// applied, which layout::add does at once:
//
//   using namespace olv::qt;
//   grid->add(label, olv::make_property_vector(property::margin(4, 8), property::width(80),
//                                              property::style_sheet("color:red;"), property::hide));
//
// The tokens are process-wide and unguarded: apply a list before assigning
// any of its tokens again. GUI thread only.

#include "olv/core/property.h"
#include "olv/widgets/qt_layout.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace olv::qt {

// A token of N int32 values. Given fewer values, the last one given repeats:
// margin(a) sets all four, margin(a, b) gives top a and right, bottom, left b.
template <int N>
struct int_property : olv::property_type<int32_t, N>
{
    template <class... Values>
    int_property& operator()(Values... values)
    {
        constexpr int given_count = static_cast<int>(sizeof...(Values));
        static_assert(given_count >= 1 && given_count <= N, "between one value and one per entry");
        const int32_t given[] = {static_cast<int32_t>(values)...};
        for (int i = 0; i < N; ++i) {
            this->value[i] = given[std::min(i, given_count - 1)];
        }
        return *this;
    }
};

// A token holding a style-sheet text.
struct text_property : olv::property_type<QString, 1>
{
    text_property& operator()(const QString& text)
    {
        value[0] = text;
        return *this;
    }
};

// A token without value.
using flag_property = olv::property_type<void, 1>;

namespace property {

extern int_property<4> margin; // top, right, bottom, left
extern int_property<1> margin_top;
extern int_property<1> margin_bottom;
extern int_property<1> margin_left;
extern int_property<1> margin_right;
extern int_property<4> padding; // top, right, bottom, left
extern int_property<1> padding_top;
extern int_property<1> padding_bottom;
extern int_property<1> padding_left;
extern int_property<1> padding_right;
extern int_property<1> width;
extern int_property<1> height;
extern int_property<2> size; // width, height; also fixes the widget's size at once
extern text_property style_sheet;            // merged into the widget's style sheet
extern text_property background_style_sheet; // appended to the background's style sheet
extern flag_property background_disable;
extern int_property<1> row_span;
extern int_property<1> column_span;
extern int_property<1> column_width;
extern int_property<1> row_height;
extern int_property<1> cell_column_width;
extern flag_property hide;
extern flag_property disable;
extern flag_property newline;
extern int_property<1> offset_x;
extern int_property<1> offset_y;
extern int_property<2> offset; // x, y
extern flag_property widget_size;
extern flag_property widget_size_as_cell_column_width;

} // namespace property

// Applies the concatenated lists to the cell in order; later entries override
// earlier ones, unknown tokens do nothing, and tokens that act on the widget
// do nothing on a cell without one.
template <class... Lists>
void apply_property_vector(cell& target, Lists&&... lists)
{
    apply_property_list(target, olv::make_property_vector(std::forward<Lists>(lists)...));
}

} // namespace olv::qt
