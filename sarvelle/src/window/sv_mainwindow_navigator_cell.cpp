// The Navigator cell, topmost in the side panel: the overview of the main
// view, the viewport's background brightness, the external view, the colour
// pipette of remote mode, the subject box overlay and the zoom (a list of
// percentages, "1:1", "Fit" and a zoom fader).

#include "window/sv_mainwindow.h"
#include "window/sv_settings_table.h"

#include "olv/core/global_storage.h"
#include "olv/widgets/panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariant>

#include <iostream>

namespace {

const olv::pixel_argb icon_highlight(0xFFF0F0F0u);
const olv::pixel_argb icon_normal(0xFF818885u);
const olv::pixel_argb subject_box_highlight(0xFF64D2D2u);

// The external view's background declaration, remembered on the view so
// that the next brightness change replaces it instead of appending another.
const char* const background_property = "sv_background_declaration";

const char* const zoom_list_style =
    "QComboBox{outline:0px;selection-background-color:rgb(0,0,0);font-size:11px;color:rgb(198,213,210);"
    "background-color:rgb(47,47,47);border-style: solid; border-color: rgb(55,63,61); border-width: 0px 2px 2px "
    "2px;}QComboBox QAbstractItemView{outline:0px;selection-background-color:rgb(0,0,0);background-color:rgb(47,47,"
    "47);color:rgb(198,213,210);border: 2px solid rgb(55,63,61);}QComboBox::drop-down{outline:0px;selection-"
    "background-color:rgb(0,0,0);border-width:0px;border-left:2px solid rgb(55,63,61);}QComboBox::down-arrow{image:"
    "url(:/images/Button_combo.png);width:20;}QToolTip{border:1px solid rgb(99,99,99);background-image:none;"
    "background-color:rgb(47,47,47);}";

const char* const one_to_one_style =
    "QPushButton{font-size:11px;border-style: solid; border-color: rgb(55,63,61); border-width: 0px 2px 2px "
    "0px;}QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}";

const char* const fit_style =
    "QPushButton{font-size:11px;border-style: solid; border-color: rgb(55,63,61); border-width: 0px 2px 2px 0px; "
    "padding: 0em 0.5em 0em 0.5em;}QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:"
    "rgb(47,47,47);}";

const int zoom_percentages[] = {1, 2, 5, 10, 25, 50, 100, 150, 200, 500, 1000};

// The external view's style sheet with one background declaration for the
// grey level g after its own rules; the declaration of an earlier change is
// replaced (the last one decides, as when appending, but the sheet stays
// the same length however often the dial turns).
void set_external_background(olv_graphics_view_external& view, int g)
{
    QString sheet = view.styleSheet();
    const QString previous = view.property(background_property).toString();
    if (!previous.isEmpty() && sheet.endsWith(previous)) {
        sheet.chop(previous.size());
    }
    const QString declaration = QStringLiteral("background:rgb(%1,%1,%1);").arg(g);
    view.setProperty(background_property, declaration);
    view.setStyleSheet(sheet + declaration);
}

// Brightness: the viewport's grey level v (0 to 255), truncated.
void brightness_changed(MainWindow& w, float v)
{
    const int g = static_cast<int>(v);
    if (w.graphics_view != nullptr) {
        w.graphics_view->setStyleSheet(sv_background_style_sheet(g));
    }
    if (w.external_view != nullptr) {
        set_external_background(*w.external_view, g);
        w.external_view->fit();
        w.external_view->viewport()->update();
        w.external_view->fit();
    }
    w.update();
    w.settings.setValue(QStringLiteral("background_color"), w.dial_background_color->value());
}

// The dial's background, read at the first paint.
void paint_brightness_background(QPainter& painter, int& x, int& y)
{
    static const QImage background(QStringLiteral(":/gui/poti/background.png"));
    painter.drawImage(0, 0, background);
    x = 16;
    y = 0;
}

void toggle_external_view(MainWindow& w)
{
    olv_graphics_view_external* view = w.external_view;
    if (view == nullptr) {
        std::cerr << "window_external_view is nullptr!!" << std::endl;
        return;
    }
    if (view->isVisible()) {
        view->hide();
    } else {
        view->show();
        view->fitInView(view->sceneRect(), Qt::KeepAspectRatio);
    }
    view->fit();
}

void pick_colour(MainWindow& w)
{
    w.colorpicker.show_overlay(true);
    if (!w.colorpicker.is_picking()) {
        w.colorpicker.pick(5);
    }
}

// The subject box: the bounds are searched again from the whole photo, also
// when the box is being switched off.
void subject_box_clicked(MainWindow& w)
{
    w.subject_rect =
        QRect(QPoint(0, 0), QPoint(w.image_input_rotated.width() - 1, w.image_input_rotated.height() - 1));
    w.border_shrink(false, false);
    w.update_images(nullptr, false);
}

// "1:1": both scale entries become 1, every other term of the transform
// (shear, translation, projection) stays.
void zoom_one_to_one(MainWindow& w)
{
    if (w.graphics_view != nullptr) {
        const QTransform t = w.graphics_view->transform();
        w.graphics_view->setTransform(
            QTransform(1.0, t.m12(), t.m13(), t.m21(), 1.0, t.m23(), t.m31(), t.m32(), t.m33()), false);
    }
    if (w.zoom_changed) {
        w.zoom_changed();
    }
}

olv::button_dark* make_row_button(const QString& icon, const olv::pixel_argb& highlight, const QString& tool_tip)
{
    auto* button = new olv::button_dark;
    button->set_icon(icon, -1, -1, highlight, icon_normal);
    button->setFixedSize(31, 31);
    button->setToolTip(tool_tip);
    return button;
}

} // namespace

