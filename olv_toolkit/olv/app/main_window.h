#pragma once

#include <QMainWindow>

namespace olv {

// The toolkit's main-window base: every application window of the toolkit
// derives from it. It adds nothing to QMainWindow of its own.
class main_window : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;
};

} // namespace olv
