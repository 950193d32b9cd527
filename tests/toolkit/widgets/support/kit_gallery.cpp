/*
 * Assembles sample widgets of the kit into one window for viewing and screenshots. A list pairs
 * each caption with a function that builds the sample; the window's constructor walks that list,
 * calls each function once and lays out the results in a grid. Dialogs pass through a helper that
 * turns them into ordinary child widgets, so they can sit in a cell. The builders return widgets
 * without a parent, which the window takes over through its layouts, and many of the parts get
 * object names by which they can be looked up.
 */
#include "widgets/support/kit_gallery.h"

#include "widgets/support/button_gallery.h"

#include "olv/widgets/black_white_point_optimizer.h"
#include "olv/widgets/checkbox.h"
#include "olv/core/global_storage.h"
#include "olv/widgets/dialog_about.h"
#include "olv/widgets/combobox.h"
#include "olv/widgets/label.h"
#include "olv/widgets/lineedit.h"
#include "olv/widgets/panel.h"
#include "olv/widgets/progressbar.h"
#include "olv/widgets/radio.h"
#include "olv/widgets/input_dialog.h"
#include "olv/widgets/message_box.h"
#include "olv/widgets/qt_layout.h"
#include "olv/widgets/qt_property.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QVBoxLayout>

#include <vector>

namespace olv_test {

namespace {

// A soft mask like one from the AI background removal: a bright subject
// (values around 200) over a dark background (around 40), each spread out.
struct levels_mask_image
{
    std::vector<unsigned char> bytes;
    int width = 320;
    int height = 200;

    // The view points into the byte vector, so it holds while this object lives and the vector is
    // not resized.
    olv::image_access_w8 view()
    {
        return olv::image_access_w8{reinterpret_cast<olv::pixel_w*>(bytes.data()), width, height, 0};
    }
};

// The subject is a disc of radius 80 round the centre of the 320 x 200 image.
levels_mask_image levels_mask()
{
    levels_mask_image mask;
    // The cast comes before the multiplication so that the product is formed in size_t and not in
    // int.
    mask.bytes.resize(static_cast<std::size_t>(mask.width) * mask.height);
    for (int y = 0; y < mask.height; ++y) {
        for (int x = 0; x < mask.width; ++x) {
            const bool subject = (x - 160) * (x - 160) + (y - 100) * (y - 100) < 80 * 80;
            // The remainder is 0 to 30, so the spread runs from -15 to 15. Values stay within 185
            // to 215 in the disc and 25 to 55 outside, which fits a byte. At (0, 0) the result is
            // 40 - 15 = 25.
            const int spread = (x * 7 + y * 13) % 31 - 15;
            mask.bytes[static_cast<std::size_t>(y) * mask.width + x]
                = static_cast<unsigned char>(subject ? 200 + spread : 40 + spread);
        }
    }
    return mask;
}

} // namespace

// Nothing is built here: each entry carries a function, and its widget comes into being when that
// function is called.
std::vector<kit_gallery_entry> kit_gallery_entries()
{
    return {
        {QStringLiteral("message box (question)"),
         [] {
             auto* box = new olv::message_box(QMessageBox::Question, QStringLiteral("Unsaved changes"),
                                              QStringLiteral("Save the changes to this photo?\n"
                                                             "Unsaved changes are lost otherwise."));
             olv::message_box::prepare(*box, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                       QMessageBox::Yes);
             return embedded(box);
         }},
        {QStringLiteral("input dialog (item)"),
         [] {
             auto* dialog = new QInputDialog;
             olv::style_dialog(*dialog);
             dialog->setWindowTitle(QStringLiteral("Change language"));
             dialog->setLabelText(QStringLiteral("Language:"));
             // The items are set before the text value, so that the value can select one of them.
             dialog->setComboBoxItems({QStringLiteral("English"), QStringLiteral("Deutsch")});
             dialog->setTextValue(QStringLiteral("Deutsch"));
             dialog->setComboBoxEditable(false);
             return embedded(dialog);
         }},
        {QStringLiteral("levels editor"),
         [] {
             auto* editor = new olv::black_white_point_optimizer(true);
             // The temporary mask lives until the end of this statement, so its view is valid
             // during the call. The histogram has to be calculated before the next two lines read
             // its black and white points.
             editor->histogram.calculate_w8(levels_mask().view());
             editor->set_value_black(editor->histogram.black_point);
             editor->set_value_white(editor->histogram.white_point);
             editor->set_value_midrange(0.4f);
             editor->update_value_midrange_by_value();
             return editor;
         }},
        {QStringLiteral("cell grid layout"), make_cell_grid},
        {QStringLiteral("buttons (dark, header, blank)"), make_button_gallery},
        {QStringLiteral("input controls in a panel"), make_input_form},
        {QStringLiteral("faders"), make_fader_board},
        {QStringLiteral("foldable sections"), make_fold_pair},
        {QStringLiteral("colour bars (hybrid widget) for the colour picker"), make_colour_bars},
        {QStringLiteral("about box"), make_about_box},
    };
}

QWidget* make_cell_grid()
{
    using olv::make_property_vector;
    namespace property = olv::qt::property;
    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("cell_grid"));
    area->setFixedSize(cell_grid_size);
    // With a wrap of 2, the caption and the button fill the first row, and the note, which spans
    // two columns, takes the second.
    auto* grid = new olv::qt::layout(area, 2, false);

    auto* caption = new QLabel(QStringLiteral("Width"));
    caption->setObjectName(QStringLiteral("cell_grid_caption"));
    grid->add(caption, make_property_vector(property::column_width(80), property::row_height(32), property::margin(4),
                                            property::background_style_sheet("background-color:rgb(80,110,150);")));

