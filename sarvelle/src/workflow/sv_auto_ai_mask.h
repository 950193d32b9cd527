#pragma once

// Auto Calculate's AI mask request for a photo that has just been given its
// markings (MainWindow::load_brush), and the person's own requests
// (Calculate Mask, ticking Auto Calculate), each told as its own failure
// where memory could not serve it.

#include <QSize>
#include <QString>

#include <functional>

class MainWindow;

// Asks for the current photo's AI mask as Auto Calculate does: when the box
// is ticked, the photo has no AI mask, the automatic requests are on and the
// window has started (the photo it opens as it starts gets none). The
// request is no part of the photo's open: during an open it starts once the
// photo is whole (sv_when_photo_whole), outside the open's transition, and
// never for a photo that has gone since (a step on, an open that failed),
// nor once another AI mask request has started meanwhile (a folder run's, a
// save's). A lack of memory in it is the request's own failure, told as such
// ("AIFailed", sv_tell_ai_mask_beyond_memory) while the photo stays open.
// True when the request was asked for (run now, or waiting for the open's
// end).
bool sv_ask_auto_ai_mask(MainWindow& w);

// Asks for the current photo's AI mask (MainWindow::calc_ai_mask with done
// and force) as a person's request: a lack of memory anywhere in it (the
// copy of the photo, the worker's pictures, the line to the service) is the
// request's own failure, told by sv_tell_ai_mask_beyond_memory while the
// photo stays open. What else it throws goes on to the caller.
void sv_request_ai_mask(MainWindow& w, const std::function<void()>& done, bool force);

// A run that opened the current photo and goes on with it within its own
// transition (the watched folder taking its newcomers) runs the request
// asked for it now, as part of the run, instead of after the run.
void sv_run_asked_auto_ai_mask(MainWindow& w);

// Tells that memory could not serve the AI mask request of the photo at
// path, of size pixels: the AI request's box ("Error while getting AI
// mask"), or a log line and the notice "AIFailed" with the photo's "Path",
// naming memory (and the address-space limit, where one binds) as the
// cause.
void sv_tell_ai_mask_beyond_memory(MainWindow& w, const QString& path, QSize size);
