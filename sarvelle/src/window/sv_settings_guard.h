#pragma once
// When the main window may write its control values to the settings store.

// False while the process-wide switch "sv_dont_save_settings" is set, and
// before the window's construction has finished (restoring a control fires
// its handler, which would write back values not yet restored).
bool sv_settings_saving_allowed(bool startup_finished);
