#include "widgets/support/kit_gallery.h"

#include "olv/widgets/input_dialog.h"
#include "olv/widgets/message_box.h"

#include <QDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QPalette>
#include <QStringList>
#include <QVBoxLayout>

namespace olv_test {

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
             dialog->setComboBoxItems({QStringLiteral("English"), QStringLiteral("Deutsch")});
             dialog->setTextValue(QStringLiteral("Deutsch"));
             dialog->setComboBoxEditable(false);
             return embedded(dialog);
         }},
    };
}

QWidget* embedded(QDialog* dialog)
{
    dialog->setWindowFlags(Qt::Widget);
    dialog->setAttribute(Qt::WA_Moved); // QDialog centres itself when shown otherwise
    return dialog;
}

kit_gallery::kit_gallery(int columns)
{
    setWindowTitle(QStringLiteral("Widget kit"));
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kit_background);
    colours.setColor(QPalette::WindowText, QColor(198, 213, 210));
    setPalette(colours);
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
        cell->addStretch(1);
        grid->addLayout(cell, index / columns, index % columns);
        shown_.emplace_back(entry.name, widget);
        ++index;
    }
}

} // namespace olv_test
