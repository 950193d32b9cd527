#pragma once

#include <QDialog>

class MainWindow;

// The panel shown while output images are written.
class sv_dialog_saving : public QDialog
{
    Q_OBJECT

public:
    using QDialog::QDialog;
};
