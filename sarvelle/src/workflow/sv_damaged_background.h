#pragma once

// Background pictures that open damaged (a file cut short or corrupt: the
// reader gave its picture as far as it could be read). Such a picture is
// used like a damaged photo is shown: as far as it was read. A person is told
// once per picture file (its path, size and modification time, remembered
// in the settings, so that neither a later start nor loading it again tells
// it again; a changed file is told anew); nobody there (remote mode, an
// unattended run): a log line and the notice "BackgroundDamaged" at each
// read, which leaves the box for when a person loads it. An unattended run
// saves no output composed over a damaged background picture.

#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"

#include <QString>

class MainWindow;

// Whether a picture read from a file is damaged: the reader's first message
// when it was not read whole, empty for a whole picture. The one place
// where the background's reading is judged.
QString sv_background_damage_of(const olv::image_unified<olv::image_freeimage>& picture);

// Tells, through sv_tell, that the background picture at path, just read and
// now in use, is damaged (damage: the reader's first message). With a person
// there the warning box "Warning: <file name> is damaged" once per picture
// file; otherwise each time a warning line and the notice "ActionDone" with
// "Name" "BackgroundDamaged", "Path" and "Message". An empty damage tells
// nothing.
void sv_tell_damaged_background(MainWindow& w, const QString& path, const QString& damage);

// True while an unattended run (the folder save and ExportAllInFolder,
// Calculate All's and the watched folder's saves) would compose the current
// photo's output over a damaged background picture (the image type
// selected): the output is not saved. The photo is noted among those the run
// left out ("<photo> (damaged background <picture>: <message>)") and told
// with sv_tell (a warning line and the notice "SaveFailed" with the photo's
// "Path").
bool sv_unattended_leaves_damaged_background(MainWindow& w);
