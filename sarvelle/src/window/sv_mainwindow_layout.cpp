// The window's frame: the working area with the main view over the thumbnail
// strip, the side panel that the cells fill, and the external view. The top
// bar, the view-mode bar and the final styling come with the window layout's
// own unit.

#include "window/sv_mainwindow.h"

#include "olv/widgets/qt_layout.h"
#include "olv/widgets/style_scrollbars.h"

#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

void MainWindow::add_top_bar() {}

void MainWindow::add_main_view()
{
    auto* working_area = new QWidget;
    auto* working_layout = new QHBoxLayout(working_area);
    working_layout->setContentsMargins(0, 0, 0, 0);
    working_layout->setSpacing(0);

    viewport_column = new QVBoxLayout;
    viewport_column->setContentsMargins(0, 0, 0, 0);
    viewport_column->setSpacing(0);
    working_layout->addLayout(viewport_column, 1);

    auto* scene = new QGraphicsScene(this);
    scene_image_main = new scene_image;
    scene->addItem(scene_image_main);
    graphics_view = new olv_graphics_view(scene);
    graphics_view->setStyleSheet(QStringLiteral("background-color:rgb(0,0,0);border-style:none;"));
    olv::style_scrollbars(graphics_view);
    viewport_column->addWidget(graphics_view, 1);

    auto* side_area = new QScrollArea;
    side_area->setStyleSheet(QStringLiteral("border-style:none;"));
    side_area->setContentsMargins(0, 0, 0, 0);
    side_area->setWidgetResizable(true);
    side_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    side_area->horizontalScrollBar()->setEnabled(false);
    olv::style_scrollbars(side_area);
    side_area->setFixedWidth(412);
    auto* side_content = new QWidget;
    side_panel_layout = new QVBoxLayout(side_content);
    side_panel_layout->setContentsMargins(0, 0, 0, 0);
    side_panel_layout->setSpacing(0);
    side_area->setWidget(side_content);
    working_layout->addWidget(side_area, 0);

    central_layout->add(working_area);
}

void MainWindow::add_thumbnail_strip()
{
    thumbnail_area = new QScrollArea;
    thumbnail_area->setStyleSheet(QStringLiteral("border-style:none;"));
    thumbnail_area->setWidgetResizable(true);
    thumbnail_area->setAlignment(Qt::AlignTop);
    thumbnail_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    thumbnail_area->setFixedHeight(100);
    olv::style_scrollbars(thumbnail_area);
    auto* strip = new QWidget;
    thumbnail_layout = new QHBoxLayout(strip);
    thumbnail_layout->setSpacing(15);
    thumbnail_layout->setContentsMargins(10, 5, 10, 5);
    thumbnail_layout->setAlignment(Qt::AlignLeft);
    thumbnail_area->setWidget(strip);
    viewport_column->addWidget(thumbnail_area, 0);
}

void MainWindow::add_external_view()
{
    auto* scene = new QGraphicsScene;
    scene_image_external = new scene_image;
    scene_image_external->external = true;
    scene->addItem(scene_image_external);
    external_view = new olv_graphics_view_external(scene);
    scene->setParent(external_view);
}

// The zoom display of the Navigator cell; its controls come with that cell.
void MainWindow::update_zoom_display() {}

// The keyboard shortcuts come with the window's key handling.
void MainWindow::add_shortcuts() {}

// The control values are restored with the settings' own unit.
void MainWindow::restore_settings() {}