    auto* apply = new QPushButton(QStringLiteral("Apply"));
    apply->setObjectName(QStringLiteral("cell_grid_apply"));
    grid->add(apply, make_property_vector(property::size(100, 24)));

    auto* note = new QLabel(QStringLiteral("Spans both columns"));
    note->setObjectName(QStringLiteral("cell_grid_note"));
    grid->add(note, make_property_vector(property::column_span(2), property::padding(6),
                                         property::background_style_sheet("background-color:rgb(60,60,60);")));
    return area;
}

QWidget* make_input_form()
{
    auto* form = new QWidget;
    auto* grid = new QGridLayout(form);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    // Sets the object name and hands the widget back as a QWidget pointer, so that naming fits
    // inside the addWidget call.
    const auto named = [](QWidget* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };

    grid->addWidget(named(new olv::checkbox(QStringLiteral("Auto Calculate"), nullptr, true), "form_auto"), 0, 0);
    grid->addWidget(named(new olv::checkbox(QStringLiteral("Drop shadow")), "form_shadow"), 0, 1);
    auto* disabled = new olv::checkbox(QStringLiteral("Locked"), nullptr, true);
    disabled->setEnabled(false);
    grid->addWidget(named(disabled, "form_disabled"), 1, 0);

    auto* fine = new olv::radio(QStringLiteral("Fine"));
    fine->setChecked(true);
    grid->addWidget(named(fine, "form_fine"), 2, 0);
    grid->addWidget(named(new olv::radio(QStringLiteral("Coarse")), "form_coarse"), 2, 1);

    auto* combo = new olv::combobox(false);
    combo->addItems({QStringLiteral("Fit to window"), QStringLiteral("100 %"), QStringLiteral("200 %")});
    // The last two numbers are the row and column span: one row, both columns.
    grid->addWidget(named(combo, "form_combo"), 3, 0, 1, 2);

    grid->addWidget(new olv::label(QStringLiteral("File name")), 4, 0);
    grid->addWidget(named(new olv::lineedit(QStringLiteral("portrait_cutout")), "form_name"), 4, 1);
    auto* name_disabled = new olv::lineedit(QStringLiteral("read only"));
    name_disabled->setEnabled(false);
    grid->addWidget(named(name_disabled, "form_name_disabled"), 5, 1);

    grid->addWidget(named(new olv::clickable_label(QStringLiteral("Open the folder"), true), "form_link"), 6, 0, 1, 2);

    auto* progress = new QProgressBar;
    olv::style_progressbar(progress);
    progress->setRange(0, 100);
    progress->setValue(40);
    grid->addWidget(named(progress, "form_progress"), 7, 0, 1, 2);

    // The panel takes ownership of the form, so returning the panel hands over the whole tree.
    auto* framed = new olv::panel(form, false);
    // This names the outer panel. The frame inside it keeps its own object name, which the
    // border's style sheet selects by, so the border is unaffected.
    framed->setObjectName(QStringLiteral("input_form"));
    return framed;
}

QWidget* make_about_box()
{
    // These settings belong to the whole process and stay in place after the function returns, so
    // code that runs later sees them too.
    QCoreApplication::setOrganizationName(QStringLiteral("Olvanto"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.6.9"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Olvanto - Sarvelle AI"));
    olv::global_string::set("product_description", "Sarvelle AI");
    // A default-constructed QSettings picks its storage by the organisation name, so that name
    // must be set beforehand. The value is written to the settings store and outlasts the dialog.
    QSettings().setValue(QStringLiteral("website_url"), QStringLiteral("https://www.example.org/"));
    auto* about = new olv::dialog_about(nullptr, true, QStringLiteral("#logobg{ background-image:url(:/images/Head.png);}"),
                                        90, 15);
    about->default_3rdparty_libs(true, true);
    return embedded(about);
}

// Clears the window type so that the dialog is laid out as a child instead of opening as a window
// of its own. It returns the same object, and ownership stays with the caller until a layout takes
// it.
QWidget* embedded(QDialog* dialog)
{
    dialog->setWindowFlags(Qt::Widget);
    dialog->setAttribute(Qt::WA_Moved); // QDialog centres itself when shown otherwise
    return dialog;
}

// The number of columns must be above zero, because the cell position is found by dividing by it.
kit_gallery::kit_gallery(int columns)
{
    setWindowTitle(QStringLiteral("Widget kit"));
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kit_background);
    colours.setColor(QPalette::WindowText, QColor(198, 213, 210));
    setPalette(colours);
    // The palette's window colour is painted as background through this fill.
    setAutoFillBackground(true);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSpacing(24);
    int index = 0;
    for (const kit_gallery_entry& entry : kit_gallery_entries()) {
        auto* cell = new QVBoxLayout;
        cell->setSpacing(6);
        cell->addWidget(new QLabel(entry.name), 0, Qt::AlignLeft | Qt::AlignTop);
        QWidget* widget = entry.make();
        cell->addWidget(widget, 0, Qt::AlignLeft | Qt::AlignTop);
        // The stretch takes up spare height, so the caption and the sample stay together at the
        // top when a neighbour in the row is taller.
        cell->addStretch(1);
        // Fills row by row: with 3 columns, index 4 lands in row 1, column 1. Adding the cell to
        // the window's grid also makes the window the parent of the caption and the sample.
        grid->addLayout(cell, index / columns, index % columns);
        // Keeps the caption with a plain pointer; the widget itself is owned by the window as its
        // child.
        shown_.emplace_back(entry.name, widget);
        ++index;
    }
}

} // namespace olv_test
