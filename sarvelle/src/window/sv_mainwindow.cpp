#include "window/sv_mainwindow.h"

MainWindow* MainWindow::instance = nullptr;

MainWindow::MainWindow(QWidget* parent)
    : myolv::main_window(parent, Qt::WindowFlags())
{
    instance = this;
    init_colour_tables();
    calc_lut_full();
}

MainWindow::~MainWindow() = default;

void MainWindow::register_metatypes()
{
    olv::ml_integration::register_metatypes();
}

std::vector<buffered_image> MainWindow::reserved_cache(std::size_t entries)
{
    std::vector<buffered_image> cache;
    cache.reserve(entries);
    return cache;
}
