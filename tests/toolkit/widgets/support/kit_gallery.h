#pragma once
// The widget kit's gallery: one window that shows every kit widget in the
// kit's dark look. kit_gallery_test shows it on a private X server, grabs it
// into build/screenshots/kit_gallery.png and checks it.
//
// To add a widget: append an entry to kit_gallery_entries() in
// kit_gallery.cpp. Its `make` creates the widget without a parent, set up as
// the application would show it; dialogs go through embedded(). The gallery
// test then requires the widget's area in the screenshot to be drawn (not
// blank) and the gallery's own background to stay the kit's.

#include <QColor>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

class QDialog;

namespace olv_test {

// The kit's background, rgb(47,47,47).
const QColor kit_background(47, 47, 47);

struct kit_gallery_entry
{
    QString name;                   // caption above the widget
    std::function<QWidget*()> make; // a new widget without a parent; the gallery takes it
};

// The kit's widgets in the order the gallery shows them.
std::vector<kit_gallery_entry> kit_gallery_entries();

// A small cell grid (object name "cell_grid", cell_grid_size): two columns,
// the first 80 px wide, the first row 32 px high. Row 0: the caption label
// "cell_grid_caption" with margin 4 on a rgb(80,110,150) background, and
// the button "cell_grid_apply" fixed at 100 x 24 and centred; row 1: the
// label "cell_grid_note" across both columns with padding 6 on a
// rgb(60,60,60) background.
QWidget* make_cell_grid();
const QSize cell_grid_size(240, 96);

// The small input controls in a form framed by an olv::panel (object name
// "input_form"): check boxes "form_auto" (checked), "form_shadow"
// (unchecked) and "form_disabled" (checked, disabled), radio buttons
// "form_fine" (checked) and "form_coarse", the combo box "form_combo", the
// line edits "form_name" and "form_name_disabled" (disabled), a label, the
// clickable label "form_link" and the progress bar "form_progress" at 40 %.
QWidget* make_input_form();

// The faders (object name "fader_board"): a small, a medium and a normal
// fader (0 .. 100, linear, no centre mark) at each value of
// fader_board_entries(), one below the other, each named
// "fader_<kind>_<value>".
struct fader_board_entry
{
    QString kind; // "small", "medium" or "normal"
    int value;
};
std::vector<fader_board_entry> fader_board_entries();
QWidget* make_fader_board();

// Two foldable sections 260 px wide (object name "fold_pair"): "fold_open"
// open at start and "fold_closed" closed, each holding a label and a fader.
QWidget* make_fold_pair();

// Colour bars drawn by a zarev::qt_hybrid paint handler (object name
// "colour_bars", colour_bars_size): eight bars 30 px wide, white, yellow,
// cyan, green, magenta, red, blue and black in the top half and in the
// opposite order in the bottom half. The kit gallery test picks colours from
// them with olv::colorpicker and its magnifier.
QWidget* make_colour_bars();
const QSize colour_bars_size(240, 120);
// The colour of the bars' pixel p.
QColor colour_bar_at(QPoint p);

// The about box as the application shows it, for version "2.6.9" of the
// organisation "Olvanto" (it sets both, the display name, the product
// description and the website setting "https://www.example.org/"); needs the
// product's images (olv_add_product_resources).
QWidget* make_about_box();

// Turns a dialog into a plain child widget that a layout places (no window
// of its own, no centring over its parent when shown).
QWidget* embedded(QDialog* dialog);

// The gallery window: each entry under its caption, in a grid of `columns`
// columns, on the kit's background.
class kit_gallery : public QWidget
{
public:
    explicit kit_gallery(int columns = 3);

    // Each entry's name and widget, in the order of kit_gallery_entries().
    const std::vector<std::pair<QString, QWidget*>>& shown() const { return shown_; }

private:
    std::vector<std::pair<QString, QWidget*>> shown_;
};

} // namespace olv_test
