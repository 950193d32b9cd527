#pragma once

// Photos whose own brush file was not read whole when they opened
// (MainWindow::brush_damage): their markings are partial and their AI
// results were not used. A person was told at the open and may save such a
// photo; an unattended run does not save its cut-out and names it at its end.

#include <QString>

class MainWindow;

// The reason a folder run names such a photo with: "brush file damaged:
// <what was found>".
QString sv_damaged_brush_reason(const QString& damage);

// True while an unattended run (the folder save and ExportAllInFolder, the
// watched folder) is under way and the current photo's brush file was not
// read whole: its cut-out is not saved. It is then noted among the photos
// the run left out and told with sv_tell (a warning line and the notice
// "SaveFailed" with its "Path"), as "Not saved: the brush file of <file
// name> is damaged".
bool sv_unattended_leaves_damaged_brush(MainWindow& w);
