#pragma once

// The Background cell's controls as its type asks for them.

class MainWindow;

// The controls of the background type the view holds shown (the image
// type's button and the photo's placement for a loaded picture), those of
// the other types hidden; no value changes. GUI thread only.
void sv_show_background_type_controls(MainWindow& w);