void MainWindow::add_navigation_cell(QVBoxLayout* side_panel)
{
    // 1. The section, open, in a topless panel; the grid.
    fold_navigator = new olv::widget_fold(tr("Navigator"), nullptr, 300, true);
    auto* frame = new olv::panel(fold_navigator, true);
    frame->setFixedWidth(400);
    side_panel->addWidget(frame);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(10, 0, 15, 10);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setColumnMinimumWidth(1, 97);

    // 2. The overview of the main view.
    navigation_view = new olv_graphics_view_navigation(graphics_view);
    navigation_view->setStyleSheet(QStringLiteral("border: 2px solid rgb(55,63,61);"));
    navigation_view->setFixedSize(240, 150);
    grid->addWidget(navigation_view, 0, 0, 2, 1, Qt::AlignLeft | Qt::AlignBottom);

    // The viewport's background brightness.
    dial_background_color = new olv_dial(0.0, 255.0, 0.0);
    dial_background_color->setToolTip(tr("Change the background brightness of the viewport"));
    dial_background_color->setFixedSize(77, 61);
    dial_background_color->callback_changed = [this](float v) { brightness_changed(*this, v); };
    dial_background_color->callback_paint = paint_brightness_background;
    grid->addWidget(dial_background_color, 0, 1, Qt::AlignHCenter);

    // The button row: external view, pipette, subject box.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(10, 0, 0, 0);
    buttons->setSpacing(10);

    olv::button_dark* external = make_row_button(QStringLiteral(":/images/icon_external_view.png"), icon_highlight,
        tr("Open the external view.\nThe external view is a window that mirrors the viewport. It can be used e.g. to "
           "display a preview to the customer."));
    connect(external, &QPushButton::clicked, this, [this] { toggle_external_view(*this); });
    buttons->addWidget(external, 4);

    // Remote mode is switched on before the cells are built: only a window
    // started in it offers the pipette.
    const bool remote = olv::global_bool::get("in_remote_mode", false);
    olv::button_dark* pipette = make_row_button(QStringLiteral(":/images/pipette.png"), icon_highlight,
        tr("Pick a color for use in Korvex. Left click to pick, press Escape to abort."));
    pipette->setEnabled(remote);
    pipette->setVisible(remote);
    connect(pipette, &QPushButton::clicked, this, [this] { pick_colour(*this); });
    buttons->addWidget(pipette, 4);

    b_border_padding = make_row_button(QStringLiteral(":/images/auswahl.png"), subject_box_highlight,
        tr("Show the subjects bounding box as a turquoise rectangle which snaps to the first pixel which is not fully "
           "transparent.\nWhen the background mode is set to black, white or transparent, this area is significant "
           "for all Output Size modes but the first."));
    b_border_padding->setCheckable(true);
    b_border_padding->scale_icon = true;
    b_border_padding->scaled_icon_width = 15;
    connect(b_border_padding, &QPushButton::clicked, this, [this] { subject_box_clicked(*this); });
    buttons->addWidget(b_border_padding, 4);
    grid->addLayout(buttons, 1, 1, Qt::AlignHCenter);

    // The zoom row.
    auto* zoom_row = new QHBoxLayout;
    zoom_row->setContentsMargins(0, 0, 0, 0);
    zoom_row->setSpacing(0);

    combo_zoom = new olv::combobox(true);
    for (const int percent : zoom_percentages) {
        combo_zoom->addItem(QStringLiteral("%1%").arg(percent), QVariant(percent));
    }
    combo_zoom->setCurrentIndex(-1);
    combo_zoom->setMaxVisibleItems(20);
    // Editable with a read-only field, so that it can show any zoom as text.
    combo_zoom->setEditable(true);
    combo_zoom->lineEdit()->setReadOnly(true);
    combo_zoom->setCurrentIndex(-1);
    combo_zoom->setStyleSheet(QString::fromLatin1(zoom_list_style));
    combo_zoom->setToolTip(tr("Change the viewport zoom level to the selected percentage"));
    combo_zoom->setFixedSize(63, 18);
    connect(combo_zoom, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        const QVariant data = combo_zoom->itemData(index);
        if (data.isValid()) {
            zoom(data.toFloat());
        }
    });
    zoom_row->addWidget(combo_zoom);

    button_zoom_1_1 = new QPushButton(QStringLiteral("1:1"));
    button_zoom_1_1->setStyleSheet(QString::fromLatin1(one_to_one_style));
    button_zoom_1_1->setToolTip(
        tr("Set the viewport zoom level to 100%\n(each image pixel has the size of a screen pixel, \"1:1\")"));
    button_zoom_1_1->setFixedSize(31, 18);
    connect(button_zoom_1_1, &QPushButton::clicked, this, [this] { zoom_one_to_one(*this); });
    zoom_row->addWidget(button_zoom_1_1);

    button_zoom_fit = new QPushButton(tr("Fit", "Button in Navigator panel"));
    button_zoom_fit->setStyleSheet(QString::fromLatin1(fit_style));
    button_zoom_fit->setToolTip(tr("Fix the image into the viewport"));
    button_zoom_fit->setFixedHeight(18);
    connect(button_zoom_fit, &QPushButton::clicked, this, [this] { fit(true); });
    gate_widget_input(sv_input::view_control, {combo_zoom, button_zoom_1_1, button_zoom_fit});
    zoom_row->addWidget(button_zoom_fit);

    fader_zoom = new olv::fader_small(10.0, 1000.0, 100.0, false);
    fader_zoom->setToolTip(tr("Move to change the viewport zoom level"));
    fader_zoom->on_change = [this](float v) { zoom(v); };
    zoom_row->addWidget(fader_zoom);
    zoom_row->addStretch(1);
    grid->addLayout(zoom_row, 2, 0, Qt::AlignLeft | Qt::AlignTop);

    // 3.
    fold_navigator->set_content_layout(grid);
}
