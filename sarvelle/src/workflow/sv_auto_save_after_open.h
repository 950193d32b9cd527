#pragma once

// Auto Save set to save "only immediately after loading an image": the save
// of the photo just opened follows its open, never runs inside it.

class MainWindow;

// Asks for the current photo's automatic save after its open: when the
// setting saves right after loading. The save is no part of the open: during
// an open it runs once the photo is whole (sv_when_photo_whole), outside the
// open's transition, and never for a photo that has gone since (a step on,
// an open that failed). Its failure (memory included) is the save's own,
// told once by the save, while the photo stays open. True when it was asked
// for (run now, or waiting for the open's end).
bool sv_ask_auto_save_after_open(MainWindow& w);

// A run that opened the current photo and goes on with it within its own
// transition (the watched folder's newcomers, Calculate All, the folder
// save) runs the save asked for it now, as part of the run, instead of after
// the run, when only the last photo would be left to save.
void sv_run_asked_auto_save(MainWindow& w);
