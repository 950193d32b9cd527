/*
 * Hands main's arguments to run_application, with MainWindow as the window type.
 */
#include "shell/startup.h"
#include "window/sv_mainwindow.h"

int main(int argc, char** argv)
{
    return sarvelle::run_application<MainWindow>(argc, argv);
}
