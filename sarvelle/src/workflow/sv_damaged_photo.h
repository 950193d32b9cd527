#pragma once

// Photos that open damaged (a file cut short or corrupt: the reader gave its
// picture as far as it could be read, some pixels not read, and says why). The window keeps
// what the reader said per photo, so that a photo taken from the window's
// cache is known as damaged too; a person opening one is told (once the box
// was seen), and an unattended run never saves its cut-out.

#include <QString>

class MainWindow;

// Notes what reading the photo at path from the drive gave: damaged with
// the reader's reason (olv::image_freeimage::damage(); its first line is
// kept), or whole when damage is empty.
void sv_note_photo_damage(MainWindow& w, const QString& path, const QString& damage);

// The reader's first message for the photo at path when it was last read
// damaged; empty for a photo read whole or not read yet.
QString sv_photo_damage(const MainWindow& w, const QString& path);

// The reason a folder run names a damaged photo with among those it left
// out: "damaged: <reader's message>".
QString sv_damaged_reason(const QString& damage);

// True while an unattended run (the folder save and ExportAllInFolder,
// Calculate All in Folder, the watched folder) is under way and the current
// photo is damaged: its cut-out is not saved. It is then noted among the
// photos the run left out with sv_damaged_reason
// and, with tell, told with sv_tell (a warning line and the notice
// "SaveFailed" with its "Path"), as "Not saved: <file name> is damaged".
// Without tell the run names it at its end only (its load told the damage).
bool sv_unattended_leaves_damaged_photo(MainWindow& w, bool tell = true);
